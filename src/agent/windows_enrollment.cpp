/*
 * Registers a machine and turns the reply into a PowerShell command that fetches and runs the
 * installer. The command is assembled only after the URL and token have passed strict character
 * checks, since both are pasted into script text. When no command can be made, the registration
 * just created is deleted and the caller gets the error of the command step.
 */
#include "agent/windows_enrollment.hpp"

#include <string_view>

#include "agent/ombix_client.hpp"
#include "agent/ombix_commands.hpp"

namespace hz {

namespace {

// A missing key, a non-string value and a non-object all read as empty text. Empty text fails both
// checks below, so callers need no separate handling.
std::string text_at(const Json& object, const char* key) {
  if (!object.is_object()) return {};
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return {};
  return it->get<std::string>();
}

// The URL ends up between single quotes in the command. A quote, blank, "$" or ";" is outside the
// accepted characters, so the text cannot close the string. "?" and "#" are refused too, which
// rules out a query or fragment.
bool valid_installer_url(std::string_view url) {
  if (!url.starts_with("https://") && !url.starts_with("http://")) return false;
  if (!url.ends_with("/get/windows") || url.size() > 300) return false;
  for (unsigned char c : url) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!plain && std::string_view("-._~:/%").find(static_cast<char>(c)) == std::string_view::npos) return false;
  }
  return true;
}

// The token stands unquoted at the end of the command, so only lowercase hexadecimal digits pass;
// "A" is refused just like a blank.
bool valid_install_token(std::string_view token) {
  if (token.size() != 64) return false;
  for (char c : token)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

}  // namespace

Result<std::string> windows_install_command(const Json& reply) {
  // Stays null when "install" or "windows" is absent or null, which gives the "no Windows agent"
  // text. A "windows" of another wrong shape, such as a number, gets past this and fails on its
  // empty URL instead.
  const Json* windows = nullptr;
  if (reply.is_object()) {
    auto install = reply.find("install");
    if (install != reply.end() && install->is_object()) {
      auto w = install->find("windows");
      if (w != install->end() && !w->is_null()) windows = &*w;
    }
  }
  if (!windows) return make_error(kNoWindowsAgentText);
  const std::string url = text_at(*windows, "url");
  const std::string token = text_at(*windows, "token");
  if (!valid_installer_url(url) || !valid_install_token(token)) return make_error(kUnexpectedWindowsReplyText);
  return "[Net.ServicePointManager]::SecurityProtocol = 'Tls12'; & ([scriptblock]::Create((Invoke-RestMethod '" +
         url + "'))) -Token " + token;
}

asio::awaitable<Result<Json>> ombix_enroll_windows(SyncApp app, std::string connection_id, std::string name,
                                                   std::optional<std::string> role) {
  // app is copied here, not moved, because the withdrawal below may still need it.
  auto machine = co_await register_machine(app, std::move(connection_id), std::move(name), std::move(role));
  if (!machine) co_return machine.error();
  auto command = windows_install_command(machine->reply);
  if (!command) {
    // The id passed the machine-id rule of the registration, so it is safe in the path.
    auto withdrawn = co_await ombix_call(app, "DELETE", "/machines/" + machine->id);
    (void)withdrawn;
    // The caller learns why the command failed, even if the withdrawal failed as well.
    co_return command.error();
  }
  co_return Json{{"machineId", machine->id}, {"command", std::move(*command)}};
}

}  // namespace hz
