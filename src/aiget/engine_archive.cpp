#include "aiget/engine_archive.h"

#include <zip.h>

#include <array>
#include <memory>

#include "ai/ai_folder.h"
#include "base/os_error.h"
#include "base/text.h"
#include "platform/fs.h"

namespace dorv::aiget {

namespace stdfs = std::filesystem;

namespace {

bool all_in(std::string_view s, std::string_view allowed_extra, bool digits_only = false) {
  for (char c : s) {
    bool digit = c >= '0' && c <= '9';
    bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (digit || (!digits_only && letter) || allowed_extra.find(c) != std::string_view::npos) continue;
    return false;
  }
  return true;
}

// Every character an ASCII letter, an ASCII digit, "-", "." or "_".
bool plain_name(std::string_view name) { return all_in(name, "-._"); }

std::string_view file_name_of(std::string_view entry) {
  auto cut = entry.find_last_of("/\\");
  return cut == std::string_view::npos ? entry : entry.substr(cut + 1);
}

// A read-only ZIP source over the platform's file, so that the archive is
// opened once, with the system's error text when that fails.
struct FileSource {
  fs::File file;
  std::uint64_t size = 0;
  std::uint64_t pos = 0;
  zip_error_t error;
};

zip_int64_t file_source(void* user, void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
  auto* s = static_cast<FileSource*>(user);
  switch (cmd) {
    case ZIP_SOURCE_OPEN: s->pos = 0; return 0;
    case ZIP_SOURCE_READ: {
      auto got = s->file.read_at(s->pos, data, len);
      if (!got) {
        zip_error_set(&s->error, ZIP_ER_READ, 0);
        return -1;
      }
      s->pos += *got;
      return static_cast<zip_int64_t>(*got);
    }
    case ZIP_SOURCE_CLOSE: return 0;
    case ZIP_SOURCE_STAT: {
      auto* st = static_cast<zip_stat_t*>(data);
      zip_stat_init(st);
      st->size = s->size;
      st->valid |= ZIP_STAT_SIZE;
      return sizeof(*st);
    }
    case ZIP_SOURCE_ERROR: return zip_error_to_data(&s->error, data, len);
    case ZIP_SOURCE_SEEK: {
      zip_int64_t to = zip_source_seek_compute_offset(s->pos, s->size, data, len, &s->error);
      if (to < 0) return -1;
      s->pos = static_cast<std::uint64_t>(to);
      return 0;
    }
    case ZIP_SOURCE_TELL: return static_cast<zip_int64_t>(s->pos);
    case ZIP_SOURCE_FREE: return 0;
    case ZIP_SOURCE_SUPPORTS:
      return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                            ZIP_SOURCE_ERROR, ZIP_SOURCE_SEEK, ZIP_SOURCE_TELL, ZIP_SOURCE_FREE,
                                            ZIP_SOURCE_SUPPORTS, -1);
    default: zip_error_set(&s->error, ZIP_ER_OPNOTSUPP, 0); return -1;
  }
}

struct ZipCloser {
  void operator()(zip_t* z) const { zip_discard(z); }
};
struct EntryCloser {
  void operator()(zip_file_t* f) const { zip_fclose(f); }
};

std::string zip_text(zip_error_t* e) { return zip_error_strerror(e); }

}  // namespace

bool engine_file_wanted_windows(std::string_view file_name) {
  std::string lower = ascii_lower(file_name);
  return lower == "llama-server.exe" || lower.ends_with(".dll");
}

bool engine_file_wanted_linux(std::string_view file_name) {
  std::string lower = ascii_lower(file_name);
  if (lower == "llama-server" || lower.ends_with(".so")) return true;
  // Versioned libraries: "libggml.so.0", "libllama.so.0.0.1".
  for (auto at = lower.find(".so."); at != std::string::npos; at = lower.find(".so.", at + 1))
    if (all_in(std::string_view(lower).substr(at + 4), ".", /*digits_only=*/true)) return true;
  return false;
}

