// g++ 12 pairs asio's sized frame delete with the wrong allocation function in coroutines and
// warns under the sanitizers; asio allocates and frees the frames itself.
#if defined(__GNUC__) && !defined(__clang__) && __GNUC__ == 12
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
#include "agent_server_fake.hpp"

#include <sstream>

#include "common/encoding.hpp"
#include "common/random.hpp"
#include "support/files.hpp"

namespace hz::test {

// Only the tail of the script depends on the mode; the install itself is the same for each. A mode
// without a tail of its own, such as "silent", installs, prints the last line and exits 0 without
// calling back. online_url lands between single quotes in the shell text, so it must not contain
// one.
std::string stub_installer_text(const std::string& mode, const std::string& online_url) {
  std::string s =
      "#!/bin/sh\n"
      "if [ \"$1\" = --uninstall ]; then\n"
      "  systemctl disable --now halvex-ombix-agent\n"
      "  rm -rf /etc/halvex-ombix-agent /etc/systemd/system/halvex-ombix-agent.service\n"
      "  echo 'agent retiré'\n"
      "  exit 0\n"
      "fi\n"
      // Run again without a token (an update), it keeps the token of the agent in place.
      "if [ -z \"$1\" ] && [ -s /etc/halvex-ombix-agent/token ]; then HALVEX_OMBIX_TOKEN=$(cat /etc/halvex-ombix-agent/token)\n"
      "else [ -n \"$HALVEX_OMBIX_TOKEN\" ] && [ \"$1\" = \"$HALVEX_OMBIX_TOKEN\" ] || { echo 'jeton absent'; exit 2; }; fi\n"
      "mkdir -p /etc/halvex-ombix-agent\n"
      "( umask 077; printf '%s\\n' \"$HALVEX_OMBIX_TOKEN\" > /etc/halvex-ombix-agent/token )\n"
      // Whoever else runs now must not see the token in a command line.
      "cat /proc/[0-9]*/cmdline 2>/dev/null | tr '\\000' '\\n' | grep -qFf /etc/halvex-ombix-agent/token && "
      "echo exposed > /etc/halvex-ombix-agent/exposed\n"
      "printf '[Service]\\nExecStart=/usr/bin/halvex-ombix-agent\\n' > "
      "/etc/systemd/system/halvex-ombix-agent.service\n"
      "systemctl enable --now halvex-ombix-agent\n";
  // Added after the service is enabled, so a failed run still leaves the token and the unit in
  // place, and the closing success line is not reached.
  if (mode == "fails") s += "echo 'étape 1'\necho 'erreur : paquet introuvable'\nexit 1\n";
  // The token reaches curl on its standard input, which keeps it out of curl's command line.
  if (mode == "ok")
    s += "printf '%s' \"$HALVEX_OMBIX_TOKEN\" | curl -fsS --data-binary @- '" + online_url + "' >/dev/null\n";
  s += "echo 'agent installé'\n";
  return s;
}

namespace {

// Serves one request per connection. The socket and the answer function are taken by value, so
// they live in the coroutine's frame after the accept handler that started it has returned.
asio::awaitable<void> one_request(asio::ip::tcp::socket sock, AgentServerFake* self,
                                  std::function<std::string(const std::string&, const std::string&, const std::string&,
                                                            int&)>
                                      answer) {
  std::string buf;
  try {
    for (;;) {
      char chunk[4096];
      // A read may deliver only part of the headers, so the bytes pile up in buf until the blank
      // line shows. A peer that closes early makes the read throw, which ends the coroutine
      // without a reply.
      const std::size_t n = co_await sock.async_read_some(asio::buffer(chunk), asio::use_awaitable);
      buf.append(chunk, n);
      const auto end = buf.find("\r\n\r\n");
      if (end == std::string::npos) continue;
      std::size_t length = 0;
      std::istringstream head(buf.substr(0, end));
      std::string method, target, line;
      head >> method >> target;
      // Drops the rest of the request line, so that the loop below starts at the first header.
      std::getline(head, line);
      while (std::getline(head, line)) {
        std::string lower;
        for (char c : line) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        // The name is compared in lower case, as header names ignore case. It takes 15 characters
        // with its colon: "Content-Length: 64" leaves " 64", and stoul skips the space and stops
        // at the carriage return.
        if (lower.starts_with("content-length:")) length = std::stoul(line.substr(15));
      }
      // Part of the body may have come with the headers. The 4 counts the blank line's bytes, so a
      // 64-byte token is complete at end + 68 bytes.
      while (buf.size() < end + 4 + length) {
        const std::size_t m = co_await sock.async_read_some(asio::buffer(chunk), asio::use_awaitable);
        buf.append(chunk, m);
      }
      int status = 200;
      const std::string body = answer(method, target, buf.substr(end + 4, length), status);
      const std::string reply = "HTTP/1.1 " + std::to_string(status) + (status == 200 ? " OK" : " Not Found") +
                                "\r\nContent-Length: " + std::to_string(body.size()) +
                                "\r\nConnection: close\r\n\r\n" + body;
      co_await asio::async_write(sock, asio::buffer(reply), asio::use_awaitable);
      break;
    }
  } catch (...) {
  }
  (void)self;
}

}  // namespace

// Binds to port 0, for which the system picks a free port, and reads the real one back for the
// URLs handed out later.
AgentServerFake::AgentServerFake(HostStubs& host) : host_(host) {
  asio::ip::tcp::endpoint ep(asio::ip::make_address("127.0.0.1"), 0);
  acceptor_.open(ep.protocol());
  acceptor_.bind(ep);
  acceptor_.listen();
  port_ = acceptor_.local_endpoint().port();
  // The first accept must be pending before the thread starts: run() returns at once when the
  // context has no work.
  serve();
  thread_ = std::thread([this] { io_.run(); });
}

AgentServerFake::~AgentServerFake() {
  // The handlers use this object's members, so the loop is stopped and its thread joined before
  // any member is destroyed.
  io_.stop();
  if (thread_.joinable()) thread_.join();
}

void AgentServerFake::serve() {
  acceptor_.async_accept([this](std::error_code ec, asio::ip::tcp::socket sock) {
    if (ec) return;
    auto answer = [this](const std::string& m, const std::string& p, const std::string& b, int& st) {
      return this->answer(m, p, b, st);
    };
    asio::co_spawn(io_, one_request(std::move(sock), this, answer), asio::detached);
    // Arms the next accept. Without it the server would take a single connection.
    serve();
  });
}

// Runs on the server's thread while tests call the setters and getters from theirs, hence the
// lock. The caller presets status to 200, so only the 404 cases write it.
std::string AgentServerFake::answer(const std::string& method, const std::string& path, const std::string& body,
                                    int& status) {
  std::lock_guard l(m_);
  if (path == "/get") {
    log_.push_back("GET /get");
    if (installer_ == "missing") {
      status = 404;
      return "introuvable";
    }
    // The script is built at each download, so a change of mode applies from the next GET.
    return stub_installer_text(installer_, "http://127.0.0.1:" + std::to_string(port_) + "/online");
  }
  if (path == "/online" && method == "POST") {
    log_.push_back("POST /online " + body);
    // The whole body is the key, so it must equal the token handed out at registration, with no
    // newline added.
    online_[body] = true;
    return "{}";
  }
  status = 404;
  return "";
}

void AgentServerFake::set_installer(std::string mode) {
  std::lock_guard l(m_);
  installer_ = std::move(mode);
}

std::vector<std::string> AgentServerFake::log() const {
  std::lock_guard l(m_);
  return log_;
}

std::vector<std::string> AgentServerFake::tokens() const {
  std::lock_guard l(m_);
  return tokens_;
}

// Both functions keep a pointer to this object, which must outlive the port. Neither suspends
// while it holds the lock, so the mutex is released on the thread that took it.
AgentServerPort AgentServerFake::port_onto() {
  AgentServerPort p;
  p.register_machine = [this](std::string connection_id, std::string name,
                              std::optional<std::string> role) -> asio::awaitable<Result<DeployRegistration>> {
    (void)role;
    DeployRegistration r;
    {
      std::lock_guard l(m_);
      log_.push_back("POST /machines " + name);
      r.id = "m" + std::to_string(++next_);
      r.label = name;
      const std::string token = hex_encode(random_bytes(32));
      tokens_.push_back(token);
      token_of_[r.id] = token;
      r.reply = {{"machine", {{"id", r.id}}}, {"compose", compose_}};
      // Without a native offer the reply has no "install" entry at all, only the compose text.
      if (native_)
        r.reply["install"] = {{"url", "http://127.0.0.1:" + std::to_string(port_) + "/get"}, {"token", token}};
      (void)connection_id;
    }
    co_return r;
  };
  p.call = [this](std::string method, std::string path) -> asio::awaitable<Result<Json>> {
    std::lock_guard l(m_);
    log_.push_back(method + " " + path);
    // Expects a path that begins with "/machines/": "/machines/m1" gives "m1".
    const std::string id = path.substr(std::string("/machines/").size());
    // Other methods, such as DELETE, are logged and answered with null; the registration stays
    // known.
    if (method != "GET") co_return Json(nullptr);
    const bool docker_up = read_file(host_.state() / "running").find("halvex-ombix-agent") != std::string::npos;
    // The count on the id comes first, so that looking up an unknown machine does not insert an
    // empty token for it.
    const bool native_up = token_of_.count(id) && online_.count(token_of_[id]);
    Json reply = {{"status", docker_up || native_up ? "online" : "pending"}};
    if (docker_up || native_up) reply["hostname"] = "hote-test";
    co_return reply;
  };
  return p;
}

}  // namespace hz::test
