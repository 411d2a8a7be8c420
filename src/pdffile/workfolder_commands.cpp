/*
 * Serves the page commands that list, read, write, delete and show files inside the work folder.
 * Each command reaches its place through the work folder's own handle from work_dir.h, so a page's
 * relative path cannot leave it. Reads and writes move at most kMaxPiece bytes per call. A large
 * file is a sequence of dorv_write calls whose headers carry the path, the offset and the last
 * flag. form_value decodes the path header, which the page sends form-encoded.
 */
#include "pdffile/workfolder_commands.h"

#include <algorithm>
#include <system_error>

#include "base/os_error.h"
#include "base/text.h"
#include "pdffile/paths.h"
#include "pdffile/piece_write.h"
#include "pdffile/work_dir.h"
#include "platform/fs.h"
#include "platform/platform.h"

namespace dorv::pdffile {

namespace stdfs = std::filesystem;

namespace {

Result<Answer> dorv_list(App& app, const Call& call) {
  TRY(dir, key_text(call, "dir"));
  TRY(root, work_dir(app));
  stdfs::path rel;
  // An empty dir lists the work folder itself, since check_rel_path refuses empty text.
  if (!dir->empty()) {
    TRY(checked, check_rel_path(*dir));
    rel = std::move(*checked);
  }
  TRY(root_dir, app.platform().files().open_dir(*root, fs::Follow::no_links));
  // Reached from the work folder's handle as every place's folder is: links
  // only while they resolve inside the work folder.
  auto folder = root_dir->open_dir(rel);
  if (!folder) {
    if (folder.error().is(ErrorCode::link)) return fail("bad path");
    // A missing folder lists as empty rather than failing.
    if (folder.error().is(ErrorCode::not_found)) return Answer::json(OJson::array());
    return fail(folder.error());
  }
  OJson out = OJson::array();
  TRY(listed, folder->list([&](const fs::DirEntry& e) {
    const std::string name = path_utf8(e.name);
    // Names starting with "." and links are left out of the listing.
    if (name.starts_with(".") || e.link) return;
    OJson entry = OJson::object();
    entry["name"] = lossy_utf8(name);
    entry["dir"] = e.dir;
    entry["size"] = e.size;
    entry["at"] = page_time(e.modified_ms);
    out.push_back(std::move(entry));
  }));
  return Answer::json(out);
}

Result<Answer> dorv_read(App& app, const Call& call) {
  TRY(path, key_text(call, "path"));
  TRY(at, key_unsigned(call, "at"));
  TRY(len, key_unsigned(call, "len"));
  TRY(place, open_work_place(app, *path, false));
  // Only a regular file opens: a folder, a pipe or a device is not found.
  auto file = place->folder.open_read(place->name);
  if (!file) return fail(ErrorCode::not_found, "not found");
  TRY(size, file->size());
  // Takes the smallest of what was asked, what the file holds past at, and kMaxPiece: len 100 at
  // 90 in a 120-byte file gives 30, and an at past the end gives 0.
  std::uint64_t n = std::min({*len, *at <= *size ? *size - *at : 0, kMaxPiece});
  if (n == 0) return Answer::raw({});
  TRY(bytes, file->read_body_at(*at, static_cast<std::size_t>(n)));
  return Answer::raw(std::move(*bytes));
}

Result<Answer> dorv_write(App& app, const Call& call) {
  const Body* body = call.body();
  if (!body) return fail("raw body expected");
  // The size is checked before any path work, so a piece that is too big changes nothing.
  if (body->size() > kMaxPiece) return fail("piece too big");
  auto path_header = header_text(call.headers, "x-dorv-path");
  if (!path_header) return fail("no path");
  std::string path = form_value(*path_header);
  auto offset = header_number(header_text(call.headers, "x-dorv-at"));
  if (!offset) return fail("no offset");
  // Any value other than exactly "1", or no header, means more pieces follow.
  bool last = header_text(call.headers, "x-dorv-last") == "1";
  // With create, missing folders on the way are made, so the first piece of a file in a new folder
  // lands.
  TRY(place, open_work_place(app, path, true));
  TRY(written, write_piece(place->folder, place->name, *offset, *body, last));
  // Answers the next offset to send: offset 0 with a 100-byte body answers 100.
  return Answer::json(OJson(*offset + body->size()));
}

Result<Answer> dorv_folder(App& app, const Call&) {
  TRY(root, work_dir(app));
  // No extended-length prefix occurs in this system's paths.
  return Answer::json(OJson(path_text(*root)));
}

Result<Answer> dorv_delete(App& app, const Call& call) {
  TRY(path, key_text(call, "path"));
  TRY(place, open_work_place(app, *path, false));
  // The place is no link, so its own attributes are those a link would lead to.
  if (!place->folder.stat(place->name)) return Answer::null();  // nothing to delete
  // A folder goes only when it is empty.
  TRY(removed, place->folder.remove(place->name));
  return Answer::null();
}

Result<Answer> dorv_show(App& app, const Call& call) {
  TRY(path, key_text(call, "path"));
  // An empty path shows the work folder itself.
  TRY(target, path->empty() ? work_dir(app) : resolve_work_path(app, *path, false));
  auto& opener = app.platform().opener();
  auto& files = app.platform().files();
  auto info = files.stat(*target);
  // Only a real folder opens in the file manager; a file, a link or a missing place is revealed
  // instead.
  bool folder = info && info->dir && !files.is_link(*target);
  TRY(shown, folder ? opener.open_folder(*target) : opener.reveal(*target));
  return Answer::null();
}

}  // namespace

std::string form_value(std::string_view value) {
  // Everything from the first "&" on is dropped, so only the first pair's value counts.
  value = value.substr(0, value.find('&'));
  std::string bytes;
  bytes.reserve(value.size());
  for (std::size_t i = 0; i < value.size(); ++i) {
    char c = value[i];
    if (c == '+') {
      bytes += ' ';
    } else if (c == '%' && i + 2 < value.size() && hex_digit(value[i + 1]) >= 0 && hex_digit(value[i + 2]) >= 0) {
      bytes += static_cast<char>(hex_digit(value[i + 1]) * 16 + hex_digit(value[i + 2]));
      i += 2;
    } else {
      bytes += c;
    }
  }
  return lossy_utf8(bytes);
}

void add_workfolder_commands(CommandTable& table) {
  table.add({"dorv_list", Runs::at_once, dorv_list});
  table.add({"dorv_read", Runs::at_once, dorv_read});
  table.add({"dorv_show", Runs::at_once, dorv_show});
  table.add({"dorv_write", Runs::at_once, dorv_write});
  table.add({"dorv_folder", Runs::at_once, dorv_folder});
  table.add({"dorv_delete", Runs::at_once, dorv_delete});
}

}  // namespace dorv::pdffile