bool engine_file_wanted(std::string_view file_name) {
#ifdef _WIN32
  return engine_file_wanted_windows(file_name);
#else
  return engine_file_wanted_linux(file_name);
#endif
}

Result<void> unpack_engine(fs::FileSystem& files, const stdfs::path& archive, const stdfs::path& dest) {
  if (auto made = files.make_dirs(dest); !made) return fail(made.error());

  auto file = files.open_read(archive);
  if (!file) return fail(file.error());
  auto size = file->size();
  if (!size) return fail(size.error());
  FileSource src{std::move(*file), *size, 0, {}};
  zip_error_init(&src.error);

  zip_error_t err;
  zip_error_init(&err);
  zip_source_t* source = zip_source_function_create(file_source, &src, &err);
  if (!source) return fail(zip_text(&err));
  std::unique_ptr<zip_t, ZipCloser> zip(zip_open_from_source(source, ZIP_RDONLY, &err));
  if (!zip) {
    zip_source_free(source);
    std::string text = zip_text(&err);
    zip_error_fini(&err);
    return fail(text);
  }
  zip_error_fini(&err);

  const std::string exe_name = ai::kEngineExeName;
  std::array<char, 8192> buf;
  std::uint64_t written_total = 0;
  int written_files = 0;
  bool wrote_exe = false;  // an executable from an earlier run does not count
  zip_int64_t count = zip_get_num_entries(zip.get(), 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    auto index = static_cast<zip_uint64_t>(i);
    // Every entry is opened, so an encrypted or unreadable one anywhere
    // refuses the whole archive.
    std::unique_ptr<zip_file_t, EntryCloser> entry(zip_fopen_index(zip.get(), index, 0));
    if (!entry) return fail(zip_text(zip_get_error(zip.get())));
    const char* raw = zip_get_name(zip.get(), index, ZIP_FL_ENC_RAW);
    if (!raw) return fail(zip_text(zip_get_error(zip.get())));
    std::string_view raw_name(raw);
    if (raw_name.ends_with('/') || raw_name.ends_with('\\')) continue;
    // UTF-8 as stored, or code page 437 turned into UTF-8.
    const char* decoded = zip_get_name(zip.get(), index, ZIP_FL_ENC_GUESS);
    if (!decoded) return fail(zip_text(zip_get_error(zip.get())));
    std::string name(file_name_of(decoded));
    if (!engine_file_wanted(name) || !plain_name(name)) continue;
#ifndef _WIN32
    // Letter case counts here: the executable must be found by its name.
    if (ascii_lower(name) == exe_name) name = exe_name;
#endif
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(zip.get(), index, 0, &st) == 0 && (st.valid & ZIP_STAT_SIZE) &&
        st.size > kEngineMaxBytes - written_total)
      return fail("engine too large");

    const stdfs::path out_path = dest / name;
    // A link left under that name is replaced, never written through.
    auto out = files.create_fresh(out_path);
    if (!out) return fail(out.error());
    for (;;) {
      zip_int64_t got = zip_fread(entry.get(), buf.data(), buf.size());
      if (got < 0) return fail(zip_text(zip_file_get_error(entry.get())));
      if (got == 0) break;
      written_total += static_cast<std::uint64_t>(got);
      if (written_total > kEngineMaxBytes) return fail("engine too large");
      if (auto ok = out->append(buf.data(), static_cast<std::size_t>(got)); !ok) return fail(ok.error());
    }
    if (auto ok = out->sync_data(); !ok) return fail(ok.error());
    if (auto ok = out->close(); !ok) return fail(ok.error());
    ++written_files;
    wrote_exe |= ascii_lower(name) == exe_name;
  }

  const stdfs::path exe = dest / exe_name;
  if (written_files == 0 || !wrote_exe || !ai::is_file(files, exe)) return fail("no engine in the pack");
  return files.make_executable(exe);
}

}  // namespace dorv::aiget
