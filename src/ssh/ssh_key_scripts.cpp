#include "ssh/ssh_key_scripts.hpp"

#include <libssh/libssh.h>

#include "common/text.hpp"
#include "ssh/ssh_connection.hpp"

namespace hz {

std::string deploy_key_script(std::string_view key_line) {
  std::string s;
  s += "key=$(cat <<'HALVEX_KEY_EOF'\n";
  s += key_line;
  s += "\nHALVEX_KEY_EOF\n"
       ")\n"
       "body=$(printf '%s' \"$key\" | cut -d ' ' -f 1,2)\n"
       "d=\"$HOME/.ssh\"\n"
       "f=\"$d/authorized_keys\"\n"
       "umask 077\n"
       "mkdir -p \"$d\" && touch \"$f\" || { echo HALVEX_ERR_WRITE; exit 3; }\n"
       "chmod 700 \"$d\" 2>/dev/null\n"
       "chmod 600 \"$f\" 2>/dev/null\n"
       // A commented-out copy is one the administrator disabled: it does not count as present.
       "if grep -v '^[[:space:]]*#' \"$f\" | grep -qF -- \"$body\"; then echo HALVEX_PRESENT; exit 0; fi\n"
       "if [ -s \"$f\" ] && [ -n \"$(tail -c 1 \"$f\")\" ]; then echo >> \"$f\"; fi\n"
       "printf '%s\\n' \"$key\" >> \"$f\" && echo HALVEX_ADDED\n";
  return s;
}

std::string list_keys_script() {
  return "echo HALVEX_BEGIN\n"
         "cat \"$HOME/.ssh/authorized_keys\" 2>/dev/null\n"
         "echo\n"
         "echo HALVEX_END\n";
}

std::string remove_key_script(std::string_view body) {
  std::string s = "body='";
  s += body;
  s += "'\n"
       "f=\"$HOME/.ssh/authorized_keys\"\n"
       "if [ ! -f \"$f\" ] || ! grep -qF -- \"$body\" \"$f\"; then echo HALVEX_ABSENT; exit 0; fi\n"
       "t=\"$f.halvex.$$\"\n"
       "grep -vF -- \"$body\" \"$f\" > \"$t\"\n"
       "s=$?\n"
       // A redirection that fails also ends with 1 under bash: only a copy that exists counts,
       // and 1 (no line selected) only with an empty copy.
       "if [ -f \"$t\" ] && { [ \"$s\" -eq 0 ] || { [ \"$s\" -eq 1 ] && [ ! -s \"$t\" ]; }; }; then\n"
       // cat keeps the file's inode, owner and mode; should it fail, the copy stays as the only
       // complete one.
       "  cat \"$t\" > \"$f\" || { echo HALVEX_ERR_WRITE; exit 1; }\n"
       "  rm -f \"$t\"\n"
       "  echo HALVEX_REMOVED\n"
       "  exit 0\n"
       "fi\n"
       "rm -f \"$t\"\n"
       // A marker, so that the failure is told apart from a server without a POSIX shell.
       "echo HALVEX_ERR_WRITE\n"
       "exit 1\n";
  return s;
}

namespace {

std::string library_error(SshConnection& conn) {
  const char* e = conn.session() ? ssh_get_error(conn.session()) : nullptr;
  return e && *e ? e : "erreur inconnue";
}

// Steps on an authenticated connection of our own: channel, exec "sh", the script, its output.
asio::awaitable<Result<std::string>> run_on_connection(SshConnection& conn, const std::string& script) {
  SshChannelPtr channel = conn.new_channel();
  if (!channel) co_return make_error("Ouverture du canal impossible : " + library_error(conn));
  ssh_channel ch = channel.get();
  auto opened = co_await conn.drive([&] { return ssh_channel_open_session(ch); });
  if (!opened) co_return make_error("Ouverture du canal impossible : " + opened.message());
  if (*opened != SSH_OK) co_return make_error("Ouverture du canal impossible : " + library_error(conn));

  // Output that comes before the answer to the request waits in the channel's buffer.
  auto exec = co_await conn.drive([&] { return ssh_channel_request_exec(ch, "sh"); });
  if (!exec) co_return make_error("Exécution refusée par le serveur : " + exec.message());
  if (*exec != SSH_OK) {
    // libssh answers an error, the connection still up, when the server replied with a failure.
    if (conn.connected()) co_return make_error("Le serveur n'accepte pas l'exécution de commandes (équipement réseau ?)");
    co_return make_error("Exécution refusée par le serveur : " + library_error(conn));
  }

  std::size_t off = 0;
  while (off < script.size()) {
    const int n = ssh_channel_write(ch, script.data() + off, static_cast<std::uint32_t>(script.size() - off));
    if (n < 0) {
      // The server ended the command before taking the whole script (a forced command, no shell):
      // what it printed is read below, and without our marker that is the no-shell text.
      if (conn.connected()) break;
      co_return make_error("Envoi du script impossible : " + library_error(conn));
    }
    off += static_cast<std::size_t>(n);
    if (n == 0 || conn.output_pending()) {
      auto st = co_await conn.wait_io();
      if (!st) co_return make_error("Envoi du script impossible : " + st.message());
    }
  }
  (void)ssh_channel_send_eof(ch);

  std::string out;
  char buf[16384];
  for (;;) {
    bool got = false;
    for (int is_stderr = 0; is_stderr < 2; ++is_stderr) {
      for (;;) {
        const int n = ssh_channel_read_nonblocking(ch, buf, sizeof buf, is_stderr);
        if (n <= 0) break;
        got = true;
        if (is_stderr) continue;  // read only so that the window keeps opening
        out.append(buf, static_cast<std::size_t>(n));
        if (out.size() > kKeyScriptOutputCap) co_return make_error(std::string(kNoPosixShellText));
      }
    }
    if (got) continue;
    if (!conn.connected() || ssh_channel_is_closed(ch) || ssh_channel_is_eof(ch)) break;
    if (conn.output_pending()) conn.flush();
    auto st = co_await conn.wait_io();
    if (!st) break;  // the message stream ended
  }
  std::string text = utf8_lossy(out);
  if (text.find(kKeyMarkerPrefix) == std::string::npos) co_return make_error(std::string(kNoPosixShellText));
  co_return text;
}

asio::awaitable<Result<std::string>> connect_and_run(Runtime& runtime, KnownHostKeys& known, const SshTarget& target,
                                                     const std::string& script) {
  SshClientHandler handler(known);
  auto conn = co_await connect_ssh_target(target, handler, nullptr, runtime.resolver());
  if (!conn) co_return conn.error();
  auto out = co_await run_on_connection(**conn, script);
  (*conn)->disconnect();
  co_return out;
}

// On the connection's strand. When the deadline wins, the connection goes with the abandoned
// attempt's frame.
asio::awaitable<Result<std::string>> run_on_strand(Runtime& runtime, KnownHostKeys& known, SshTarget target,
                                                   std::string script) {
  auto r = co_await with_deadline(connect_and_run(runtime, known, target, script),
                                  std::chrono::steady_clock::duration(kKeyScriptTimeout));
  if (!r) co_return make_error(std::string(kKeyScriptTimeoutText));
  co_return std::move(*r);
}

}  // namespace

asio::awaitable<Result<std::string>> run_key_script(Runtime& runtime, KnownHostKeys& known, const SshTarget& target,
                                                    std::string script) {
  auto strand = asio::make_strand(runtime.io());
  co_return co_await asio::co_spawn(strand, run_on_strand(runtime, known, target, std::move(script)),
                                    asio::use_awaitable);
}

}  // namespace hz
