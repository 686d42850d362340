#pragma once
// The byte relay between FreeRDP and our own TCP connection. FreeRDP's connect is one blocking
// call that hides the negotiation's failure code and retries on its own; so it is handed a Unix
// socket in a private 0700 folder instead, and the relay reads the server's X.224 confirm as it
// passes, tells when TLS starts, enforces each step's deadline by closing both sides, and refuses
// a second connection so that an internal retry fails cleanly. It runs on its own thread and
// lives as long as the connection.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "common/result.hpp"
#include "rdp/x224.hpp"

namespace hz {

struct RdpRelayDeadlines {
  std::chrono::steady_clock::duration negotiation = std::chrono::seconds(10);
  std::chrono::steady_clock::duration tls = std::chrono::seconds(10);
  std::chrono::steady_clock::duration finalize = std::chrono::seconds(30);
};

class RdpRelay {
 public:
  // Takes the connected TCP socket. The negotiation deadline starts now; on_confirm runs on the
  // relay's thread once the server's confirm has been read, which starts the TLS deadline.
  static Result<std::unique_ptr<RdpRelay>> start(int tcp_fd, RdpRelayDeadlines deadlines,
                                                 std::function<void(const X224Confirm&)> on_confirm);
  ~RdpRelay();
  RdpRelay(const RdpRelay&) = delete;
  RdpRelay& operator=(const RdpRelay&) = delete;

  const std::string& socket_path() const;
  // The certificate has been presented: no deadline while the program checks it.
  void tls_done();
  // CredSSP and the rest of the sequence begin: their deadline starts now.
  void finalize_started();
  // The session is up: no deadline any more.
  void connected();
  bool timed_out() const;
  // The server closed the connection (rather than FreeRDP or a deadline).
  bool server_ended() const;
  std::optional<X224Confirm> confirm() const;

  struct State;

 private:
  explicit RdpRelay(std::shared_ptr<State> s);
  std::shared_ptr<State> s_;
};

}  // namespace hz
