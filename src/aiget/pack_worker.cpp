#include "aiget/pack_worker.h"

#include <optional>
#include <thread>

#include "ai/ai_folder.h"
#include "aiget/engine_archive.h"
#include "aiget/file_digest.h"
#include "aiget/part_sink.h"
#include "aiget/plain_name.h"
#include "aiget/size_probe.h"
#include "base/os_error.h"
#include "base/text.h"
#include "platform/fs.h"

namespace dorv::aiget {

namespace stdfs = std::filesystem;

namespace {

struct Outcome {
  enum Kind { done, paused, failed } kind = done;
  std::string error;
  static Outcome ok() { return {}; }
  static Outcome pause() { return {paused, {}}; }
  static Outcome failure(std::string e) { return {failed, std::move(e)}; }
};

// A link at the name counts as no file: it is never followed.
std::uint64_t file_size_or_zero(fs::FileSystem& files, const stdfs::path& p) {
  auto info = files.stat(p, fs::Follow::no_links);
  return info && info->regular ? info->size : 0;
}

class Run {
 public:
  Run(platform::Platform& platform, const std::vector<PackItem>& items, const stdfs::path& target, Progress& progress,
      const WorkerSettings& settings)
      : platform_(platform),
        items_(items),
        target_(target),
        progress_(progress),
        settings_(settings),
        files_(platform.files()) {}

  Outcome go() {
    // Whatever the manifest's reader let through, a name that is more than
    // one plain component never joins the target folder.
    for (const auto& item : items_)
      if (!plain_file_name(item.target_name)) return Outcome::failure(invalid_file_name_text(item.target_name));
    if (auto made = files_.make_dirs(target_); !made) return Outcome::failure(made.error().text);
    // Redirects included: the pack never travels over plain http.
    platform::HttpSettings http = settings_.http;
    http.https_only = true;
    auto client = platform_.http_client(http);
    if (!client) return Outcome::failure(client.error().text);
    client_ = std::move(*client);

    // Every item is probed, installed or not: all sizes count in the total.
    std::uint64_t total = 0;
    bool overflow = false;
    for (const auto& item : items_) {
      auto p = probe_size(*client_, item);
      if (!p) return Outcome::failure(p.error().text);
      overflow |= p->size > UINT64_MAX - total;
      total += p->size;
      sizes_.push_back(p->size);
      orders_.push_back(std::move(p->order));
    }
    if (overflow || total < 1 || total > kPackMaxBytes) return Outcome::failure("bad size");
    progress_.total = total;
    progress_.done = on_disk_except(items_.size());

    for (std::size_t i = 0; i < items_.size(); ++i) {
      if (pack_file_present(files_, target_, items_[i])) continue;
      Outcome o = fetch(i);
      if (o.kind != Outcome::done) return o;
      if (auto ok = verify_and_install(i); !ok) return Outcome::failure(ok.error().text);
    }
    return Outcome::ok();
  }

 private:
  // The bytes on disk of every item but `skip`.
  std::uint64_t on_disk_except(std::size_t skip) const {
    std::uint64_t sum = 0;
    for (std::size_t j = 0; j < items_.size(); ++j)
      if (j != skip) sum += aiget_part_size(files_, target_, items_, sizes_, j);
    return sum;
  }

  Outcome fetch(std::size_t i) {
    const std::uint64_t base = on_disk_except(i);
    const stdfs::path part = part_path(target_, items_[i].target_name);
    const std::uint64_t size = sizes_[i];
    const auto& order = orders_[i];
    if (progress_.paused) return Outcome::pause();
    int failures = 0;
    std::size_t attempt = 0;
    for (;;) {
      // Something else at the part file's name (a link) goes, unfollowed.
      if (auto info = files_.stat(part, fs::Follow::no_links); info && !info->regular) (void)files_.remove(part);
      std::uint64_t current = file_size_or_zero(files_, part);
      if (current > size) {
        (void)files_.remove(part);
        current = 0;
      }
      progress_.done = base + current;
      if (current == size) return Outcome::ok();

      PartSink sink(files_, part, current, size, base, progress_);
      auto sent = client_->get(order[attempt % order.size()], current > 0 ? std::optional(current) : std::nullopt,
                               sink);
      sink.close();
      if (sink.paused()) return Outcome::pause();
      std::optional<std::string> error = sink.error();
      if (!error && !sent) error = sent.error().text;
      if (!error && sink.status() != 200 && sink.status() != 206)
        error = "not found (" + std::to_string(sink.status()) + ")";
      // An answer without a single byte moves nothing on: it counts as a
      // failed attempt, so a host that keeps sending none meets the limit.
      if (!error && sink.received() == 0) error = kNoDataText;
      if (!error) {
        // The body ended: complete, or cut short and resumed at once.
        failures = 0;
        if (progress_.paused) return Outcome::pause();
        continue;
      }
      if (file_size_or_zero(files_, part) > current) {
        failures = 0;  // it added bytes: the same address again
      } else {
        if (++failures >= kMaxFailures) return Outcome::failure(*error);
        ++attempt;
      }
      if (wait(std::max(failures, 1))) return Outcome::pause();
    }
  }

