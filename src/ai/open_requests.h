#pragma once
// The engine connections in use, so that the program's exit can end them
// all at once: a request to an engine that answers slowly never holds the
// exit, whatever its own waits allow.
#include <atomic>
#include <mutex>
#include <vector>

#include "platform/loopback.h"

namespace dorv::ai {

class OpenRequests {
 public:
  // A connection in use, known to the registry for as long as this lives.
  // Made on the thread that uses the connection, released before the
  // connection is.
  class Entry {
   public:
    Entry(OpenRequests& open, net::Connection& connection);
    ~Entry();
    Entry(const Entry&) = delete;
    Entry& operator=(const Entry&) = delete;
    // Whether shut_all has ended this connection.
    bool shut() const { return shut_.load(); }

   private:
    friend class OpenRequests;
    OpenRequests& open_;
    net::Connection& connection_;
    std::atomic<bool> shut_{false};
  };

  // Shuts down every connection in use now; their requests end at once.
  // Connections opened later are not affected. Any thread.
  void shut_all();

 private:
  std::mutex m_;
  std::vector<Entry*> entries_;
};

}  // namespace dorv::ai
