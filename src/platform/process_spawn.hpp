#pragma once
// Starts a program with an argument vector (never through a shell) and lets it run on its own: no
// wait, no handle kept, and the system reaps it.
#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "common/secret.hpp"

namespace hz {

// argv[0] is looked up on PATH. The error text is the system's.
Status spawn_detached(const std::vector<std::string>& argv);
inline constexpr std::chrono::milliseconds kStdinDeadline{10000};

// Same, with stdin_text written to the program's standard input, which is then closed. Never waits
// for the program to read: what the pipe does not take at once goes out from a thread of its own,
// which gives up and closes the input once the deadline has passed.
Status spawn_detached_with_input(const std::vector<std::string>& argv, const SecretString& stdin_text,
                                 std::chrono::milliseconds deadline = kStdinDeadline);

}  // namespace hz
