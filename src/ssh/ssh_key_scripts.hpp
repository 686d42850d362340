#pragma once
// The POSIX shell scripts that manage ~/.ssh/authorized_keys on a server, and their runner: one
// connection of its own per script, the script on the standard input of "sh", the answer read
// from the marker lines the script prints. Inserted values must come from
// public_key_line_to_install and sanitize_key_comment (no quote can reach the script).
#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

#include <asio.hpp>

#include "common/result.hpp"
#include "common/runtime.hpp"
#include "ssh/known_host_keys.hpp"
#include "ssh/ssh_target.hpp"

namespace hz {

inline constexpr std::string_view kKeyMarkerPrefix = "HALVEX_";
inline constexpr std::string_view kKeyMarkerWriteError = "HALVEX_ERR_WRITE";
inline constexpr std::string_view kKeyMarkerPresent = "HALVEX_PRESENT";
inline constexpr std::string_view kKeyMarkerAdded = "HALVEX_ADDED";
inline constexpr std::string_view kKeyMarkerAbsent = "HALVEX_ABSENT";
inline constexpr std::string_view kKeyMarkerRemoved = "HALVEX_REMOVED";
inline constexpr std::string_view kKeyMarkerBegin = "HALVEX_BEGIN";
inline constexpr std::string_view kKeyMarkerEnd = "HALVEX_END";

inline constexpr std::chrono::seconds kKeyScriptTimeout{30};
// A server that streams without end is cut off here and answered as one without a POSIX shell.
inline constexpr std::size_t kKeyScriptOutputCap = 1 << 20;

inline constexpr std::string_view kNoPosixShellText =
    "Le serveur n'a pas pu exécuter le script (pas de shell POSIX : serveur Windows ou équipement réseau ?)";
inline constexpr std::string_view kKeyScriptTimeoutText = "Le serveur ne répond pas (délai dépassé)";

// Appends key_line unless a line that is not commented out already holds its type and body.
std::string deploy_key_script(std::string_view key_line);
// Prints the file between the BEGIN and END markers.
std::string list_keys_script();
// Removes every line holding body through a filtered copy beside the file; the file is rewritten
// only when the copy is complete, and otherwise left as it was (HALVEX_ERR_WRITE).
std::string remove_key_script(std::string_view body);

// Connection, script and disconnection under one 30 s deadline. Answers the standard output
// (UTF-8, U+FFFD for bad bytes) when it holds a marker, else a French message.
asio::awaitable<Result<std::string>> run_key_script(Runtime& runtime, KnownHostKeys& known, const SshTarget& target,
                                                    std::string script);

}  // namespace hz
