/*
 * Builds the shell text an agent update runs on the remote machine and turns what it prints back
 * into values. The scripts report through HALVEX_ marker lines, which the readers pick out of the
 * other output. Detection fills an UpdateDetection; where Docker needs root, a second script's
 * output replaces its Docker fields. Compose paths must pass parse_compose_files before
 * compose_update_script joins them into a command. After the update, machine_back_since compares
 * the machine's report with a start time in milliseconds.
 */
#include "agent/agent_update_scripts.hpp"

#include <algorithm>
#include <chrono>

namespace hz {

namespace {

// Matches anywhere, even inside a longer line, so a marker read this way must not be part of
// another one, as HALVEX_SUDO is of HALVEX_SUDO_PASSWORD.
bool contains(std::string_view output, std::string_view marker) {
  return output.find(marker) != std::string_view::npos;
}

// Which compose command works, as the deployment's check finds it; run where Docker is usable.
constexpr std::string_view kComposeProbe =
    "if docker compose version >/dev/null 2>&1 </dev/null; then echo HALVEX_COMPOSE_V2\n"
    "elif command -v docker-compose >/dev/null 2>&1; then echo HALVEX_COMPOSE_V1; fi\n";

constexpr std::string_view kFilesLine =
    "echo \"HALVEX_FILES=$(docker inspect halvex-ombix-agent --format '{{index .Config.Labels "
    "\"com.docker.compose.project.config_files\"}}')\"\n";

std::optional<std::string> compose_from(std::string_view output) {
  if (has_marker_line(output, "HALVEX_COMPOSE_V2")) return std::string("docker compose");
  if (has_marker_line(output, "HALVEX_COMPOSE_V1")) return std::string("docker-compose");
  return std::nullopt;
}

std::string_view trim(std::string_view s) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

// The path lands unquoted in a shell command, so the character set leaves out spaces, quotes, "$"
// and ";", which keeps it one word. "/srv/agent/compose.yml" passes; "/srv/../etc/a.yml" and
// "compose.yml" do not.
bool safe_compose_path(std::string_view p) {
  if (p.size() < 4 || p.front() != '/' || p.find("/../") != std::string_view::npos) return false;
  if (!p.ends_with(".yml") && !p.ends_with(".yaml")) return false;
  return std::all_of(p.begin(), p.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
           c == '/' || c == '-';
  });
}

}  // namespace

// "sudo -n" fails instead of prompting, which is how the password case is told apart. The commands
// read from /dev/null so that they cannot swallow the rest of a script fed through standard input.
// "grep -qx" compares the whole name: "halvex-ombix-agent-old" does not count.
std::string update_detect_script() {
  std::string s =
      "echo HALVEX_BEGIN\n"
      "if [ \"$(uname -s)\" != Linux ]; then echo HALVEX_NOT_LINUX; exit 0; fi\n"
      "if [ \"$(id -u)\" = 0 ]; then echo HALVEX_ROOT\n"
      "elif sudo -n true 2>/dev/null </dev/null; then echo HALVEX_SUDO\n"
      "elif command -v sudo >/dev/null 2>&1; then echo HALVEX_SUDO_PASSWORD\n"
      "else echo HALVEX_NO_ROOT; fi\n"
      "if [ -f /etc/systemd/system/halvex-ombix-agent.service ]; then echo HALVEX_KIND_NATIVE; fi\n"
      "if command -v docker >/dev/null 2>&1; then\n"
      "  if docker ps -a --format '{{.Names}}' >/dev/null 2>&1 </dev/null; then\n"
      "    echo HALVEX_DOCKER_DIRECT\n"
      "    if docker ps -a --format '{{.Names}}' </dev/null | grep -qx halvex-ombix-agent; then\n"
      "      echo HALVEX_KIND_DOCKER\n      ";
  s += kFilesLine;
  s += "    fi\n";
  s += kComposeProbe;
  s +=
      "  else echo HALVEX_DOCKER_NEEDS_ROOT; fi\n"
      "fi\n"
      "echo HALVEX_END\n";
  return s;
}

std::string update_docker_root_script() {
  std::string s =
      "echo HALVEX_BEGIN\n"
      "if docker ps -a --format '{{.Names}}' </dev/null | grep -qx halvex-ombix-agent; then\n"
      "  echo HALVEX_KIND_DOCKER\n  ";
  s += kFilesLine;
  s += "fi\n";
  s += kComposeProbe;
  s += "echo HALVEX_END\n";
  return s;
}

// The script's Docker branches exclude each other: with docker_needs_root set, docker and compose
// stay empty until the root run fills them.
UpdateDetection read_update_detection(std::string_view output) {
  UpdateDetection d;
  d.not_linux = contains(output, "HALVEX_NOT_LINUX");
  d.sudo = sudo_mode_from_markers(output);
  d.native = contains(output, "HALVEX_KIND_NATIVE");
  d.docker_needs_root = contains(output, "HALVEX_DOCKER_NEEDS_ROOT");
  d.docker = contains(output, "HALVEX_KIND_DOCKER");
  d.compose = compose_from(output);
  return d;
}

