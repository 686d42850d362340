#include "agent/agent_script_runner.hpp"

// g++ 12 pairs asio's sized frame delete with the wrong allocation function in coroutines with many
// co_return paths and warns; asio allocates and frees the frames itself, so the warning is false here.
#if defined(__GNUC__) && !defined(__clang__) && __GNUC__ == 12
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

#include <libssh/callbacks.h>

#include <algorithm>
#include <array>

#include "common/runtime.hpp"
#include "common/text.hpp"

namespace hz {

namespace {

// Filled by libssh's callbacks inside our own pump; lives longer than the channel (declared first).
struct Capture {
  std::string head;
  std::string tail;
  std::size_t dropped = 0;
  bool closed = false;
  std::optional<std::uint32_t> exit_status;
  ssh_channel_callbacks_struct callbacks{};

  void append(const char* data, std::size_t len) {
    const std::size_t to_head = std::min(len, kAgentOutputHead - std::min(head.size(), kAgentOutputHead));
    head.append(data, to_head);
    data += to_head;
    len -= to_head;
    if (len == 0) return;
    tail.append(data, len);
    // Trimmed in large steps so that a chatty script costs no quadratic copying.
    if (tail.size() > 2 * kAgentOutputTail) {
      const std::size_t cut = tail.size() - kAgentOutputTail;
      dropped += cut;
      tail.erase(0, cut);
    }
  }

