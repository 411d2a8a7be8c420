#include "aiget/part_sink.h"

#include <algorithm>

namespace dorv::aiget {

bool PartSink::begin(const platform::HttpHead& head) {
  const int status = head.status;
  status_ = status;
  if (status != 200 && status != 206) return false;
  written_ = status == 200 ? 0 : current_;
  if (progress_.paused) return pause();
  return true;
}

bool PartSink::open() {
  if (current_ == 0 || status_ == 200) {
    auto made = files_.create_fresh(part_);
    if (!made) return stop_with(made.error().text);
    file_.emplace(std::move(*made));
    offset_ = 0;
    return true;
  }
  // Appended at the file's end, whatever Content-Range says. Opened from its
  // folder, so a link or a second name at the part file is refused.
  auto folder = files_.open_dir(part_.parent_path());
  if (!folder) return stop_with(folder.error().text);
  auto opened = folder->open_write(part_.filename());
  if (!opened) return stop_with(opened.error().text);
  auto end = opened->size();
  if (!end) return stop_with(end.error().text);
  file_.emplace(std::move(*opened));
  offset_ = *end;
  return true;
}

bool PartSink::piece(const std::uint8_t* data, std::size_t n) {
  if (n == 0) return true;
  if (!file_ && !open()) return false;
  // What fits up to the probed size is kept; the rest ends the attempt.
  const bool too_long = n > size_ - std::min(written_, size_);
  if (too_long) n = static_cast<std::size_t>(size_ - std::min(written_, size_));
  if (auto ok = file_->write_all_at(offset_, data, n); !ok) return stop_with(ok.error().text);
  offset_ += n;
  written_ += n;
  received_ += n;
  progress_.done = base_ + written_;
  if (too_long) return stop_with("longer than its size");
  if (progress_.paused) return pause();
  return true;
}

void PartSink::close() {
  if (file_) (void)file_->close();
  file_.reset();
}

}  // namespace dorv::aiget
