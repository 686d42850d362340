#pragma once
// The loop of one open RDP desktop: one thread owns the FreeRDP instance and waits on its event
// handles, the command queue and the frame tick; screen changes leave as frame batches, front-end
// input goes to the server, and the session ends with exactly one "exit".
#include "rdp/rdp_connection.hpp"

namespace hz {

// Runs on the calling thread until the session ends.
void rdp_session_task(RdpSessionStart start);
// The start_session hook of rdp_open: the task on a thread of its own.
void start_rdp_session_thread(RdpSessionStart start);

}  // namespace hz
