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

Answer dorv_list(App& app, Call& call) {
  auto dir = key_text(call, "dir");
  if (!dir) return Answer::error(dir.error().text);
  auto root = work_dir(app);
  if (!root) return Answer::error(root.error().text);
  stdfs::path rel;
  if (!dir->empty()) {
    auto checked = check_rel_path(*dir);
    if (!checked) return Answer::error(checked.error().text);
    rel = std::move(*checked);
  }
  auto root_dir = app.platform().files().open_dir(*root, fs::Follow::no_links);
  if (!root_dir) return Answer::error(root_dir.error().text);
  // Reached from the work folder's handle as every place's folder is: links
  // only while they resolve inside the work folder.
  auto folder = root_dir->open_dir(rel);
  if (!folder) {
    if (folder.error().is(ErrorCode::link)) return Answer::error("bad path");
    if (folder.error().is(ErrorCode::not_found)) return Answer::json(OJson::array());
    return Answer::error(folder.error().text);
  }
  OJson out = OJson::array();
  auto listed = folder->list([&](const fs::DirEntry& e) {
    const std::string name = path_utf8(e.name);
    if (name.starts_with(".") || e.link) return;
    OJson entry = OJson::object();
    entry["name"] = lossy_utf8(name);
    entry["dir"] = e.dir;
    entry["size"] = e.size;
    entry["at"] = page_time(e.modified_ms);
    out.push_back(std::move(entry));
  });
  if (!listed) return Answer::error(listed.error().text);
  return Answer::json(out);
}

Answer dorv_read(App& app, Call& call) {
  auto path = key_text(call, "path");
  if (!path) return Answer::error(path.error().text);
  auto at = key_unsigned(call, "at");
  if (!at) return Answer::error(at.error().text);
  auto len = key_unsigned(call, "len");
  if (!len) return Answer::error(len.error().text);
  auto place = open_work_place(app, *path, false);
  if (!place) return Answer::error(place.error().text);
  // Only a regular file opens: a folder, a pipe or a device is not found.
  auto file = place->folder.open_read(place->name);
  if (!file) return Answer::error("not found");
  auto size = file->size();
  if (!size) return Answer::error(size.error().text);
  std::uint64_t n = std::min({*len, *at <= *size ? *size - *at : 0, kMaxPiece});
  if (n == 0) return Answer::raw({});
  return to_answer(file->read_body_at(*at, static_cast<std::size_t>(n)));
}

Answer dorv_write(App& app, Call& call) {
  const Body* body = call.body();
  if (!body) return Answer::error("raw body expected");
  if (body->size() > kMaxPiece) return Answer::error("piece too big");
  auto path_header = header_text(call.headers, "x-dorv-path");
  if (!path_header) return Answer::error("no path");
  std::string path = form_value(*path_header);
  auto offset = header_number(header_text(call.headers, "x-dorv-at"));
  if (!offset) return Answer::error("no offset");
  bool last = header_text(call.headers, "x-dorv-last") == "1";
  auto place = open_work_place(app, path, true);
  if (!place) return Answer::error(place.error().text);
  auto w = write_piece(place->folder, place->name, *offset, *body, last);
  if (!w) return Answer::error(w.error().text);
  return Answer::json(OJson(*offset + body->size()));
}

Answer dorv_folder(App& app, Call&) {
  auto root = work_dir(app);
  if (!root) return Answer::error(root.error().text);
  // No extended-length prefix occurs in this system's paths.
  return Answer::json(OJson(path_text(*root)));
}

Answer dorv_delete(App& app, Call& call) {
  auto path = key_text(call, "path");
  if (!path) return Answer::error(path.error().text);
  auto place = open_work_place(app, *path, false);
  if (!place) return Answer::error(place.error().text);
  // The place is no link, so its own attributes are those a link would lead to.
  if (!place->folder.stat(place->name)) return Answer::null();  // nothing to delete
  // A folder goes only when it is empty.
  if (auto r = place->folder.remove(place->name); !r) return Answer::error(r.error().text);
  return Answer::null();
}

Answer dorv_show(App& app, Call& call) {
  auto path = key_text(call, "path");
  if (!path) return Answer::error(path.error().text);
  Result<stdfs::path> target = path->empty() ? work_dir(app) : resolve_work_path(app, *path, false);
  if (!target) return Answer::error(target.error().text);
  auto& opener = app.platform().opener();
  auto& files = app.platform().files();
  auto info = files.stat(*target);
  bool folder = info && info->dir && !files.is_link(*target);
  auto r = folder ? opener.open_folder(*target) : opener.reveal(*target);
  if (!r) return Answer::error(r.error().text);
  return Answer::null();
}

}  // namespace

std::string form_value(std::string_view value) {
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
