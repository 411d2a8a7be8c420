#include "aiget/engine_archive.h"

#include <zip.h>

#include <array>
#include <memory>
#include <optional>
#include <string>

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

// The archive, read through the platform's file: the source outlives the
// reader, which is discarded first.
struct OpenedArchive {
  std::unique_ptr<FileSource> source;
  std::unique_ptr<zip_t, ZipCloser> zip;
};

Result<OpenedArchive> open_archive(fs::FileSystem& files, const stdfs::path& archive) {
  auto file = files.open_read(archive);
  if (!file) return fail(file.error());
  auto size = file->size();
  if (!size) return fail(size.error());
  OpenedArchive opened{std::unique_ptr<FileSource>(new FileSource{std::move(*file), *size, 0, {}}), nullptr};
  zip_error_init(&opened.source->error);

  zip_error_t err;
  zip_error_init(&err);
  zip_source_t* source = zip_source_function_create(file_source, opened.source.get(), &err);
  if (!source) return fail(zip_text(&err));
  opened.zip.reset(zip_open_from_source(source, ZIP_RDONLY, &err));
  if (!opened.zip) {
    zip_source_free(source);
    std::string text = zip_text(&err);
    zip_error_fini(&err);
    return fail(text);
  }
  zip_error_fini(&err);
  return opened;
}

// The name an entry is written under in the engine's folder, or nothing for
// an entry that is left out: a folder, a file the engine does not need, a
// name that fails the character rule.
Result<std::optional<std::string>> engine_entry_name(zip_t* zip, zip_uint64_t index) {
  const char* raw = zip_get_name(zip, index, ZIP_FL_ENC_RAW);
  if (!raw) return fail(zip_text(zip_get_error(zip)));
  std::string_view raw_name(raw);
  if (raw_name.ends_with('/') || raw_name.ends_with('\\')) return std::optional<std::string>();
  // UTF-8 as stored, or code page 437 turned into UTF-8.
  const char* decoded = zip_get_name(zip, index, ZIP_FL_ENC_GUESS);
  if (!decoded) return fail(zip_text(zip_get_error(zip)));
  std::string name(file_name_of(decoded));
  if (!engine_file_wanted(name) || !plain_name(name)) return std::optional<std::string>();
#ifndef _WIN32
  // Letter case counts here: the executable must be found by its name.
  if (ascii_lower(name) == ai::kEngineExeName) name = ai::kEngineExeName;
#endif
  return name;
}

// What the entries written so far add up to.
struct UnpackTally {
  std::uint64_t bytes = 0;
  int files = 0;
  bool exe = false;  // an executable from an earlier run does not count
};

// False when the size the archive states for the entry would take the
// engine past its limit.
bool entry_fits(zip_t* zip, zip_uint64_t index, const UnpackTally& tally) {
  zip_stat_t st;
  zip_stat_init(&st);
  return !(zip_stat_index(zip, index, 0, &st) == 0 && (st.valid & ZIP_STAT_SIZE) &&
           st.size > kEngineMaxBytes - tally.bytes);
}

// Copies the entry into a new file, counting its bytes against the limit
// as they come.
Result<void> write_entry(fs::FileSystem& files, zip_file_t* entry, const stdfs::path& out_path, UnpackTally& tally) {
  // A link left under that name is replaced, never written through.
  auto out = files.create_fresh(out_path);
  if (!out) return fail(out.error());
  std::array<char, 8192> buf;
  for (;;) {
    zip_int64_t got = zip_fread(entry, buf.data(), buf.size());
    if (got < 0) return fail(zip_text(zip_file_get_error(entry)));
    if (got == 0) break;
    tally.bytes += static_cast<std::uint64_t>(got);
    if (tally.bytes > kEngineMaxBytes) return fail("engine too large");
    if (auto ok = out->append(buf.data(), static_cast<std::size_t>(got)); !ok) return fail(ok.error());
  }
  TRY(flushed, fs::flush_and_close(*out));
  ++tally.files;
  return {};
}

// Writes the entry into the folder when the engine needs it.
Result<void> unpack_entry(fs::FileSystem& files, zip_t* zip, zip_uint64_t index, const stdfs::path& dest,
                          UnpackTally& tally) {
  // Every entry is opened, so an encrypted or unreadable one anywhere
  // refuses the whole archive.
  std::unique_ptr<zip_file_t, EntryCloser> entry(zip_fopen_index(zip, index, 0));
  if (!entry) return fail(zip_text(zip_get_error(zip)));
  auto name = engine_entry_name(zip, index);
  if (!name) return fail(name.error());
  if (!*name) return {};
  if (!entry_fits(zip, index, tally)) return fail("engine too large");
  if (auto ok = write_entry(files, entry.get(), dest / **name, tally); !ok) return ok;
  tally.exe |= ascii_lower(**name) == ai::kEngineExeName;
  return {};
}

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
  auto opened = open_archive(files, archive);
  if (!opened) return fail(opened.error());
  UnpackTally tally;
  const zip_int64_t count = zip_get_num_entries(opened->zip.get(), 0);
  for (zip_int64_t i = 0; i < count; ++i)
    if (auto ok = unpack_entry(files, opened->zip.get(), static_cast<zip_uint64_t>(i), dest, tally); !ok) return ok;

  const stdfs::path exe = dest / ai::kEngineExeName;
  if (tally.files == 0 || !tally.exe || !ai::is_file(files, exe)) return fail("no engine in the pack");
  return files.make_executable(exe);
}

}  // namespace dorv::aiget
