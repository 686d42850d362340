/*
 * Sorts one message from the page into a PageMessage. The text is scanned once for its top-level
 * members, then the small ones (t, id, n, cmd) are parsed singly and decide the kind; args stays
 * raw text. A message that fails the scan is read again through CallHead, just to learn which call
 * to refuse.
 */
#include "shell/bridge_call.hpp"

#include <optional>

#include "common/json.hpp"

namespace hz::shell {
namespace {

// The "t" and "id" of a message as far as it could be read; the page writes them first, so a call
// whose arguments are unreadable can still be answered.
class CallHead final : public nlohmann::json_sax<nlohmann::json> {
 public:
  std::optional<std::string> t;
  std::optional<std::uint64_t> id;

  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t v) override {
    // Depth 1 is the outermost object: in {"t":"invoke","id":7,"args":{"id":9}} the 9 arrives at
    // depth 2 and is passed over.
    if (depth_ == 1 && member_ == "id") id = v;
    return true;
  }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t& v) override {
    if (depth_ == 1 && member_ == "t") t = v;
    return true;
  }
  bool binary(binary_t&) override { return true; }
  bool start_object(std::size_t) override { return ++depth_ > 0; }
  bool key(string_t& k) override {
    if (depth_ == 1) member_ = k;
    return true;
  }
  bool end_object() override { return --depth_ >= 0; }
  bool start_array(std::size_t) override { return ++depth_ > 0; }
  bool end_array() override { return --depth_ >= 0; }
  // Returning false ends the read; whatever t and id hold by then is kept.
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

 private:
  int depth_ = 0;
  std::string member_;
};

// The last member under `key`, as the JSON reader keeps repeats.
const JsonMember* last_member(const JsonTextScan& msg, std::string_view key) {
  for (auto it = msg.members.rbegin(); it != msg.members.rend(); ++it) {
    if (it->key == key) return &*it;
  }
  return nullptr;
}

// A small member's value; discarded when missing.
Json member_value(const JsonTextScan& msg, std::string_view key) {
  const JsonMember* m = last_member(msg, key);
  // Parsing without exceptions yields a discarded value on bad text too, and that fails the
  // callers' type tests just as a missing member does.
  return m ? Json::parse(m->value, nullptr, false) : Json(Json::value_t::discarded);
}

}  // namespace

PageMessage read_page_message(std::string_view text) {
  using Kind = PageMessage::Kind;
  PageMessage out;
  const JsonTextScan msg = scan_json_text(text);
  if (!msg.valid) {
    CallHead head;
    (void)nlohmann::json::sax_parse(text, &head);
    if (head.t == "invoke" && head.id) {
      out.kind = Kind::unreadable;
      out.id = *head.id;
    }
    return out;
  }
  if (!msg.object) return out;
  const Json t = member_value(msg, "t");
  const Json id = member_value(msg, "id");
  if (!t.is_string() || !id.is_number_unsigned()) return out;
  out.id = id.get<std::uint64_t>();
  if (t == "close_channel") {
    out.kind = Kind::close_channel;
    return out;
  }
  if (t == "channel_acks") {
    out.kind = Kind::channel_acks;
    return out;
  }
  if (t == "ack_channel") {
    const Json n = member_value(msg, "n");
    // The kind is set only after this test, so a count such as -1 or 1.5 leaves the message
    // ignored although its id is filled in.
    if (!n.is_number_unsigned()) return out;
    out.kind = Kind::ack_channel;
    out.count = n.get<std::uint64_t>();
    return out;
  }
  if (t != "invoke") return out;
  const Json cmd = member_value(msg, "cmd");
  if (!cmd.is_string()) {
    out.kind = Kind::no_command;
    return out;
  }
  out.kind = Kind::invoke;
  out.command = cmd.get<std::string>();
  if (const JsonMember* args = last_member(msg, "args")) out.args_text = args->value;
  return out;
}

}  // namespace hz::shell
