/*
 * Builds the terminal's status, output and exit messages as JSON text; the send functions push
 * theirs on the channel at once, while the exit text is only returned.
 */
#include "ssh/ssh_events.hpp"

#include <openssl/evp.h>

#include <nlohmann/json.hpp>

namespace hz {

// Without detail the key is left out, not null. dump() throws on invalid UTF-8, so the texts must
// be valid.
std::string ssh_status_json(std::string_view phase, std::optional<std::string_view> detail) {
  nlohmann::ordered_json j;
  j["type"] = "status";
  j["phase"] = phase;
  if (detail) j["detail"] = *detail;
  return j.dump();
}

// Assembled by hand in one buffer, since base64 needs no JSON escaping.
std::string ssh_output_json(std::span<const unsigned char> bytes) {
  static constexpr std::string_view head = R"({"type":"output","data":")";
  static constexpr std::string_view tail = R"("})";
  // Four characters per started group of 3 bytes: 4 bytes give 4 * (6 / 3) = 8.
  const std::size_t b64 = 4 * ((bytes.size() + 2) / 3);
  std::string out;
  // EVP_EncodeBlock writes a terminating NUL after the text.
  out.resize(head.size() + b64 + 1 + tail.size());
  char* p = out.data();
  head.copy(p, head.size());
  p += head.size();
  const int n = bytes.empty() ? 0
                              : EVP_EncodeBlock(reinterpret_cast<unsigned char*>(p), bytes.data(),
                                                static_cast<int>(bytes.size()));
  p += n;
  // Overwrites the NUL; the resize then cuts the spare byte left at the end.
  tail.copy(p, tail.size());
  out.resize(head.size() + static_cast<std::size_t>(n) + tail.size());
  return out;
}

std::string ssh_exit_json(std::optional<std::uint32_t> code, std::string_view reason, bool retryable) {
  nlohmann::ordered_json j;
  j["type"] = "exit";
  if (code) j["code"] = *code;
  j["reason"] = reason;
  j["retryable"] = retryable;
  return j.dump();
}

void send_ssh_status(Channel* channel, std::string_view phase, std::optional<std::string_view> detail) {
  if (channel) (void)channel->push(ssh_status_json(phase, detail));
}

void send_ssh_output(Channel& channel, std::span<const unsigned char> bytes) {
  (void)channel.push(ssh_output_json(bytes));
}

}  // namespace hz
