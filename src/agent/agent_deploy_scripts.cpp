/*
 * Builds the shell scripts that check a machine and install, start, log or remove the agent, and
 * turns what the checks print into typed results or French error texts. Nothing here runs a script
 * or keeps state: a function takes values and returns text, or takes output and returns a
 * decision. The scripts answer with HALVEX_ marker lines, so a check that refuses a machine still
 * exits with status 0. What a check finds (fetch tool, compose command, need of sudo) is then
 * passed to the builders of the later scripts.
 */
#include "agent/agent_deploy_scripts.hpp"

#include <algorithm>

namespace hz {

namespace {

bool has(std::string_view output, std::string_view marker) { return has_marker_line(output, marker); }

// With -n sudo fails instead of asking for a password that nobody could type. The trailing space
// is part of the result, so callers put the command straight after it.
std::string prefix(const ComposeCommand& c) { return c.sudo ? "sudo -n " : ""; }

// The double quotes belong to the value: the remote shell expands $HOME, and a home path with
// spaces stays one word.
constexpr std::string_view kAgentFolder = "\"$HOME/halvex-ombix-agent\"";
constexpr std::string_view kAgentExistsText =
    "Un agent Ombix est déjà présent sur cette machine (service ou conteneur). Rien n'a été modifié.";
constexpr std::string_view kNotLinuxText = "L'agent Ombix ne fonctionne que sur Linux.";

bool is_lower_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }
bool is_ascii_alnum(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// installer_script puts the URL between single quotes, and no accepted character can end them. A
// URL with a query string is refused, because the question mark is not in the set.
bool valid_install_url(std::string_view url) {
  if (!url.starts_with("https://") && !url.starts_with("http://")) return false;
  if (url.size() > 300) return false;
  return std::all_of(url.begin(), url.end(), [](char c) {
    return is_ascii_alnum(c) || std::string_view("-._~:/%").find(c) != std::string_view::npos;
  });
}

// Digits and the letters a to f need no escaping inside the single quotes of
// native_install_script.
bool valid_token(std::string_view token) {
  return token.size() == 64 && std::all_of(token.begin(), token.end(), is_lower_hex);
}

// The installer's run: $1 is its argument, set inside the subshell that reads it, so that the
// token appears in no process's command line. Its output and errors reach ours.
std::string installer_script(FetchTool fetch, std::string_view url, std::string_view run) {
  // Both commands end with an opening quote, which is closed after the URL. With -f curl reports
  // an HTTP error as a failed status instead of saving the error page.
  const std::string get = fetch == FetchTool::curl ? "curl -fsSL -o \"$t\" '" : "wget -q -O \"$t\" '";
  std::string s;
  s += "t=$(mktemp 2>/dev/null) || { echo \"Fichier temporaire impossible sur le serveur\"; echo HALVEX_FETCH_FAILED; "
       "exit 0; }\n";
  s += get;
  s += url;
  s += "' 2>&1 </dev/null\n";
  // The status is saved at once, because the next command, even the test, overwrites $?.
  s += "s=$?\n";
  s += "if [ \"$s\" != 0 ]; then rm -f \"$t\"; echo \"Téléchargement de l'installateur impossible (code $s)\"; "
       "echo HALVEX_FETCH_FAILED; exit 0; fi\n";
  // A download can succeed with an empty body. Sourcing an empty file returns 0 and would look
  // like a finished installation.
  s += "if [ ! -s \"$t\" ]; then rm -f \"$t\"; echo \"Installateur téléchargé vide\"; echo HALVEX_FETCH_FAILED; "
       "exit 0; fi\n";
  // The installer is sourced in a subshell, so an exit inside it ends only the subshell: the file
  // is still removed and HALVEX_EXIT is still printed. Its variables vanish there too.
  s += "( ";
  s += run;
  s += " . \"$t\" ) 2>&1 </dev/null\n";
  s += "s=$?\n";
  s += "rm -f \"$t\"\n";
  s += "echo HALVEX_EXIT=$s\n";
  return s;
}

}  // namespace

// A refusal prints its marker and exits before HALVEX_END, so that last line proves that the
// checks ran through. S holds the prefix for Docker: empty for root, "sudo -n", or ":" as the sign
// that a password is needed. An agent that is already there does not stop the script. grep -x
// compares whole lines, so a container named "halvex-ombix-agent-2" does not count.
std::string native_check_script() {
  return "echo HALVEX_BEGIN\n"
         "if [ \"$(uname -s 2>/dev/null)\" != Linux ]; then echo HALVEX_NOT_LINUX; exit 0; fi\n"
         "case \"$(uname -m 2>/dev/null)\" in\n"
         "  x86_64|amd64|aarch64|arm64) ;;\n"
         "  *) echo HALVEX_BAD_ARCH; exit 0 ;;\n"
         "esac\n"
         "if ! command -v systemctl >/dev/null 2>&1 || [ ! -d /run/systemd/system ]; then echo HALVEX_NO_SYSTEMD; exit 0; fi\n"
         "if [ \"$(id -u)\" = 0 ]; then S=; echo HALVEX_ROOT\n"
         "elif sudo -n true 2>/dev/null </dev/null; then S='sudo -n'; echo HALVEX_SUDO\n"
         "elif command -v sudo >/dev/null 2>&1; then S=:; echo HALVEX_SUDO_PASSWORD\n"
         "else echo HALVEX_NO_ROOT; exit 0; fi\n"
         "if command -v curl >/dev/null 2>&1; then echo HALVEX_CURL\n"
         "elif command -v wget >/dev/null 2>&1; then echo HALVEX_WGET\n"
         "else echo HALVEX_NO_FETCH; exit 0; fi\n"
         "if systemctl is-active --quiet halvex-ombix-agent 2>/dev/null </dev/null; then echo HALVEX_AGENT_EXISTS; fi\n"
         // Without passwordless sudo the container test is skipped.
         "if [ \"$S\" != : ] && command -v docker >/dev/null 2>&1 && "
         "$S docker ps --format '{{.Names}}' 2>/dev/null </dev/null | grep -qx halvex-ombix-agent; then "
         "echo HALVEX_AGENT_EXISTS; fi\n"
         "echo HALVEX_END\n";
}

// The refusals come first, and HALVEX_AGENT_EXISTS before the test for HALVEX_END, since the
// script prints both in that case. The user name goes only into an error text.
Result<NativeCheck> parse_native_check(std::string_view output, std::string_view user) {
  if (has(output, "HALVEX_NOT_LINUX")) return make_error(std::string(kNotLinuxText));
  if (has(output, "HALVEX_BAD_ARCH"))
    return make_error("Architecture non prise en charge par l'agent natif (amd64 ou arm64) : choisissez Docker.");
  if (has(output, "HALVEX_NO_SYSTEMD"))
    return make_error("systemd est absent de cette machine : l'agent natif en a besoin. Choisissez l'agent Docker.");
  if (has(output, "HALVEX_NO_ROOT"))
    return make_error("Le compte « " + std::string(user) +
                      " » n'est pas root et sudo n'est pas installé : l'installation de l'agent (service système) est "
                      "impossible avec ce compte.");
  if (has(output, "HALVEX_NO_FETCH"))
    return make_error("Ni curl ni wget ne sont installés : installez-en un (ex. apt install curl) puis relancez.");
  if (has(output, "HALVEX_AGENT_EXISTS")) return make_error(std::string(kAgentExistsText));
  // Without this test, output that was cut short would pass as the defaults, curl and root.
  if (!has(output, "HALVEX_END")) return make_error(std::string(kChecksIncompleteText));
  NativeCheck c;
  c.fetch = has(output, "HALVEX_WGET") && !has(output, "HALVEX_CURL") ? FetchTool::wget : FetchTool::curl;
  // The password case is tested first because HALVEX_SUDO is the beginning of its marker. Root is
  // what remains: the script has printed one of the three when it reaches its end.
  c.sudo = has(output, "HALVEX_SUDO_PASSWORD") ? SudoMode::sudo_password
           : has(output, "HALVEX_SUDO")        ? SudoMode::sudo
                                               : SudoMode::root;
  return c;
}

// Access is tried directly, then through sudo. If both fail, a missing socket means that the
// service is down; otherwise an account that has sudo could be added to the Docker group. The
// group markers leave the script without HALVEX_END. Containers are listed with -a, so a stopped
// agent counts as present.
std::string docker_check_script() {
  return "echo HALVEX_BEGIN\n"
         "if [ \"$(uname -s 2>/dev/null)\" != Linux ]; then echo HALVEX_NOT_LINUX; exit 0; fi\n"
         "if ! command -v docker >/dev/null 2>&1; then echo HALVEX_NO_DOCKER; exit 0; fi\n"
         "U=$(id -u)\n"
         "if docker info >/dev/null 2>&1 </dev/null; then S=; echo HALVEX_ACCESS_DIRECT\n"
         "elif [ \"$U\" != 0 ] && sudo -n docker info >/dev/null 2>&1 </dev/null; then S='sudo -n'; "
         "echo HALVEX_ACCESS_SUDO\n"
         "elif [ ! -S /var/run/docker.sock ]; then echo HALVEX_DOCKER_DOWN; exit 0\n"
         "elif [ \"$U\" != 0 ] && command -v sudo >/dev/null 2>&1; then\n"
         "  if sudo -n true >/dev/null 2>&1 </dev/null; then echo HALVEX_NEED_GROUP_NOPASS; "
         "else echo HALVEX_NEED_GROUP_PASS; fi\n"
         "  exit 0\n"
         "else echo HALVEX_NO_ACCESS; exit 0; fi\n"
         "if $S docker compose version >/dev/null 2>&1 </dev/null; then echo HALVEX_COMPOSE_V2\n"
         "elif command -v docker-compose >/dev/null 2>&1; then echo HALVEX_COMPOSE_V1\n"
         "else echo HALVEX_NO_COMPOSE; exit 0; fi\n"
         "if $S docker ps -a --format '{{.Names}}' </dev/null | grep -qx halvex-ombix-agent; then "
         "echo HALVEX_AGENT_EXISTS; fi\n"
         "echo HALVEX_END\n";
}

// Ask this before parse_docker_check, which does not know the group markers and would report
// incomplete checks.
GroupNeed need_group_from_markers(std::string_view output) {
  if (has(output, "HALVEX_NEED_GROUP_PASS")) return GroupNeed::with_password;
  if (has(output, "HALVEX_NEED_GROUP_NOPASS")) return GroupNeed::without_password;
  return GroupNeed::none;
}

Result<ComposeCommand> parse_docker_check(std::string_view output, std::string_view user) {
  const std::string u(user);
  if (has(output, "HALVEX_NOT_LINUX")) return make_error(std::string(kNotLinuxText));
  // The distribution's own packages: no vendor script piped into a root shell.
  if (has(output, "HALVEX_NO_DOCKER"))
    return make_error(
        "Docker n'est pas installé sur cette machine. Installez-le puis relancez le déploiement, par exemple : "
        "sudo apt install docker.io docker-compose (Debian, Ubuntu) ou sudo dnf install moby-engine docker-compose "
        "(Fedora)");
  if (has(output, "HALVEX_DOCKER_DOWN"))
    return make_error(
        "Le service Docker ne tourne pas sur cette machine (socket absent) : démarrez-le (systemctl start docker) puis "
        "relancez.");
  if (has(output, "HALVEX_NO_ACCESS"))
    return make_error("Le compte « " + u +
                      " » ne peut pas utiliser Docker. Il faut que le service Docker soit démarré ET que le compte soit "
                      "root, membre du groupe docker (sudo usermod -aG docker " +
                      u + ", puis se reconnecter) ou autorisé à sudo sans mot de passe.");
  if (has(output, "HALVEX_NO_COMPOSE"))
    return make_error("Docker Compose est absent : installez le paquet docker-compose-plugin puis relancez.");
  if (has(output, "HALVEX_AGENT_EXISTS"))
    return make_error(
        "Un agent Ombix est déjà présent sur cette machine (conteneur « halvex-ombix-agent »). Rien n'a été modifié.");
  if (!has(output, "HALVEX_END")) return make_error(std::string(kChecksIncompleteText));
  ComposeCommand c;
  // The older docker-compose is chosen only when its marker stands alone.
  c.command = has(output, "HALVEX_COMPOSE_V1") && !has(output, "HALVEX_COMPOSE_V2") ? "docker-compose" : "docker compose";
  // Later scripts must reach Docker the same way as the check did, so the need of sudo travels
  // with the command.
  c.sudo = has(output, "HALVEX_ACCESS_SUDO");
  return c;
}

std::optional<std::string> valid_unix_user_name(std::string_view name) {
  if (name.empty() || name.size() > 32) return std::nullopt;
  const char first = name.front();
  // A first character of "-" would make usermod read the name as an option. "_web-1" passes,
  // "1web" and "Web" do not.
  if (!((first >= 'a' && first <= 'z') || first == '_')) return std::nullopt;
  for (char c : name)
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '.' || c == '-')) return std::nullopt;
  return std::string(name);
}

