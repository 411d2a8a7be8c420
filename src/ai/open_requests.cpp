#include "ai/open_requests.h"

#include <algorithm>

namespace dorv::ai {

OpenRequests::Entry::Entry(OpenRequests& open, net::Connection& connection) : open_(open), connection_(connection) {
  std::lock_guard lk(open_.m_);
  open_.entries_.push_back(this);
}

OpenRequests::Entry::~Entry() {
  std::lock_guard lk(open_.m_);
  std::erase(open_.entries_, this);
}

void OpenRequests::shut_all() {
  // Under the lock: no entry, and so no connection, goes away meanwhile.
  std::lock_guard lk(m_);
  for (Entry* e : entries_) {
    e->shut_ = true;
    e->connection_.shut_down();
  }
}

}  // namespace dorv::ai
