#pragma once
// The messages of one RDP session on its onEvent channel: compact JSON, "type" first, then the
// variant's keys in a fixed order. Sends are best effort: a gone page never fails the sender.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "common/channel.hpp"

namespace hz {

struct RdpStatusEvent {
  std::string_view phase;  // a fixed text of the program
  std::optional<std::string> detail;
};
struct RdpMetaEvent {
  std::uint16_t width = 0;
  std::uint16_t height = 0;
};
// `data` is the encoded batch text; the frame path writes this message itself (rdp_frames.hpp).
struct RdpFramesEvent {
  std::uint32_t seq = 0;
  std::string data;
};
struct RdpErrorEvent {
  std::string message;
};
struct RdpNoticeEvent {
  std::string message;
};
struct RdpExitEvent {
  std::string reason;
  bool retryable = false;
};

using RdpEvent = std::variant<RdpStatusEvent, RdpMetaEvent, RdpFramesEvent, RdpErrorEvent, RdpNoticeEvent, RdpExitEvent>;

std::string rdp_event_json(const RdpEvent& event);

// {"type":"frames","seq":N,"data":"<base64 of payload>"} written in one allocation, the base64 in place.
std::string rdp_frames_event_json(std::uint32_t seq, std::span<const std::uint8_t> payload);

void send_rdp_event(Channel& channel, const RdpEvent& event);
void send_rdp_status(Channel& channel, std::string_view phase, std::optional<std::string> detail = std::nullopt);

}  // namespace hz