// The name stands unquoted in the command and relies on the validator. The script has no sudo of
// its own although usermod needs root, so it must run in a root shell.
std::optional<std::string> docker_group_script(std::string_view user) {
  auto name = valid_unix_user_name(user);
  if (!name) return std::nullopt;
  return "usermod -aG docker " + *name + " 2>&1 </dev/null\necho HALVEX_EXIT=$?\n";
}

Result<std::string> compose_write_script(std::string_view compose) {
  // A shell cannot carry a NUL through a here-document, so the file would differ from the text.
  if (compose.find('\0') != std::string_view::npos) return make_error(std::string(kComposeUnexpectedText));
  std::string_view rest = compose;
  while (!rest.empty()) {
    const auto nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    rest = nl == std::string_view::npos ? std::string_view{} : rest.substr(nl + 1);
    const auto a = line.find_first_not_of(" \t\r\f\v");
    // Stricter than the shell, which ends the here-document only at an exact line: an end line
    // with blanks or a carriage return around it is refused too.
    if (a != std::string_view::npos && line.substr(a, line.find_last_not_of(" \t\r\f\v") - a + 1) == kComposeEndLine)
      return make_error(std::string(kComposeUnexpectedText));
  }
  // A here-document always ends with a line feed: a text without a final one is cut back to its
  // own length with dd, so the file holds the text byte for byte.
  const bool cut = !compose.empty() && compose.back() != '\n';
  const std::string file = "\"$HOME/halvex-ombix-agent/compose.yml\"";
  std::string s;
  // New files are closed to other users from their creation; the chmod at the end also covers a
  // compose.yml that existed before with wider rights.
  s += "umask 077\n";
  s += "mkdir -p ";
  s += kAgentFolder;
  s += " && chmod 700 ";
  s += kAgentFolder;
  s += " || { echo HALVEX_ERR_WRITE; exit 3; }\n";
  // The quotes around the end word stop the shell from expanding dollar signs and backquotes in
  // the text.
  s += "cat > " + (cut ? std::string("\"$HOME/halvex-ombix-agent/compose.yml.part\"") : file) + " <<'";
  s += kComposeEndLine;
  s += "'\n";
  s += compose;
  if (cut) s += '\n';
  s += kComposeEndLine;
  s += "\n";
  // $? is the status of cat here, so no command may come between the here-document and this test.
  s += "[ $? = 0 ] || { echo HALVEX_ERR_WRITE; exit 3; }\n";
  // Example: "a: 1" has 4 bytes, the here-document writes 5, and dd copies one block of 4. An
  // empty text is never cut, so the block size is at least 1.
  if (cut) {
    s += "dd if=\"$HOME/halvex-ombix-agent/compose.yml.part\" of=" + file + " bs=" + std::to_string(compose.size()) +
         " count=1 2>/dev/null </dev/null || { echo HALVEX_ERR_WRITE; exit 3; }\n";
    s += "rm -f \"$HOME/halvex-ombix-agent/compose.yml.part\"\n";
  }
  s += "chmod 600 " + file + " && echo HALVEX_WRITTEN\n";
  return s;
}

