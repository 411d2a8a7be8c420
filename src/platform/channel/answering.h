#pragma once
// Turning the program's answer into the reply of a transport.
#include <algorithm>
#include <cstdint>

#include "base/call.h"

namespace dorv::platform {

// Answer bytes that a page holds in shared memory and has not yet reported
// read. The message transport keeps one per page and refuses an answer
// past the limit, so a page that never reads cannot pin memory without end.
class AnswerBytesBudget {
 public:
  explicit AnswerBytesBudget(std::uint64_t limit) : limit_(limit) {}
  bool fits(std::uint64_t size) const { return size <= limit_ - std::min(waiting_, limit_); }
  void add(std::uint64_t size) { waiting_ += size; }
  // The page read this much; it never gives back more than it was given.
  void release(std::uint64_t size) { waiting_ -= std::min(waiting_, size); }
  // The page's memory went away with its process or its document.
  void reset() { waiting_ = 0; }
  std::uint64_t waiting() const { return waiting_; }

 private:
  std::uint64_t limit_;
  std::uint64_t waiting_ = 0;
};

// The answer the message transport sends: raw bytes that do not fit the
// page's budget are answered "busy" instead.
Answer within_budget(Answer a, const AnswerBytesBudget& budget);

}  // namespace dorv::platform
