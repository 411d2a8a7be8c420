#pragma once
// Receives one GET answer into an item's part file: made afresh for a whole
// body (200, or nothing on disk yet), appended at the file's end for a
// partial one (206), the bytes on disk counted in `progress.done`, and a
// pause noticed before the body and after every piece. The file is opened
// at the body's first byte, so an answer without a body leaves the part
// file as it was. No link at the part file's name is written through, and
// the file never grows past the probed size: a longer body stops there as
// a failed attempt.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "aiget/get_state.h"
#include "platform/fs.h"
#include "platform/http_client.h"

namespace dorv::aiget {

class PartSink : public platform::HttpSink {
 public:
  // current: the part file's size when the request was sent; size: the
  // item's probed size; base: the bytes of the other items on disk.
  PartSink(fs::FileSystem& files, const std::filesystem::path& part, std::uint64_t current, std::uint64_t size,
           std::uint64_t base, Progress& progress)
      : files_(files), part_(part), current_(current), size_(size), base_(base), progress_(progress) {}

  bool begin(const platform::HttpHead& head) override;
  bool piece(const std::uint8_t* data, std::size_t n) override;
  void close();

  int status() const { return status_; }  // 0 when no answer came
  bool paused() const { return paused_; }
  // The body's bytes written to the part file.
  std::uint64_t received() const { return received_; }
  // Opening or writing the part file failed, or the body was too long.
  const std::optional<std::string>& error() const { return error_; }

 private:
  bool stop_with(std::string e) {
    error_ = std::move(e);
    return false;
  }
  bool pause() {
    paused_ = true;
    return false;
  }
  bool open();

  fs::FileSystem& files_;
  const std::filesystem::path& part_;
  std::uint64_t current_, size_, base_;
  Progress& progress_;
  std::optional<fs::File> file_;
  std::uint64_t offset_ = 0, written_ = 0, received_ = 0;
  int status_ = 0;
  bool paused_ = false;
  std::optional<std::string> error_;
};

}  // namespace dorv::aiget