  // Sleeps in steps; true when a pause was asked for meanwhile.
  bool wait(int units) const {
    auto left = settings_.wait_unit * units;
    while (left.count() > 0) {
      if (progress_.paused) return true;
      auto step = std::min(left, settings_.wait_step);
      std::this_thread::sleep_for(step);
      left -= step;
    }
    return progress_.paused;
  }

  Result<void> verify_and_install(std::size_t i) {
    const PackItem& item = items_[i];
    const stdfs::path part = part_path(target_, item.target_name);
    {
      TRY(file, files_.open_read(part, fs::Follow::no_links));
      TRY(digest, file_sha256(*file));
      if (ascii_lower(digest_hex(*digest)) != ascii_lower(item.sha256)) {
        (void)files_.remove(part);
        progress_.done = on_disk_except(i);
        return fail("damaged file");
      }
      // What was checked reaches the disk before it takes its final name.
      TRY(flushed, fs::flush_and_close(*file));
    }
    if (item.target_name == kEngineArchiveName) return install_engine(item, part);
    // The rename replaces what had the name, so a failed one leaves it whole.
    return files_.rename_replace(part, target_ / item.target_name);
  }

  // Unpacks beside the engine folder and renames it into place, so that
  // "engine.ok" never names a folder that is only partly there.
  Result<void> install_engine(const PackItem& item, const stdfs::path& part) {
    const std::string name = ai::engine_dir_name(item.sha256);
    const stdfs::path dir = target_ / name;
    const stdfs::path staging = target_ / (name + ".unpack");
    (void)files_.remove_all(staging);
    if (auto ok = unpack_engine(files_, part, staging); !ok) return ok;
    (void)files_.remove_all(dir);
    if (auto ok = files_.rename_replace(staging, dir); !ok) return ok;
    if (auto ok = fs::write_file_atomic(files_, target_ / ai::kEngineMarkerName, name); !ok) return ok;
    (void)files_.remove(part);
    return {};
  }

  platform::Platform& platform_;
  const std::vector<PackItem>& items_;
  const stdfs::path& target_;
  Progress& progress_;
  const WorkerSettings& settings_;
  fs::FileSystem& files_;
  std::unique_ptr<platform::HttpClient> client_;
  std::vector<std::uint64_t> sizes_;
  std::vector<std::vector<std::string>> orders_;
};

}  // namespace

std::uint64_t aiget_part_size(fs::FileSystem& files, const stdfs::path& target, const std::vector<PackItem>& items,
                              const std::vector<std::uint64_t>& sizes, std::size_t i) {
  if (pack_file_present(files, target, items[i])) return sizes[i];
  return std::min(file_size_or_zero(files, part_path(target, items[i].target_name)), sizes[i]);
}

void ai_pack_download_worker(platform::Platform& platform, std::vector<PackItem> items, stdfs::path target, Get get,
                             WorkerSettings settings) {
  for (;;) {
    Outcome o = Run(platform, items, target, *get.progress, settings).go();
    std::lock_guard<std::mutex> gate(*get.gate);
    if (o.kind == Outcome::paused && get.again->load()) {
      // A start came while this run stopped for a pause: a fresh run.
      *get.again = false;
      get.progress->paused = false;
      continue;
    }
    if (o.kind == Outcome::failed) {
      if (auto e = get.last_error->lock()) **e = o.error;
    }
    *get.again = false;
    *get.running = false;
    return;
  }
}

}  // namespace dorv::aiget
