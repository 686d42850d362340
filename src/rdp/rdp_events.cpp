/*
 * Builds the JSON text for one RDP session's events and pushes it on the session's channel. The
 * general path visits the variant and appends its keys by hand, with texts going through one
 * escaping helper while key and type names are copied raw. Frame batches have a second writer that
 * gives the same layout but encodes the payload straight into the message. No state is kept
 * between calls.
 */
#include "rdp/rdp_events.hpp"

#include <charconv>

#include <nlohmann/json.hpp>

#include "common/encoding.hpp"

namespace hz {

namespace {

// A JSON string literal; bytes that are not UTF-8 become U+FFFD rather than failing the event.
void append_text(std::string& out, std::string_view s) {
  out += nlohmann::json(s).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Keys are copied without escaping, so pass only names free of quotes and backslashes. The leading
// comma relies on head() having written "type" first.
void append_key(std::string& out, std::string_view key) {
  out += ",\"";
  out += key;
  out += "\":";
}

// Leaves the object open; the caller appends its members and then the closing brace.
std::string head(std::string_view type) {
  std::string out = "{\"type\":\"";
  out += type;
  out += '"';
  return out;
}

}  // namespace

std::string rdp_event_json(const RdpEvent& event) {
  return std::visit(
      [](const auto& e) -> std::string {
        using E = std::decay_t<decltype(e)>;
        std::string out;
        if constexpr (std::is_same_v<E, RdpStatusEvent>) {
          out = head("status");
          append_key(out, "phase");
          append_text(out, e.phase);
          // An absent detail leaves the key out instead of writing null, while a present but empty
          // one is still sent as "".
          if (e.detail) {
            append_key(out, "detail");
            append_text(out, *e.detail);
          }
        } else if constexpr (std::is_same_v<E, RdpMetaEvent>) {
          out = head("meta");
          append_key(out, "width");
          out += std::to_string(e.width);
          append_key(out, "height");
          out += std::to_string(e.height);
        } else if constexpr (std::is_same_v<E, RdpFramesEvent>) {
          out = head("frames");
          append_key(out, "seq");
          out += std::to_string(e.seq);
          append_key(out, "data");
          append_text(out, e.data);
        } else if constexpr (std::is_same_v<E, RdpErrorEvent> || std::is_same_v<E, RdpNoticeEvent>) {
          out = head(std::is_same_v<E, RdpErrorEvent> ? "error" : "notice");
          append_key(out, "message");
          append_text(out, e.message);
        } else {
          out = head("exit");
          append_key(out, "reason");
          append_text(out, e.reason);
          append_key(out, "retryable");
          out += e.retryable ? "true" : "false";
        }
        out += '}';
        return out;
      },
      event);
}

std::string rdp_frames_event_json(std::uint32_t seq, std::span<const std::uint8_t> payload) {
  // Written straight into the one allocation: a cursor-sized batch costs about a microsecond,
  // where temporaries for the head would show.
  static constexpr std::string_view head = "{\"type\":\"frames\",\"seq\":", data = ",\"data\":\"", tail = "\"}";
  // Ten digits hold the largest seq, 4294967295. to_chars writes no terminator, so `end` marks
  // where the digits stop.
  char digits[10];
  const auto end = std::to_chars(digits, digits + sizeof digits, seq).ptr;
  std::string out;
  out.reserve(head.size() + 10 + data.size() + base64_encoded_size(payload.size()) + tail.size());
  out += head;
  out.append(digits, end);
  out += data;
  // Base64 text contains no character that JSON must escape, so it can go between the quotes as it
  // is.
  base64_append(payload, out);
  out += tail;
  return out;
}

void send_rdp_event(Channel& channel, const RdpEvent& event) { (void)channel.push(rdp_event_json(event)); }

// The event holds only a view of `phase`, which is enough because the text is built before this
// call returns.
void send_rdp_status(Channel& channel, std::string_view phase, std::optional<std::string> detail) {
  send_rdp_event(channel, RdpStatusEvent{phase, std::move(detail)});
}

}  // namespace hz
