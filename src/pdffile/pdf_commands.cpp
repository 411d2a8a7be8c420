/*
 * Implements the document commands called from the window and registers them in the command table.
 * Handlers name files by their slot in the Opened registry, read and write them through the
 * platform's file system, and keep the recent and made lists up to date. A writable target comes
 * from dorv_pdf_copy or dorv_pdf_save_as, which record it in MADE_PATHS and give it a slot.
 * dorv_pdf_write then accepts pieces only for made files, and records the file in both stored
 * lists with the last piece.
 */
#include "pdffile/pdf_commands.h"

#include <algorithm>
#include <future>

#include "base/os_error.h"
#include "base/runtime.h"
#include "base/text.h"
#include "pdffile/launch.h"
#include "pdffile/lists.h"
#include "pdffile/opened.h"
#include "pdffile/paths.h"
#include "pdffile/pdf_names.h"
#include "pdffile/piece_write.h"
#include "pdffile/work_dir.h"
#include "pdffile/workfolder_commands.h"
#include "platform/fs.h"
#include "platform/platform.h"

namespace dorv::pdffile {

namespace stdfs = std::filesystem;

namespace {

// Upper bound on the pictures of one folder that dorv_pdf_folder_pics registers.
constexpr std::size_t kMaxFolderPictures = 2000;

OJson pdf_ref(std::uint64_t n, const stdfs::path& p) {
  OJson r = OJson::object();
  r["n"] = n;
  r["name"] = file_name_text(p);
  return r;
}

// Shows a save dialog as a blocking job and waits for the user.
Result<std::optional<stdfs::path>> ask_save_path(App& app, platform::SaveDialog d) {
  // The caller waits on get, so the captured reference to app outlives the dialog job; a failure
  // to spawn is returned as it is.
  TRY(shown, app.runtime().spawn_blocking([&app, d = std::move(d)] { return app.platform().dialogs().save_file(d); }));
  return shown->get();
}

Result<Answer> dorv_pdf_recent(App& app, const Call&) {
  return Answer::json(recent_pdf_records(app.platform().files(), load_recent_pdfs(app)));
}

Result<Answer> dorv_pdf_reopen(App& app, const Call& call) {
  // The entry is found by its path_file_id key; the first recent path with that key that is still
  // an allowed file wins.
  TRY(rec, key_text(call, "rec"));
  for (const auto& p : load_recent_pdfs(app)) {
    if (path_file_id(p) != *rec || !is_allowed_file(app.platform().files(), p)) continue;
    auto slots = register_opened(app.state<Opened>(), {p});
    add_recent_pdfs(app, {p});
    // An empty answer means the lock was broken; the recent list has been updated even then.
    if (slots.empty()) return Answer::null();
    return Answer::json(OJson(slots.front()));
  }
  return Answer::null();
}

Result<Answer> dorv_pdf_read(App& app, const Call& call) {
  TRY(n, key_opt_unsigned(call, "n"));
  TRY(at, key_unsigned(call, "at"));
  TRY(len, key_unsigned(call, "len"));
  TRY(path, opened_file(app.state<Opened>(), *n));
  // Only a regular file opens: a folder, a pipe or a device is not found.
  auto file = app.platform().files().open_read(*path);
  if (!file) return fail(ErrorCode::not_found, "not found");
  TRY(size, file->size());
  // Example: for a 100-byte file, at 90 and len 50 give min(50, 10, kMaxPiece) = 10. An offset
  // past the end gives 0 and an empty answer, without unsigned underflow.
  std::uint64_t count = std::min({*len, *at <= *size ? *size - *at : 0, kMaxPiece});
  if (count == 0) return Answer::raw({});
  TRY(bytes, file->read_body_at(*at, static_cast<std::size_t>(count)));
  return Answer::raw(std::move(*bytes));
}

// Answers 0 rather than an error while the slots' lock is broken.
Result<Answer> dorv_pdf_count(App& app, const Call&) {
  return Answer::json(OJson(opened_count(app.state<Opened>()).value_or(0)));
}

// Answers null, never an error, for a slot that is not there or whose file
// is gone; only a malformed key is an error.
Result<Answer> dorv_pdf_opened(App& app, const Call& call) {
  TRY(n, key_opt_unsigned(call, "n"));
  auto path = opened_file(app.state<Opened>(), *n);
  if (!path) return Answer::null();
  auto info = app.platform().files().stat(*path);
  if (!info) return Answer::null();
  auto name = final_name(*path);
  if (!name) return Answer::null();
  OJson r = OJson::object();
  r["name"] = lossy_utf8(*name);
  r["size"] = info->size;
  return Answer::json(r);
}

Result<Answer> dorv_pdf_reveal(App& app, const Call& call) {
  TRY(n, key_opt_unsigned(call, "n"));
  TRY(path, opened_file(app.state<Opened>(), *n));
  auto& opener = app.platform().opener();
  auto& files = app.platform().files();
  auto info = files.stat(*path);
  // An existing path that is not a folder is revealed; a missing path or a folder falls back to
  // opening the parent folder, which must exist.
  if (info && !info->dir) {
    TRY(revealed, opener.reveal(*path));
    return Answer::null();
  }
  auto folder = parent_dir(*path);
  auto finfo = folder ? files.stat(*folder) : std::nullopt;
  if (!finfo || !finfo->dir) return fail("no folder");
  TRY(shown, opener.open_folder(*folder));
  return Answer::null();
}

Result<Answer> dorv_pdf_folder_pics(App& app, const Call& call) {
  TRY(n, key_unsigned(call, "n"));
  auto& opened = app.state<Opened>();
  TRY(own, opened_file(opened, *n));
  // Only a picture slot has a folder of pictures; here the slot is required, not defaulted to 0.
  if (!has_extension(*own, PICTURE_TYPES)) return fail("not a picture");
  TRY(folder, parent_dir(*own));

  // The folder's pictures with their lower-cased names, in listing order.
  std::vector<std::pair<std::string, stdfs::path>> pics;
  auto& files = app.platform().files();
  TRY(listed, files.list_dir(*folder, [&](const fs::DirEntry& e) {
    stdfs::path p = *folder / e.name;
    if (!has_extension(p, PICTURE_TYPES)) return;
    auto info = files.stat(p);
    // Entries that fail stat, are not regular files or cannot be made canonical are left out
    // silently.
    if (!info || !info->regular) return;
    auto canon = files.canonical(p);
    if (!canon) return;
    pics.emplace_back(unicode_lower(file_name_text(*canon)), std::move(*canon));
  }));
  // The stable sort keeps listing order among names that are equal once lower-cased; the cap then
  // keeps the first 2000 by name.
  std::stable_sort(pics.begin(), pics.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  if (pics.size() > kMaxFolderPictures) pics.resize(kMaxFolderPictures);

  std::vector<stdfs::path> list;
  list.reserve(pics.size() + 1);
  bool own_listed = std::any_of(pics.begin(), pics.end(), [&](const auto& e) { return paths_equal(e.second, *own); });
  // The slot's own file goes first when it is not among the listed pictures, for example when the
  // cap dropped it, so the answer always includes it.
  if (!own_listed) list.push_back(*own);
  for (auto& e : pics) list.push_back(std::move(e.second));
  OJson out = OJson::array();
  // register_opened reuses the slots of paths already registered, so asking twice answers the same
  // slots.
  for (auto slot : register_opened(opened, list)) out.push_back(slot);
  return Answer::json(out);
}

Result<Answer> dorv_pdf_copy(App& app, const Call& call) {
  TRY(n, key_opt_unsigned(call, "n"));
  auto& opened = app.state<Opened>();
  TRY(path, opened_file(opened, *n));
  // A made file is not copied again; its own slot is answered.
  if (is_made_pdf(app, *path)) return Answer::json(pdf_ref(n->value_or(0), *path));
  TRY(folder, parent_dir(*path));
  auto stem = file_stem(*path);
  if (!stem) return fail("no name");
  auto copy = unique_pdf_name(app.platform().files(), *folder, lossy_utf8(*stem));
  if (!copy) return fail("no free name");
  // Recording the copy as made before it gets a slot is what lets dorv_pdf_write accept it;
  // append_opened always gives a fresh slot.
  TRY(made, append_made_path(*copy));
  TRY(slot, append_opened(opened, *copy));
  return Answer::json(pdf_ref(*slot, *copy));
}

Result<Answer> dorv_pdf_write(App& app, const Call& call) {
  const Body* body = call.body();
  if (!body) return fail("raw body expected");
  if (body->size() > kMaxPiece) return fail("piece too big");
  // The offset header is required; a missing x-dorv-n header means slot 0.
  auto at = header_number(header_text(call.headers, "x-dorv-at"));
  if (!at) return fail("no offset");
  bool last = header_text(call.headers, "x-dorv-last") == "1";
  auto n = header_number(header_text(call.headers, "x-dorv-n"));
  TRY(target, opened_file(app.state<Opened>(), n));
  if (!is_made_pdf(app, *target)) return fail("not a copy");
  // Only the first piece is checked, and it must begin with the PDF signature.
  if (*at == 0) {
    static constexpr std::string_view kSignature = "%PDF-";
    if (body->size() < kSignature.size() || !std::equal(kSignature.begin(), kSignature.end(), body->begin()))
      return fail("not a PDF");
  }
  TRY(written, write_piece(app.platform().files(), *target, *at, *body, last));
  if (last) {
    // The stored lists change only with the last piece, so an unfinished write is not listed.
    add_made_pdf(app, *target);
    add_recent_pdfs(app, {*target});
  }
  // The answer is the next offset: 1000 bytes written at 0 answer 1000.
  return Answer::json(OJson(*at + body->size()));
}

Result<Answer> dorv_pdf_save_as(App& app, const Call& call) {
  TRY(n, key_opt_unsigned(call, "n"));
  TRY(name, key_opt_text(call, "name"));
  auto& opened = app.state<Opened>();
  TRY(own, opened_file(opened, *n));
  TRY(own_folder, parent_dir(*own));
  auto own_stem_raw = file_stem(*own);
  if (!own_stem_raw) return fail("no name");
  std::string own_stem = lossy_utf8(*own_stem_raw);

  // The proposed name comes from the caller's name, else from a free copy name beside the source,
  // else from the stem with " - DORV.pdf" appended.
  std::optional<std::string> proposed = *name ? proposed_pdf_name(**name) : std::nullopt;
  if (!proposed) {
    auto copy = unique_pdf_name(app.platform().files(), *own_folder, own_stem);
    proposed = copy ? file_name_text(*copy) : own_stem + " - DORV.pdf";
  }

  platform::SaveDialog dialog;
  dialog.start_folder = *own_folder;
  dialog.default_name = *proposed;
  dialog.filter = platform::FileFilter{"PDF", {"pdf"}};
  TRY(chosen_or, ask_save_path(app, std::move(dialog)));
  // A cancelled dialog answers null and records nothing.
  if (!*chosen_or) return Answer::null();
  stdfs::path chosen = with_pdf_extension(**chosen_or);

  bool held = false;
  {
    // The lock is held only inside this block, and is released before register_opened takes it
    // again.
    auto lock = opened.slots.lock();
    if (!lock) return fail(ErrorCode::busy, "busy");
    held = (*lock)->first.contains(path_key(chosen));
  }
  // Never hand out a file the user opened: it is replaced by a free copy
  // name beside it.
  stdfs::path final_path = chosen;
  // A chosen path that is already a made file is kept, and register_opened then answers its
  // existing slot.
  if (paths_equal(chosen, *own) || (held && !is_made_pdf(app, chosen))) {
    TRY(folder, parent_dir(chosen));
    auto stem = file_stem(chosen);
    auto copy = unique_pdf_name(app.platform().files(), *folder, stem ? lossy_utf8(*stem) : own_stem);
    if (!copy) return fail("no free name");
    final_path = *copy;
  }
  TRY(made, append_made_path(final_path));
  auto slots = register_opened(opened, {final_path});
  if (slots.empty()) return fail(ErrorCode::busy, "busy");
  return Answer::json(pdf_ref(slots.front(), final_path));
}

Result<Answer> dorv_pdf_export(App& app, const Call& call) {
  const Body* body = call.body();
  if (!body) return fail("raw body expected");
  // The whole export arrives in one body, written at offset 0 as the last piece.
  if (body->empty() || body->size() > kMaxPiece) return fail("bad size");
  std::string name = decode_export_name(header_text(call.headers, "x-dorv-name").value_or(""));
  auto ext = export_extension(name);
  if (!ext) return fail("file type");
  auto n = header_number(header_text(call.headers, "x-dorv-n")).value_or(0);

  std::optional<stdfs::path> start;
  auto slot_path = opened_file(app.state<Opened>(), n);
  // A broken lock fails the export; a missing slot only loses the start folder, which then falls
  // back to the documents folder.
  if (!slot_path && slot_path.error().is(ErrorCode::busy)) return fail(slot_path.error());
  if (slot_path) {
    if (auto folder = parent_dir(*slot_path)) start = *folder;
  }
  if (!start) start = documents_folder(app);
  if (!start) return fail("no folder");

  platform::SaveDialog dialog;
  dialog.start_folder = *start;
  dialog.default_name = name;
  dialog.filter = platform::FileFilter{ascii_upper(*ext), {*ext}};
  TRY(chosen_or, ask_save_path(app, std::move(dialog)));
  if (!*chosen_or) return Answer::null();
  stdfs::path chosen = **chosen_or;
  auto chosen_ext = extension(chosen);
  // Example with extension png: "scan" becomes "scan.png", "a.PNG" stays as it is, and "a.jpg"
  // becomes "a.jpg.png".
  if (!chosen_ext || ascii_lower(*chosen_ext) != *ext) chosen += "." + *ext;

  TRY(written, write_piece(app.platform().files(), chosen, 0, *body, true));
  return Answer::json(OJson(file_name_text(chosen)));
}

}  // namespace

// The two commands that wait on a save dialog run as tasks; the rest are registered to run at
// once.
void add_pdf_commands(CommandTable& table) {
  table.add({"dorv_pdf_recent", Runs::at_once, dorv_pdf_recent});
  table.add({"dorv_pdf_reopen", Runs::at_once, dorv_pdf_reopen});
  table.add({"dorv_pdf_read", Runs::at_once, dorv_pdf_read});
  table.add({"dorv_pdf_count", Runs::at_once, dorv_pdf_count});
  table.add({"dorv_pdf_opened", Runs::at_once, dorv_pdf_opened});
  table.add({"dorv_pdf_reveal", Runs::at_once, dorv_pdf_reveal});
  table.add({"dorv_pdf_folder_pics", Runs::at_once, dorv_pdf_folder_pics});
  table.add({"dorv_pdf_copy", Runs::at_once, dorv_pdf_copy});
  table.add({"dorv_pdf_write", Runs::at_once, dorv_pdf_write});
  table.add({"dorv_pdf_save_as", Runs::task, dorv_pdf_save_as});
  table.add({"dorv_pdf_export", Runs::task, dorv_pdf_export});
}

}  // namespace dorv::pdffile
