#include "ssh/ssh_exec.hpp"

#include <libssh/callbacks.h>

#include "common/text.hpp"

namespace hz {

namespace {

using Clock = std::chrono::steady_clock;

// Filled by libssh's callbacks, which run inside whichever call on the connection reads the
// packet (the owner's pump, mostly). Lives in the capture's frame, longer than the channel's
// callbacks stay registered.
struct Capture {
  std::string out;
  bool ended = false;  // end of file or close from the server
  ssh_channel_callbacks_struct callbacks{};

  bool full() const { return out.size() > kSshExecOutputCap; }
};

int on_data(ssh_session, ssh_channel, void* data, std::uint32_t len, int is_stderr, void* user) {
  auto* c = static_cast<Capture*>(user);
  if (!is_stderr && !c->ended && !c->full()) c->out.append(static_cast<const char*>(data), len);
  return static_cast<int>(len);  // standard error is consumed too, so the window keeps opening
}

void on_end(ssh_session, ssh_channel, void* user) { static_cast<Capture*>(user)->ended = true; }

std::string library_error(SshConnection& conn) {
  if (!conn.connected()) return "connexion fermée";
  const char* e = ssh_get_error(conn.session());
  return e && *e ? e : "erreur inconnue";
}

// After a call of ours on the connection: what it read may belong to the terminal or to another
// side channel, and what it queued must be flushed by the owner.
void hand_back(SshConnection& conn) {
  if (conn.announce_reads() || conn.output_pending()) conn.waker()();
}

}  // namespace

asio::awaitable<Result<std::string>> ssh_exec_capture(SshConnectionPtr conn, std::string command,
                                                      std::chrono::steady_clock::duration limit, std::string input) {
  Capture cap;
  // Declared after cap: freed (and unregistered) before it.
  SshChannelPtr channel = conn->new_channel();
  if (!channel) co_return make_error("Ouverture du canal impossible : " + library_error(*conn));
  // libssh frees the channels of a disconnected session: every call on ours checks first.
  auto usable = [&] { return conn->connected(); };

  for (;;) {
    if (!usable()) co_return make_error("Ouverture du canal impossible : connexion fermée");
    const int rc = ssh_channel_open_session(channel.get());
    hand_back(*conn);
    if (rc == SSH_OK) break;
    if (rc != SSH_AGAIN) co_return make_error("Ouverture du canal impossible : " + library_error(*conn));
    co_await conn->wait_for_reads(Clock::time_point::max());
  }

  ssh_callbacks_init(&cap.callbacks);
  cap.callbacks.userdata = &cap;
  cap.callbacks.channel_data_function = on_data;
  cap.callbacks.channel_eof_function = on_end;
  cap.callbacks.channel_close_function = on_end;
  ssh_add_channel_callbacks(channel.get(), &cap.callbacks);
  struct Release {
    SshConnection& conn;
    SshChannelPtr& channel;
    Capture& cap;
    // Every path ends here: close the channel, take our callbacks back, free it.
    ~Release() {
      if (conn.connected()) {
        ssh_remove_channel_callbacks(channel.get(), &cap.callbacks);
        (void)ssh_channel_close(channel.get());
        hand_back(conn);
      }
      channel.reset();
    }
  } release{*conn, channel, cap};

  // The server's answer to the request is not awaited: a refusal shows as no output.
  const int sent = ssh_channel_request_exec(channel.get(), command.c_str());
  hand_back(*conn);
  if (sent == SSH_ERROR && !usable()) co_return make_error("Commande refusée : " + library_error(*conn));
  const auto deadline = Clock::now() + limit;

  std::size_t off = 0;
  bool eof_sent = input.empty();
  while (!cap.ended && !cap.full() && usable() && Clock::now() < deadline) {
    if (off < input.size()) {
      const int n = ssh_channel_write(channel.get(), input.data() + off, static_cast<std::uint32_t>(input.size() - off));
      hand_back(*conn);
      // A command that has already ended or closed its input takes no more: collect what it said.
      if (n < 0) {
        off = input.size();
        eof_sent = true;
        continue;
      }
      off += static_cast<std::size_t>(n);
      if (n > 0) continue;
    } else if (!eof_sent) {
      (void)ssh_channel_send_eof(channel.get());
      hand_back(*conn);
      eof_sent = true;
      continue;
    }
    co_await conn->wait_for_reads(deadline);
  }
  co_return utf8_lossy(cap.out);
}

}  // namespace hz