// Overwrites both fields even when the root run found nothing; sudo, native and docker_needs_root
// keep the account's answers.
void read_docker_root_detection(UpdateDetection& d, std::string_view output) {
  d.docker = contains(output, "HALVEX_KIND_DOCKER");
  d.compose = compose_from(output);
}

// "HALVEX_FILES=/a/x.yml, /a/y.yaml" gives two paths. An empty label gives none, as does output
// without the key.
std::optional<std::vector<std::string>> parse_compose_files(std::string_view output) {
  constexpr std::string_view key = "HALVEX_FILES=";
  std::optional<std::string_view> rest;
  while (!output.empty()) {
    const auto end = output.find('\n');
    std::string_view line = output.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.starts_with(key)) {
      rest = line.substr(key.size());
      break;
    }
    if (end == std::string_view::npos) break;
    output.remove_prefix(end + 1);
  }
  if (!rest) return std::nullopt;
  std::vector<std::string> parts;
  std::string_view r = *rest;
  while (true) {
    const auto comma = r.find(',');
    const std::string_view part = trim(r.substr(0, comma));
    if (!part.empty()) {
      // One refused path rejects the whole list, because running compose with only some of its
      // files would apply a different project definition.
      if (!safe_compose_path(part)) return std::nullopt;
      parts.emplace_back(part);
    }
    if (comma == std::string_view::npos) break;
    r.remove_prefix(comma + 1);
  }
  if (parts.empty() || parts.size() > 4) return std::nullopt;
  return parts;
}

// Keeps the order of the paths, since compose lets a later -f file override an earlier one. A
// failed pull skips "up", and HALVEX_EXIT then carries the status of the pull.
std::string compose_update_script(std::string_view compose, const std::vector<std::string>& paths) {
  std::string files;
  for (const auto& p : paths) {
    if (!files.empty()) files += ' ';
    files += "-f " + p;
  }
  const std::string c(compose);
  return "echo HALVEX_BEGIN\n" + c + " " + files + " pull 2>&1 </dev/null && " + c + " " + files +
         " up -d 2>&1 </dev/null\necho HALVEX_EXIT=$?\n";
}

// "set -a" exports what agent.env defines, so the installer started by "sh" inherits it. The
// status is saved in s before "rm" would replace it. The early ends exit 0 without HALVEX_EXIT, so
// their own marker is the only sign of the failure.
std::string native_update_script() {
  return "echo HALVEX_BEGIN\n"
         "if [ ! -r /etc/halvex-ombix-agent/agent.env ]; then echo HALVEX_NO_ENV; exit 0; fi\n"
         "set -a; . /etc/halvex-ombix-agent/agent.env; set +a\n"
         "case \"$SERVER_URL\" in http://*|https://*) ;; *) echo HALVEX_BAD_URL; exit 0 ;; esac\n"
         "t=$(mktemp 2>/dev/null) || { echo \"Fichier temporaire impossible sur le serveur\"; echo HALVEX_FETCH_FAILED; "
         "exit 0; }\n"
         "if command -v curl >/dev/null 2>&1; then curl -fsSL -o \"$t\" \"$SERVER_URL/get\" 2>&1 </dev/null\n"
         "else wget -q -O \"$t\" \"$SERVER_URL/get\" 2>&1 </dev/null; fi\n"
         "s=$?\n"
         "if [ \"$s\" != 0 ]; then rm -f \"$t\"; echo \"Téléchargement de l'installateur impossible (code $s)\"; "
         "echo HALVEX_FETCH_FAILED; exit 0; fi\n"
         "if [ ! -s \"$t\" ]; then rm -f \"$t\"; echo \"Installateur téléchargé vide\"; echo HALVEX_FETCH_FAILED; "
         "exit 0; fi\n"
         "sh \"$t\" 2>&1 </dev/null\n"
         "s=$?\n"
         "rm -f \"$t\"\n"
         "echo HALVEX_EXIT=$s\n";
}

std::uint64_t unix_now_ms() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  // A negative count cast to unsigned would become a huge start time that no lastSeen could pass.
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

bool machine_back_since(const Json& machine, std::uint64_t start) {
  if (!machine.is_object()) return false;
  auto status = machine.find("status");
  auto seen = machine.find("lastSeen");
  if (status == machine.end() || !status->is_string() || status->get<std::string>() != "online") return false;
  if (seen == machine.end()) return false;
  if (seen->is_number_unsigned()) return seen->get<std::uint64_t>() > start;
  // Reached for integers stored as signed; the sign is checked before the cast, or -1 would count
  // as later than any start.
  if (seen->is_number_integer()) return seen->get<std::int64_t>() >= 0 && static_cast<std::uint64_t>(seen->get<std::int64_t>()) > start;
  return false;
}

}  // namespace hz
