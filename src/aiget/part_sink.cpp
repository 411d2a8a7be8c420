#include "aiget/part_sink.h"

namespace dorv::aiget {

bool PartSink::begin(const platform::HttpHead& head) {
  const int status = head.status;
  status_ = status;
  if (status != 200 && status != 206) return false;
  if (current_ == 0 || status == 200) {
    auto made = files_.create_truncate(part_);
    if (!made) return stop_with(made.error().text);
    file_.emplace(std::move(*made));
    offset_ = 0;
  } else {
    // Appended at the file's end, whatever Content-Range says.
    auto opened = files_.open_write(part_);
    if (!opened) return stop_with(opened.error().text);
    auto end = opened->size();
    if (!end) return stop_with(end.error().text);
    file_.emplace(std::move(*opened));
    offset_ = *end;
  }
  written_ = status == 200 ? 0 : current_;
  if (progress_.paused) return pause();
  return true;
}

bool PartSink::piece(const std::uint8_t* data, std::size_t n) {
  if (auto ok = file_->write_all_at(offset_, data, n); !ok) return stop_with(ok.error().text);
  offset_ += n;
  written_ += n;
  progress_.done = base_ + written_;
  if (progress_.paused) return pause();
  return true;
}

void PartSink::close() {
  if (file_) (void)file_->close();
  file_.reset();
}

}  // namespace dorv::aiget
