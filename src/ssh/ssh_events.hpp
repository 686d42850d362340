#pragma once
// SshEvent: the messages of a terminal on its onEvent channel, compact JSON tagged by "type".
// Sends are best effort: a channel the page has dropped is ignored.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/channel.hpp"

namespace hz {

std::string ssh_status_json(std::string_view phase, std::optional<std::string_view> detail);
std::string ssh_output_json(std::span<const unsigned char> bytes);
std::string ssh_exit_json(std::optional<std::uint32_t> code, std::string_view reason, bool retryable);

// No-ops on a null channel (callers without a status sink).
void send_ssh_status(Channel* channel, std::string_view phase, std::optional<std::string_view> detail = std::nullopt);
void send_ssh_output(Channel& channel, std::span<const unsigned char> bytes);

}  // namespace hz