// Compose finds compose.yml in the current folder and by default names the project after it, so
// docker_uninstall_script has to enter the same folder.
std::string docker_start_script(const ComposeCommand& compose) {
  std::string s = "cd ";
  s += kAgentFolder;
  s += " || { echo HALVEX_ERR_DIR; exit 3; }\n";
  s += prefix(compose) + compose.command + " up -d 2>&1 </dev/null\n";
  s += "echo HALVEX_EXIT=$?\n";
  return s;
}

std::string docker_uninstall_script(const ComposeCommand& compose) {
  std::string s = "d=";
  s += kAgentFolder;
  s += "\nok=1\n";
  // A missing folder skips "down" and still counts as clean. A failed "down" clears ok but does
  // not stop the removal. The shell leaves the folder before it is deleted.
  s += "if cd \"$d\" 2>/dev/null; then " + prefix(compose) + compose.command +
       " down 2>&1 </dev/null || ok=0; cd /; fi\n";
  s += "rm -rf \"$d\" 2>&1 || ok=0\n";
  s += "if [ -e \"$d\" ]; then ok=0; fi\n";
  s += "if [ \"$ok\" = 1 ]; then echo HALVEX_CLEANED; fi\n";
  // Printed in both cases, so a failed clean-up differs from output that was cut short.
  s += "echo HALVEX_END\n";
  return s;
}

