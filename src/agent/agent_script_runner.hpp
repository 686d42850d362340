#pragma once
// The transport of the agent scripts: one script (or one command with data on its standard input)
// on a new session channel of an authenticated connection that the caller owns, as the login user
// or as root. Standard output and standard error are kept in arrival order, capped (head and tail,
// where the markers are), under the caller's deadline. Run every call on conn.executor(), one at
// a time; the connection is never opened or closed here.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <asio.hpp>

#include "common/channel.hpp"
#include "common/result.hpp"
#include "agent/agent_markers.hpp"
#include "common/secret.hpp"
#include "ssh/ssh_connection.hpp"

namespace hz {

// Output beyond head + tail is dropped from the middle, at line boundaries.
inline constexpr std::size_t kAgentOutputHead = 256 * 1024;
inline constexpr std::size_t kAgentOutputTail = 256 * 1024;

inline constexpr std::string_view kAgentScriptTimeoutText = "Le serveur ne répond pas (délai dépassé)";
inline constexpr std::string_view kAgentNoPosixShellText =
    "Le serveur n'a pas pu exécuter le script (pas de shell POSIX : serveur Windows ou équipement réseau ?)";
inline constexpr std::string_view kSudoRequiresTtyText =
    "sudo exige un terminal sur cette machine (option requiretty) : installation impossible à distance.";
inline constexpr std::string_view kSudoRefusedText =
    "Mot de passe refusé par sudo (ou compte non autorisé à utiliser sudo).";
// A line feed would end the password early and hand the rest to the root shell as a command.
inline constexpr std::string_view kSudoPasswordUnusableText =
    "Mot de passe sudo inutilisable (il contient un retour à la ligne).";

// How a script reaches root.
struct RootLogin {};
struct SudoWithoutPassword {};
struct SudoWithPassword {
  SecretString password;
};
using RootAccess = std::variant<RootLogin, SudoWithoutPassword, SudoWithPassword>;

struct ExecOutput {
  std::optional<std::uint32_t> exit_status;
  std::string output;
};

// "sh" with the script on its standard input. The output must hold a "HALVEX_" marker.
asio::awaitable<Result<std::string>> run_remote_script(SshConnection& conn, std::string script,
                                                       std::chrono::seconds timeout);
// command with input on its standard input (input must outlive the call); no marker test.
// Arguments other than input are taken by value: the call may outlive the caller's temporaries.
asio::awaitable<Result<ExecOutput>> exec_with_stdin(SshConnection& conn, std::string command, std::string_view input,
                                                    std::chrono::seconds timeout);
// The script as root through access; a password never shows in the answer.
asio::awaitable<Result<std::string>> run_remote_script_as_root(SshConnection& conn, std::string script,
                                                               RootAccess access, std::chrono::seconds timeout);
// Whether sudo takes password (any cached ticket is ignored), bounded by 60 s.
asio::awaitable<Status> check_sudo_password(SshConnection& conn, SecretString password);

std::optional<RootAccess> root_access_from_mode(SudoMode mode, const std::optional<SecretString>& password);

// One AgentProgress message {step, state, detail when given}; failures to send are ignored.
void emit_agent_progress(Channel* events, std::string_view step, std::string_view state,
                         std::optional<std::string_view> detail = std::nullopt);
// Sends {step, "error", message} and hands the message back as the command's error.
Error fail_step(Channel* events, std::string_view step, std::string message);
Error fail_check(Channel* events, std::string message);
Error fail_update_step(Channel* events, std::string_view step, std::string message);

}  // namespace hz
