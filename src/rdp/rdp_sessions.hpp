#pragma once
// The table of open RDP sessions: session id -> the command queue of the session's task.
#include <memory>
#include <string>
#include <unordered_map>

#include "common/guarded.hpp"

namespace hz {

// The sending end of one RDP session task's command queue; the RDP module implements it.
class RdpCommandQueue {
 public:
  virtual ~RdpCommandQueue() = default;
  // Asks the task to end its session; false when the task is already gone.
  virtual bool send_close() = 0;
};

using RdpSessionMap = std::unordered_map<std::string, std::shared_ptr<RdpCommandQueue>>;

class RdpSessions {
 public:
  Guarded<RdpSessionMap>& table() { return table_; }

 private:
  Guarded<RdpSessionMap> table_;
};

// Empties the table (also a poisoned one) and sends each removed task the close command; waits for nothing.
void close_all_rdp_sessions(RdpSessions& sessions);

}  // namespace hz