std::string docker_logs_script(bool sudo) {
  std::string s = "echo HALVEX_BEGIN\n";
  if (sudo) s += "sudo -n ";
  s += "docker logs --tail 15 halvex-ombix-agent 2>&1 </dev/null\n";
  s += "echo HALVEX_END\n";
  return s;
}

// A missing or wrongly typed member stays empty, and an empty text fails its validator, so each
// bad shape ends in the same error.
Result<NativeInstallInfo> parse_native_install_info(const nlohmann::json& install) {
  NativeInstallInfo info;
  if (install.is_object()) {
    if (auto u = install.find("url"); u != install.end() && u->is_string()) info.url = u->get<std::string>();
    if (auto t = install.find("token"); t != install.end() && t->is_string()) info.token = t->get<std::string>();
  }
  if (!valid_install_url(info.url) || !valid_token(info.token))
    return make_error(std::string(kNativeInstallUnexpectedText));
  return info;
}

// The values are tested again because the struct can be filled without parse_native_install_info.
// The replacement script prints the marker of a failed download, so the refusal shows in the
// output.
std::string native_install_script(FetchTool fetch, const NativeInstallInfo& info) {
  if (!valid_install_url(info.url) || !valid_token(info.token)) return "echo HALVEX_FETCH_FAILED\n";
  const std::string run = "HALVEX_OMBIX_TOKEN='" + info.token + "'; export HALVEX_OMBIX_TOKEN; set -- '" +
                          info.token + "';";
  return installer_script(fetch, info.url, run);
}

// The token is not used for the removal, so it is not tested and may be empty.
std::string native_uninstall_script(FetchTool fetch, const NativeInstallInfo& info) {
  if (!valid_install_url(info.url)) return "echo HALVEX_FETCH_FAILED\n";
  return installer_script(fetch, info.url, "set -- --uninstall;");
}

// Without --no-pager journalctl could wait in a pager. The script adds no sudo, so the lines it
// can read depend on the account that runs it.
std::string native_logs_script() {
  return "echo HALVEX_BEGIN\n"
         "journalctl -u halvex-ombix-agent -n 15 --no-pager 2>&1 </dev/null\n"
         "echo HALVEX_END\n";
}

}  // namespace hz
