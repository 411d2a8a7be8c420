// Times the pack download worker on one file served over https, and the
// digest check alone on the finished file.
//
//   aiget-bench URL CA_PEM TARGET_DIR SHA256
//
// Prints "bytes", "run_s" (the whole run), "download_s" (until the worker's
// count reached the file's size) and "digest_s" as one JSON line; the caller
// compares them with the curl and openssl command lines on the same file.
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

#include "aiget/file_digest.h"
#include "aiget/pack_worker.h"
#include "platform/scripted/scripted_platform.h"

using namespace dorv;
using Clock = std::chrono::steady_clock;

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: aiget-bench URL CA_PEM TARGET_DIR SHA256\n");
    return 2;
  }
  std::ifstream pem_in(argv[2], std::ios::binary);
  std::stringstream pem;
  pem << pem_in.rdbuf();
  const std::filesystem::path target = argv[3];

  // The disk and the real HTTP client: only the folders and dialogs are
  // scripted, and the worker uses neither.
  platform::ScriptedPlatform plat;
  plat.http_ = platform::make_http_client;
  aiget::WorkerSettings settings;
  settings.http.trusted_pem = pem.str();
  aiget::Get get;
  *get.running = true;
  std::vector<aiget::PackItem> items{{{argv[1]}, "model.gguf", argv[4]}};

  // The worker's whole run: size probe, download, digest check, flush and
  // rename. The download ends when its count reaches the probed total.
  auto t0 = Clock::now();
  std::thread worker([&] { aiget::ai_pack_download_worker(plat, items, target, get, settings); });
  double download_s = 0;
  while (*get.running) {
    std::uint64_t total = get.progress->total;
    if (download_s == 0 && total > 0 && get.progress->done >= total)
      download_s = std::chrono::duration<double>(Clock::now() - t0).count();
    std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
  worker.join();
  double run_s = std::chrono::duration<double>(Clock::now() - t0).count();
  std::string error = **get.last_error->lock();
  if (!error.empty()) {
    std::fprintf(stderr, "download failed: %s\n", error.c_str());
    return 1;
  }

  // The digest check alone, as the worker makes it, on the finished file.
  auto file = fs::disk_files().open_read(target / "model.gguf");
  if (!file) return 1;
  auto t1 = Clock::now();
  auto digest = aiget::file_sha256(*file);
  double digest_s = std::chrono::duration<double>(Clock::now() - t1).count();
  if (!digest || aiget::digest_hex(*digest) != argv[4]) return 1;

  std::printf("{\"bytes\":%llu,\"run_s\":%.3f,\"download_s\":%.3f,\"digest_s\":%.3f}\n",
              static_cast<unsigned long long>(get.progress->total.load()), run_s, download_s, digest_s);
  return 0;
}