  // Head and tail with the dropped middle said in one line; both cut at line boundaries.
  std::string text() && {
    if (tail.size() > kAgentOutputTail) {
      dropped += tail.size() - kAgentOutputTail;
      tail.erase(0, tail.size() - kAgentOutputTail);
    }
    if (dropped == 0) return utf8_lossy(head + tail);
    std::string_view h = head;
    if (const auto nl = h.rfind('\n'); nl != std::string_view::npos) h = h.substr(0, nl + 1);
    std::string_view t = tail;
    if (const auto nl = t.find('\n'); nl != std::string_view::npos) t = t.substr(nl + 1);
    std::string out(h);
    if (!out.empty() && out.back() != '\n') out += '\n';
    out += "[… sortie tronquée …]\n";
    out += t;
    return utf8_lossy(out);
  }
};

int on_data(ssh_session, ssh_channel, void* data, std::uint32_t len, int /*is_stderr*/, void* user) {
  static_cast<Capture*>(user)->append(static_cast<const char*>(data), len);
  return static_cast<int>(len);
}
void on_close(ssh_session, ssh_channel, void* user) { static_cast<Capture*>(user)->closed = true; }
void on_exit_status(ssh_session, ssh_channel, int status, void* user) {
  static_cast<Capture*>(user)->exit_status = static_cast<std::uint32_t>(status);
}

std::string library_error(SshConnection& conn) {
  if (!conn.connected()) return "connexion fermée";
  const char* e = ssh_get_error(conn.session());
  return e && *e ? e : "erreur inconnue";
}

struct ChannelTexts {
  std::string_view send_failed;  // prefix of the input failure
  std::string_view refused;      // the server answered the exec request with a failure
};

// Open, exec, input, end of file, then everything until the channel closes or the connection
// ends. No deadline here: the callers race it with one.
asio::awaitable<Result<ExecOutput>> run_channel(SshConnection& conn, const std::string& command,
                                                std::string_view input, ChannelTexts texts) {
  Capture cap;
  SshChannelPtr channel = conn.new_channel();
  if (!channel) co_return make_error("Ouverture du canal impossible : " + library_error(conn));
  ssh_channel ch = channel.get();
  auto opened = co_await conn.drive([&] { return ssh_channel_open_session(ch); });
  if (!opened) co_return make_error("Ouverture du canal impossible : " + opened.message());
  if (*opened != SSH_OK) co_return make_error("Ouverture du canal impossible : " + library_error(conn));

  // Registered before the request: output may come before its answer.
  ssh_callbacks_init(&cap.callbacks);
  cap.callbacks.userdata = &cap;
  cap.callbacks.channel_data_function = on_data;
  cap.callbacks.channel_close_function = on_close;
  cap.callbacks.channel_exit_status_function = on_exit_status;
  ssh_add_channel_callbacks(ch, &cap.callbacks);
  struct Release {
    SshConnection& conn;
    SshChannelPtr& channel;
    Capture& cap;
    ~Release() {
      if (conn.connected()) {
        ssh_remove_channel_callbacks(channel.get(), &cap.callbacks);
        if (!cap.closed) (void)ssh_channel_close(channel.get());
      }
      channel.reset();
    }
  } release{conn, channel, cap};

  auto exec = co_await conn.drive([&] { return ssh_channel_request_exec(ch, command.c_str()); });
  if (!exec) co_return make_error("Exécution refusée par le serveur : " + exec.message());
  if (*exec != SSH_OK) {
    // libssh answers an error with the connection still up when the server replied with a failure.
    if (conn.connected()) co_return make_error(std::string(texts.refused));
    co_return make_error("Exécution refusée par le serveur : " + library_error(conn));
  }

  std::size_t off = 0;
  bool eof_sent = false;
  auto keep_going = [&] { return !cap.closed; };
  for (;;) {
    if (!cap.closed && conn.connected()) {
      while (off < input.size()) {
        const int n = ssh_channel_write(ch, input.data() + off, static_cast<std::uint32_t>(input.size() - off));
        if (n < 0) {
          // A command that has already ended takes no more: what it said still counts.
          if (cap.closed || ssh_channel_is_closed(ch) || ssh_channel_is_eof(ch)) {
            off = input.size();
            break;
          }
          co_return make_error(std::string(texts.send_failed) + library_error(conn));
        }
        if (n == 0) break;  // window full: wait for the server to take more
        off += static_cast<std::size_t>(n);
      }
      if (off >= input.size() && !eof_sent) {
        (void)ssh_channel_send_eof(ch);
        eof_sent = true;
      }
    }
    if (!conn.pump(keep_going)) break;
    if (cap.closed || ssh_channel_is_closed(ch)) break;
    auto st = co_await conn.wait_io();
    if (!st) break;  // the message stream ended
  }
  co_return ExecOutput{cap.exit_status, std::move(cap).text()};
}

asio::awaitable<Result<ExecOutput>> run_with_deadline(SshConnection& conn, std::string command,
                                                      std::string_view input, ChannelTexts texts,
                                                      std::chrono::seconds timeout) {
  auto r = co_await with_deadline(run_channel(conn, command, input, texts),
                                  std::chrono::steady_clock::duration(timeout));
  if (!r) co_return make_error(std::string(kAgentScriptTimeoutText));
  co_return std::move(*r);
}

constexpr ChannelTexts kScriptTexts{"Envoi du script impossible : ",
                                    "Le serveur n'accepte pas l'exécution de commandes (équipement réseau ?)"};
constexpr ChannelTexts kExecTexts{"Envoi impossible : ", "Le serveur n'accepte pas l'exécution de commandes"};

bool contains(std::string_view s, std::string_view part) { return s.find(part) != std::string_view::npos; }

bool usable_password(const SecretString& p) {
  return p.view().find_first_of(std::string_view("\n\r\0", 3)) == std::string_view::npos;
}

// sudo reads its password byte by byte up to the line feed and leaves the rest to the command. The
// guard line keeps the password from ever reaching the root shell as a command: when sudo took
// no password (an account allowed without one), the first line is the password, read and dropped.
constexpr std::string_view kSudoGuard = "HALVEX_SCRIPT_FOLLOWS";
const std::string kSudoPasswordCommand =
    "sudo -k -S -p '' sh -c 'IFS= read -r l; [ \"$l\" = " + std::string(kSudoGuard) +
    " ] || IFS= read -r l; [ \"$l\" = " + std::string(kSudoGuard) + " ] && exec sh'";

// sudo's own words when it wants a terminal (the command runs with LC_ALL=C, so English).
bool sudo_wants_terminal(std::string_view out) {
  for (std::string_view m : {"you must have a tty to run sudo", "no tty present and no askpass program",
                             "a terminal is required to read the password"})
    if (contains(out, m)) return true;
  return false;
}

}  // namespace

asio::awaitable<Result<std::string>> run_remote_script(SshConnection& conn, std::string script,
                                                       std::chrono::seconds timeout) {
  auto r = co_await run_with_deadline(conn, "sh", script, kScriptTexts, timeout);
  if (!r) co_return r.error();
  if (!contains(r->output, kAgentMarkerPrefix)) co_return make_error(std::string(kAgentNoPosixShellText));
  co_return std::move(r->output);
}

asio::awaitable<Result<ExecOutput>> exec_with_stdin(SshConnection& conn, std::string command, std::string_view input,
                                                    std::chrono::seconds timeout) {
  co_return co_await run_with_deadline(conn, std::move(command), input, kExecTexts, timeout);
}

asio::awaitable<Result<std::string>> run_remote_script_as_root(SshConnection& conn, std::string script,
                                                               RootAccess access, std::chrono::seconds timeout) {
  if (std::holds_alternative<RootLogin>(access)) co_return co_await run_remote_script(conn, std::move(script), timeout);
  Result<ExecOutput> r;
  std::string_view secret;
  if (std::holds_alternative<SudoWithoutPassword>(access)) {
    r = co_await exec_with_stdin(conn, "sudo -n sh", script, timeout);
  } else {
    const SecretString& password = std::get<SudoWithPassword>(access).password;
    if (!usable_password(password)) co_return make_error(std::string(kSudoPasswordUnusableText));
    secret = password.view();
    SecretString input;
    input.append(password.view());
    input.append("\n");
    input.append(kSudoGuard);
    input.append("\n");
    input.append(script);
    r = co_await exec_with_stdin(conn, kSudoPasswordCommand, input.view(), timeout);
  }
  if (!r) co_return r.error();
  std::string out = scrub_secret(std::move(r->output), secret);
  if (!contains(out, kAgentMarkerPrefix)) co_return make_error("Exécution en root impossible : " + last_lines(out, 3));
  co_return out;
}

asio::awaitable<Status> check_sudo_password(SshConnection& conn, SecretString password) {
  if (!usable_password(password)) co_return make_error(std::string(kSudoPasswordUnusableText));
  SecretString input(password.view());
  input.append("\n");
  // env: whatever the login shell, sudo speaks English, whose refusals are matched below.
  auto r = co_await exec_with_stdin(conn, "env LC_ALL=C sudo -S -p '' -k true", input.view(),
                                    std::chrono::seconds(60));
  if (!r) co_return r.error();
  if (r->exit_status && *r->exit_status == 0) co_return Status{};
  if (sudo_wants_terminal(r->output)) co_return make_error(std::string(kSudoRequiresTtyText));
  co_return make_error(std::string(kSudoRefusedText));
}

std::optional<RootAccess> root_access_from_mode(SudoMode mode, const std::optional<SecretString>& password) {
  switch (mode) {
    case SudoMode::root:
      return RootAccess(RootLogin{});
    case SudoMode::sudo:
      return RootAccess(SudoWithoutPassword{});
    case SudoMode::sudo_password:
      if (password) return RootAccess(SudoWithPassword{*password});
      return std::nullopt;
    case SudoMode::no_root:
      break;
  }
  return std::nullopt;
}

void emit_agent_progress(Channel* events, std::string_view step, std::string_view state,
                         std::optional<std::string_view> detail) {
  if (!events) return;
  nlohmann::json m = {{"step", std::string(step)}, {"state", std::string(state)}};
  if (detail) m["detail"] = std::string(*detail);
  try {
    (void)events->push(m.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  } catch (...) {
    // The work goes on without its progress line.
  }
}

Error fail_step(Channel* events, std::string_view step, std::string message) {
  emit_agent_progress(events, step, "error", message);
  return make_error(std::move(message));
}

Error fail_check(Channel* events, std::string message) { return fail_step(events, "check", std::move(message)); }

Error fail_update_step(Channel* events, std::string_view step, std::string message) {
  return fail_step(events, step, std::move(message));
}

}  // namespace hz
