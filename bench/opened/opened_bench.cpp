// Times registering N picture paths in the opened-files registry, as the
// folder pictures command does on the main thread: once into a registry
// that holds only the picture asked about, and once more when every path is
// registered already.
//
//   opened-bench N
//
// Prints "names", "first_us" and "again_us" as one JSON line: microseconds
// of the steady clock, whose tick is far below one; "first_cpu_us" and
// "again_cpu_us" are the process's processor time for the same, which a
// loaded machine changes less.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "pdffile/opened.h"

using namespace dorv;
using Clock = std::chrono::steady_clock;

namespace {

struct Mark {
  Clock::time_point wall = Clock::now();
  std::clock_t cpu = std::clock();
};

double wall_us(const Mark& m) { return std::chrono::duration<double, std::micro>(Clock::now() - m.wall).count(); }
double cpu_us(const Mark& m) { return 1e6 * static_cast<double>(std::clock() - m.cpu) / CLOCKS_PER_SEC; }

}  // namespace

int main(int argc, char** argv) {
  long n = argc == 2 ? std::strtol(argv[1], nullptr, 10) : 0;
  if (n <= 0) {
    std::fprintf(stderr, "usage: opened-bench N\n");
    return 2;
  }
  // Canonical paths of one folder's pictures, sorted by name as the command
  // hands them over, the slot's own picture in front.
  const std::string folder = "/home/user/Pictures/Site visit 2026-03/";
  std::vector<std::filesystem::path> paths;
  paths.reserve(static_cast<std::size_t>(n));
  paths.emplace_back(folder + "IMG_0000.jpg");
  for (long i = 1; i < n; ++i) paths.emplace_back(folder + "IMG_" + std::to_string(100000 + i) + ".jpg");

  pdffile::Opened opened({paths.front()});
  Mark m;
  auto first = pdffile::register_opened(opened, paths);
  double first_us = wall_us(m), first_cpu = cpu_us(m);
  m = Mark();
  auto again = pdffile::register_opened(opened, paths);
  double again_us = wall_us(m), again_cpu = cpu_us(m);
  if (first != again || first.size() != paths.size() || first.back() != static_cast<std::uint64_t>(n - 1)) {
    std::fprintf(stderr, "registration answered other slots\n");
    return 1;
  }
  std::printf("{\"names\":%ld,\"first_us\":%.1f,\"first_cpu_us\":%.0f,\"again_us\":%.1f,\"again_cpu_us\":%.0f}\n", n,
              first_us, first_cpu, again_us, again_cpu);
  return 0;
}
