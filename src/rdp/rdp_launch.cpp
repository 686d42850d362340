/*
 * Builds the settings text for one stored RDP connection, writes it to a private file and starts
 * the external client on it. launch_session drives the steps in order: copy the connection, check
 * and format its fields, write the file, start the client, then leave the file's removal to a
 * detached thread. The file must be complete before the client starts, as its path is on the
 * command line. Failures up to the client's start come back as errors, and the answer describes
 * the session without its password.
 */
#include "rdp/rdp_launch.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "common/app_paths.hpp"
#include "common/encoding.hpp"
#include "common/random.hpp"
#include "common/secret.hpp"
#include "common/text.hpp"
#include "platform/process_spawn.hpp"

namespace hz {
namespace fs = std::filesystem;

namespace {

// The id becomes part of a file name, so a slash or a dot, which could lead to another folder,
// makes it unfit. An empty id is unfit too.
bool safe_file_id(const std::string& id) {
  if (id.empty()) return false;
  for (unsigned char c : id)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-')) return false;
  return true;
}

// Creates the file itself, never through a link, readable by the user only.
Status write_private_file(const fs::path& path, const std::string& content) {
  // A file left by an earlier launch of the same connection is replaced; unlink removes a link itself,
  // not its target.
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return Error{std::strerror(errno)};
  // O_EXCL makes the open fail if anything has taken the name since the unlink, and mode 0600
  // applies from creation, so the content is never readable by others. O_CLOEXEC keeps the
  // descriptor out of the client started later.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return Error{std::strerror(errno)};
  std::string_view rest(content);
  while (!rest.empty()) {
    ssize_t n = ::write(fd, rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // errno is saved first because close may overwrite it.
      int e = errno;
      ::close(fd);
      return Error{std::strerror(e)};
    }
    // A write may take only part of the data; the loop goes on with what is left.
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
  // Some file systems report a failed write only at close, so its result counts as well.
  if (::close(fd) != 0) return Error{std::strerror(errno)};
  return {};
}

// The separator goes between lines only: two lines give one CRLF, and the last line has none after
// it.
std::string join_crlf(const std::vector<std::string>& lines) {
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i) out += "\r\n";
    out += lines[i];
  }
  return out;
}

}  // namespace

std::string hex_lower(std::span<const std::uint8_t> bytes) { return hex_encode(bytes); }

