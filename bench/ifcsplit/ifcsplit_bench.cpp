// ifcsplit-bench MODEL OUTDIR: splits MODEL into OUTDIR with the splitter the
// page command runs, prints the pieces as the command answers them on
// standard output, and on standard error the wall time, the model's bytes
// per second, the I/O floor (reading the model once plus writing the
// produced bytes once) and the peak memory.
#include <sys/resource.h>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <memory>
#include <system_error>

#include "ifcsplit/file_io.h"
#include "ifcsplit/split.h"
#include "ifcsplit/split_request.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace stdfs = std::filesystem;
using namespace dorv::ifcsplit;

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

constexpr std::size_t kFloorBlock = 8 << 20;

// Reads the whole model in large blocks; the time it takes.
double time_read(const stdfs::path& model, std::uint64_t& bytes) {
  auto f = ReadFile::open(dorv::fs::disk_files(), model);
  if (!f) return 0;
  std::unique_ptr<char[]> buf(new char[kFloorBlock]);
  const auto t = Clock::now();
  bytes = 0;
  for (;;) {
    auto got = f->read_at(bytes, buf.get(), kFloorBlock);
    if (!got || *got == 0) break;
    bytes += *got;
  }
  return seconds_since(t);
}

// Writes that many bytes into one file in the folder, then removes it.
double time_write(const stdfs::path& dir, std::uint64_t bytes) {
  const stdfs::path tmp = dir / ".ifcsplit-bench-floor";
  std::unique_ptr<char[]> buf(new char[kFloorBlock]);
  std::fill(buf.get(), buf.get() + kFloorBlock, '#');
  const auto t = Clock::now();
  {
    auto f = WriteFile::create(dorv::fs::disk_files(), tmp);
    if (!f) return 0;
    for (std::uint64_t left = bytes; left > 0;) {
      const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, kFloorBlock));
      if (!f->write_all(buf.get(), n)) break;
      left -= n;
    }
    (void)f->close();
  }
  const double s = seconds_since(t);
  std::error_code ec;
  stdfs::remove(tmp, ec);
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: ifcsplit-bench MODEL OUTDIR\n";
    return 2;
  }
  const stdfs::path model = argv[1], out = argv[2];
  // What the page command refuses, this refuses too: a device or a pipe
  // would never let the floor's read end.
  for (const dorv::Result<void>& check : {check_model_name(argv[1]), check_model_file(dorv::fs::disk_files(), model)})
    if (!check) {
      std::cerr << check.error().text << "\n";
      return 1;
    }
  std::error_code ec;
  stdfs::create_directories(out, ec);

  // The floor's read comes first, so the split and the floor both meet a
  // warm cache.
  std::uint64_t model_bytes = 0;
  const double read_s = time_read(model, model_bytes);

  const auto t = Clock::now();
  auto pieces = ifc_split_job(dorv::fs::disk_files(), out, model);
  const double wall = seconds_since(t);
  if (!pieces) {
    std::cerr << pieces.error().text << "\n";
    return 1;
  }
  std::cout << pieces_json(*pieces).dump() << "\n";

  std::uint64_t produced = 0;
  for (const auto& p : *pieces) produced += p.bytes;
  const double write_s = time_write(out, produced);
  const double floor = read_s + write_s;

  struct rusage ru {};
  getrusage(RUSAGE_SELF, &ru);
  const double peak_mb = ru.ru_maxrss * 1024.0 / 1e6;
  std::fprintf(stderr, "wall         %.3f s\n", wall);
  std::fprintf(stderr, "throughput   %.1f MB/s of model (%.1f MB model, %zu parts, %.1f MB written)\n",
               model_bytes / 1e6 / wall, model_bytes / 1e6, pieces->size(), produced / 1e6);
  std::fprintf(stderr, "io floor     %.3f s (read model %.3f s + write %.1f MB %.3f s); split = %.2fx floor\n", floor,
               read_s, produced / 1e6, write_s, floor > 0 ? wall / floor : 0.0);
  std::fprintf(stderr, "peak memory  %.1f MB (%.2fx model)\n", peak_mb,
               model_bytes ? peak_mb * 1e6 / model_bytes : 0.0);
  return 0;
}
