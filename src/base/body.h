#pragma once
// A call's raw body: a read-only view of its bytes and the owner that keeps
// them alive. The owner is a vector of the program's own, or memory that a
// transport received from the page's process and that nobody can change any
// more; commands read both alike, and a body is never copied to be handed on.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace dorv {

using Bytes = std::vector<std::uint8_t>;

class Body {
 public:
  // Where a body's bytes live. A system's files service may know a kind of
  // storage it can copy from without reading it through the program.
  class Storage {
   public:
    virtual ~Storage() = default;
    virtual std::span<const std::uint8_t> bytes() const = 0;
  };

  Body() = default;
  // Takes the bytes over; nothing is copied.
  Body(Bytes bytes);
  explicit Body(std::shared_ptr<const Storage> storage);

  std::span<const std::uint8_t> bytes() const { return view_; }
  const std::uint8_t* data() const { return view_.data(); }
  std::size_t size() const { return view_.size(); }
  bool empty() const { return view_.empty(); }
  auto begin() const { return view_.begin(); }
  auto end() const { return view_.end(); }
  // nullptr for an empty body.
  const Storage* storage() const { return storage_.get(); }

 private:
  std::shared_ptr<const Storage> storage_;
  std::span<const std::uint8_t> view_;
};

}  // namespace dorv