std::string rdp_full_address(const std::string& host, std::uint32_t port) {
  // "::1" with port 3389 becomes "[::1]:3389"; a host that already starts with a bracket is left
  // as it is, and a name or IPv4 address has no colon.
  bool v6 = host.find(':') != std::string::npos && !host.starts_with("[");
  return (v6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

std::string rdp_file_name(const std::string& connection_id) {
  if (safe_file_id(connection_id)) return "halvex-" + connection_id + ".rdp";
  // Eight random bytes give 16 hex digits, so connections with unfit ids do not share a file name.
  return "halvex-" + hex_lower(random_bytes(8)) + ".rdp";
}

Result<std::vector<std::string>> rdp_file_lines(const Connection& c) {
  // These checks come before any line is built, as the values are then joined in unescaped.
  if (has_control_char(c.host)) return Error{"hôte refusé : il contient un caractère de contrôle"};
  if (has_control_char(c.username)) return Error{"nom d'utilisateur refusé : il contient un caractère de contrôle"};
  if (has_control_char(c.id)) return Error{"identifiant de connexion refusé : il contient un caractère de contrôle"};
  std::vector<std::string> lines;
  lines.push_back("full address:s:" + rdp_full_address(c.host, c.port));
  if (!c.username.empty()) lines.push_back("username:s:" + c.username);
  const auto& d = c.display;
  if (d.resolution == "fullscreen") {
    lines.push_back("screen mode id:i:2");
  } else {
    // 1600x900 holds for a resolution that matches no preset. Each custom side replaces its own
    // default alone: a custom width of 1400 without a height gives 1400x900.
    std::uint32_t w = 1600, h = 900;
    if (d.resolution == "1280x720") w = 1280, h = 720;
    else if (d.resolution == "1920x1080") w = 1920, h = 1080;
    else {
      if (d.custom_width) w = *d.custom_width;
      if (d.custom_height) h = *d.custom_height;
    }
    lines.push_back("screen mode id:i:1");
    lines.push_back("desktopwidth:i:" + std::to_string(w));
    lines.push_back("desktopheight:i:" + std::to_string(h));
  }
  lines.push_back("session bpp:i:" + std::to_string(static_cast<unsigned>(d.color_depth)));
  lines.push_back(std::string("redirectclipboard:i:") + (c.redirections.clipboard ? "1" : "0"));
  lines.push_back(std::string("redirectprinters:i:") + (c.redirections.printers ? "1" : "0"));
  lines.push_back(std::string("drivestoredirect:s:") + (c.redirections.drives ? "*" : ""));
  lines.push_back("authentication level:i:2");
  lines.push_back("prompt for credentials:i:0");
  lines.push_back("compression:i:1");
  lines.push_back("networkautodetect:i:1");
  return lines;
}

// Blocks for the whole delay, so it belongs on a thread of its own. Both arguments are taken by
// value because the launch has usually returned before the wait ends.
void launch_cleanup(fs::path file, std::chrono::milliseconds delay) {
  std::this_thread::sleep_for(delay);
  std::error_code ec;
  // The error_code overload does not throw; an exception leaving a detached thread would end the
  // program.
  fs::remove(file, ec);
}

Result<nlohmann::json> launch_session(AppState& state, const std::string& connection_id,
                                      const RdpLaunchOptions& options) {
  // The callback returns a copy of the connection, so the slower file and process work happens
  // after the vault access has ended.
  auto found = with_open_connection(state, connection_id,
                                    [](const Connection& c, const UnlockedVault&) -> Result<Connection> { return c; });
  if (!found) return found.error();
  const Connection& c = *found;
  if (c.protocol != ConnectionProtocol::Rdp) return Error{std::string(kNotRdpText)};

  auto lines = rdp_file_lines(c);
  if (!lines) return lines.error();

  // A folder given in the options is used as it is; only an empty one asks for the runtime folder,
  // which can fail.
  Result<fs::path> folder = options.folder.empty() ? runtime_dir() : Result<fs::path>(options.folder);
  if (!folder) return Error{"écriture du fichier .rdp impossible : " + folder.message()};
  fs::path file = *folder / rdp_file_name(c.id);
  if (Status w = write_private_file(file, join_crlf(*lines)); !w)
    return Error{"écriture du fichier .rdp impossible : " + w.message()};

  // The password goes to the client's standard input only: never on its command line (every user
  // can read that) and never in the file.
  const bool hand_over = !c.username.empty() && !c.password.empty();
  // The client cannot ask the user about an unknown server certificate (it has no terminal):
  // accept it the first time and refuse a changed one afterwards.
  std::vector<std::string> argv = {options.client, file.string(), "/cert:tofu"};
  Status started;
  // Without both a user name and a password nothing is written to the client's input, and it
  // starts with the plain argument list.
  if (hand_over) {
    argv.push_back("/from-stdin:force");
    SecretString input(c.password.view());
    // The newline ends the password, as the client reads it as a line.
    input.append("\n");
    started = spawn_detached_with_input(argv, input, options.password_deadline);
  } else {
    started = spawn_detached(argv);
  }
  if (!started) return Error{"lancement de xfreerdp impossible : " + started.message()};

  try {
    std::thread(launch_cleanup, file, options.cleanup_delay).detach();
  } catch (const std::system_error&) {
    // The client is already running: the launch has succeeded, the file just stays behind.
  }

  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
  nlohmann::json out = nlohmann::json::object();
  // The random part keeps two launches within the same millisecond apart.
  out["id"] = "s-" + std::to_string(ms) + "-" + hex_lower(random_bytes(8));
  out["connectionId"] = c.id;
  out["title"] = c.name.empty() ? c.host : c.name;
  out["protocol"] = "rdp";
  out["host"] = c.host;
  out["port"] = c.port;
  if (!c.username.empty()) out["username"] = c.username;
  // These are the same lines as in the file, so the caller sees the exact settings used.
  out["rdpParams"] = *lines;
  return out;
}

}  // namespace hz
