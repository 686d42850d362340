#pragma once
// One command on a new channel of a connection that another coroutine owns and pumps (the
// terminal's session task): the capture opens, sends and collects on the connection's strand,
// never reads the socket itself, and closes its channel on every path.
#include <chrono>
#include <cstddef>
#include <string>

#include <asio.hpp>

#include "common/result.hpp"
#include "ssh/ssh_connection.hpp"

namespace hz {

// Collection stops after the message that takes the output past this size.
inline constexpr std::size_t kSshExecOutputCap = 262144;

// Standard output until end of file, close, the end of the connection or limit (counted from the
// exec request), decoded as UTF-8 with U+FFFD for bad bytes. Standard error is dropped. A
// non-empty input is written to the command's standard input, followed by end of file.
// Errors: "Ouverture du canal impossible : …", "Commande refusée : …". Run it on conn->executor().
asio::awaitable<Result<std::string>> ssh_exec_capture(SshConnectionPtr conn, std::string command,
                                                      std::chrono::steady_clock::duration limit,
                                                      std::string input = {});

}  // namespace hz
