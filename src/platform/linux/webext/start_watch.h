#pragma once
// The scripts that watch what a page's documents start (start_reports.cpp).
// Each is a function that the extension calls once, with native functions,
// before any script of the document runs.

namespace dorv::platform::bridge {

// The user's events that the web view treats as a gesture.
#define DORV_USER_EVENTS                                                                                 \
  "'mousedown', 'mouseup', 'click', 'auxclick', 'dblclick', 'contextmenu', 'pointerdown', 'pointerup', " \
  "'touchstart', 'touchend', 'keydown', 'keyup', 'keypress'"

// In our world, in a main document: started(kind, text, trusted) for the
// user's event being dispatched ("activation"), a link the document
// activated ("link") or a form it submits with a submit event ("form"),
// each after the page's own handlers ran and only when none of them
// prevented it; a frame added or sent elsewhere by its element ("frame"),
// seen at the end of the task that did it; the document shown again from
// the page cache ("shown"). Returns handling(): whether the user's event is
// being dispatched now. A link inside an open shadow root counts; one in a
// closed shadow root is not seen, and its navigation is refused. A page that
// stops the event's propagation before it reaches the window leaves no note.
inline constexpr const char* kMainWatch = R"js((started) => {
  const action = Object.getOwnPropertyDescriptor(HTMLFormElement.prototype, 'action').get;
  let current = null;
  for (const type of [)js" DORV_USER_EVENTS R"js(]) {
    addEventListener(type, (e) => {
      if (!e.isTrusted) return;
      current = e;
      started('activation', '', true);
    }, true);
  }
  // Runs then() at the window in the bubble phase, after every listener of
  // the page (ours is the last one added), unless the page prevented e.
  const pending = {};
  const after = (e, then) => {
    if (pending[e.type]) removeEventListener(e.type, pending[e.type]);
    const done = (b) => {
      if (b !== e) return;
      removeEventListener(e.type, done);
      pending[e.type] = null;
      if (!e.defaultPrevented) then();
    };
    pending[e.type] = done;
    addEventListener(e.type, done);
  };
  addEventListener('click', (e) => {
    for (const n of e.composedPath()) {
      if (n instanceof HTMLAnchorElement || n instanceof HTMLAreaElement) {
        after(e, () => { if (n.hasAttribute('href')) started('link', n.href, e.isTrusted); });
        return;
      }
    }
  }, true);
  addEventListener('submit', (e) => {
    const form = e.target;
    if (!(form instanceof HTMLFormElement)) return;
    const s = e.submitter;
    after(e, () => {
      const by = s && s.hasAttribute('formaction') ? s.formAction : '';
      started('form', by || action.call(form), e.isTrusted);
    });
  }, true);
  addEventListener('pageshow', (e) => { if (e.persisted) started('shown', '', false); }, true);
  const FRAMES = 'iframe, frame, object, embed';
  new MutationObserver((records) => {
    for (const r of records) {
      const frame = r.type === 'attributes' ? r.target.matches(FRAMES) :
        [...r.addedNodes].some((n) => n instanceof Element && (n.matches(FRAMES) || n.querySelector(FRAMES)));
      if (frame) return started('frame', '', false);
    }
  }).observe(document, { childList: true, subtree: true, attributes: true, attributeFilter: ['src', 'data'] });
  return () => current !== null && current.eventPhase !== Event.NONE;
})js";

// In the page's world, before its scripts: form.submit(), which fires no
// submit event, reports the form's address first ("form"); the document's
// first shadow root, whose frames its watch cannot see, is reported as if
// it were one ("shadow"). The functions wrapped are the document's own,
// taken before any page script could change them.
inline constexpr const char* kPageWrap = R"js((started) => {
  const proto = HTMLFormElement.prototype;
  const submit = Function.prototype.call.bind(proto.submit);
  const action = Function.prototype.call.bind(Object.getOwnPropertyDescriptor(proto, 'action').get);
  const attach = Function.prototype.call.bind(Element.prototype.attachShadow);
  const wrap = (target, name, value) => Object.defineProperty(target, name,
    { configurable: true, enumerable: true, writable: true, value });
  wrap(proto, 'submit', function submit_() { started('form', action(this)); return submit(this); });
  let shadows = false;
  wrap(Element.prototype, 'attachShadow', function attachShadow(init) {
    const root = attach(this, init);
    if (!shadows) started('shadow', '');
    shadows = true;
    return root;
  });
})js";

// In our world, in any other frame's document: elsewhere() whenever it
// handles the user's event, a focus change, or its own removal. A frame's
// handlers of the last two run inside the user's event in the main
// document (a click there takes the focus from the frame; a click handler
// there may remove it) and may carry the user's gesture on.
inline constexpr const char* kFrameWatch = R"js((elsewhere) => {
  for (const type of [)js" DORV_USER_EVENTS R"js(, 'input', 'change', 'submit', 'dragstart', 'drop'])
    addEventListener(type, (e) => { if (e.isTrusted) elsewhere(); }, true);
  for (const type of ['focus', 'blur', 'focusin', 'focusout', 'pagehide', 'unload', 'beforeunload', 'visibilitychange'])
    addEventListener(type, () => elsewhere(), true);
})js";

#undef DORV_USER_EVENTS

}  // namespace dorv::platform::bridge
