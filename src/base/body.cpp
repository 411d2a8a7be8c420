/*
 * Wraps either owned bytes or shared storage, taking the storage's span once as the view.
 */
#include "base/body.h"

#include <utility>

namespace dorv {

namespace {

class OwnedBytes final : public Body::Storage {
 public:
  explicit OwnedBytes(Bytes bytes) : bytes_(std::move(bytes)) {}
  std::span<const std::uint8_t> bytes() const override { return bytes_; }

 private:
  Bytes bytes_;
};

}  // namespace

Body::Body(Bytes bytes) {
  // Empty bytes allocate nothing, so storage() is nullptr and the view stays empty.
  if (bytes.empty()) return;
  storage_ = std::make_shared<OwnedBytes>(std::move(bytes));
  view_ = storage_->bytes();
}

Body::Body(std::shared_ptr<const Storage> storage) : storage_(std::move(storage)) {
  if (storage_) view_ = storage_->bytes();
}

}  // namespace dorv
