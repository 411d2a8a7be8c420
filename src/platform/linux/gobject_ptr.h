#pragma once
// One owned GObject reference, given back when its owner goes: the one way
// this folder and the web process extension hold GObjects. (Strings,
// errors and variants that live in one scope use GLib's g_autofree and
// g_autoptr.)
#include <glib-object.h>

#include <utility>

namespace dorv::platform {

template <class T>
class GObjectPtr {
 public:
  GObjectPtr() = default;
  // Takes over a reference the caller owns (what a function returned new).
  static GObjectPtr adopt(T* p) {
    GObjectPtr o;
    o.p_ = p;
    return o;
  }
  // Takes a reference of its own.
  static GObjectPtr ref(T* p) { return adopt(p ? static_cast<T*>(g_object_ref(p)) : nullptr); }

  GObjectPtr(const GObjectPtr& o) : p_(o.p_ ? static_cast<T*>(g_object_ref(o.p_)) : nullptr) {}
  GObjectPtr(GObjectPtr&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  GObjectPtr& operator=(GObjectPtr o) noexcept {
    std::swap(p_, o.p_);
    return *this;
  }
  ~GObjectPtr() {
    if (p_) g_object_unref(p_);
  }

  T* get() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }

 private:
  T* p_ = nullptr;
};

}  // namespace dorv::platform
