// The bridge reads each page message without building its tree: every message must come out as it
// did when the whole message was parsed first (same answer, same command, same arguments).
#include <gtest/gtest.h>

#include <string>

#include "shell/bridge_call.hpp"
#include "common/json.hpp"

namespace hz::shell {
namespace {

using Kind = PageMessage::Kind;

// Runs a table of page messages through two readers and requires equal results: read_page_message,
// and a reference that parses the whole text into a tree and picks the members out by hand. Both
// are reduced to a Reading, so kind, id, command and arguments compare directly. The table also
// states the expected kind, so two readers that agree on a wrong kind still fail. For text that
// does not parse, the reference takes its answer from read_page_message, which leaves the table as
// the independent check there.
struct Reading {
  Kind kind = Kind::ignored;
  std::uint64_t id = 0;
  std::string command;
  Json args;  // null when the call has none
};

// The former reading: the whole message parsed into a tree, its members taken from the tree.
Reading former_reading(std::string_view text) {
  Reading out;
  // With exceptions turned off, bad input gives a discarded value instead of a throw. That covers
  // broken syntax, lone surrogates and numbers too large for a double, such as 1e400.
  Json msg = Json::parse(text, nullptr, false);
  if (msg.is_discarded()) {
    // A message that is not JSON was answered when its head named an invoke and its id.
    const PageMessage now = read_page_message(text);
    if (now.kind == Kind::unreadable) out = {Kind::unreadable, now.id, {}, {}};
    return out;
  }
  if (!msg.is_object()) return out;
  auto t = msg.find("t");
  auto id = msg.find("id");
  // The parser marks an integer as unsigned when it has no minus sign, so -3, 3.0 and "3" are all
  // refused as ids.
  if (t == msg.end() || !t->is_string() || id == msg.end() || !id->is_number_unsigned()) return out;
  out.id = id->get<std::uint64_t>();
  if (*t == "close_channel") {
    out.kind = Kind::close_channel;
    return out;
  }
  if (*t == "channel_acks") {
    out.kind = Kind::channel_acks;
    return out;
  }
  if (*t == "ack_channel") {
    auto n = msg.find("n");
    // Returns a fresh Reading rather than out, which already holds the id: with id 9 and n -1 the
    // result must be ignored with id 0.
    if (n == msg.end() || !n->is_number_unsigned()) return {};
    out.kind = Kind::ack_channel;
    return out;
  }
  if (*t != "invoke") return {};
  auto cmd = msg.find("cmd");
  if (cmd == msg.end() || !cmd->is_string()) {
    out.kind = Kind::no_command;
    return out;
  }
  out.kind = Kind::invoke;
  out.command = cmd->get<std::string>();
  // A missing "args" leaves null, the same value as an explicit null, so the two cases compare
  // alike.
  if (auto a = msg.find("args"); a != msg.end()) out.args = *a;
  return out;
}

Reading reading_now(std::string_view text) {
  const PageMessage m = read_page_message(text);
  // An ignored message has no meaningful id, so it is set to 0 to match the reference.
  Reading out{m.kind, m.kind == Kind::ignored ? 0 : m.id, m.command, {}};
  // Empty text means the call had no arguments. Parsing it would throw, so args stays null.
  if (!m.args_text.empty()) out.args = Json::parse(m.args_text);
  return out;
}

struct Case {
  const char* name;
  std::string text;
  Kind kind;
};

// Where a member is repeated the last one counts: that case reads as invoke, id 2, command "b" and
// arguments {"y":2}. For unreadable text the position of the fault matters: with "t" and "id"
// ahead of it the call can still be answered, but when the bad string comes first the message is
// ignored.
const Case kMessages[] = {
    {"invoke", R"({"t":"invoke","id":3,"cmd":"save_vault","args":{"payload":{"meta":{}},"baseRevision":0}})",
     Kind::invoke},
    {"invoke_without_args", R"({"t":"invoke","id":3,"cmd":"lock_vault"})", Kind::invoke},
    {"args_null", R"({"t":"invoke","id":3,"cmd":"lock_vault","args":null})", Kind::invoke},
    {"args_not_an_object", R"({"t":"invoke","id":3,"cmd":"resolve_hosts","args":[1]})", Kind::invoke},
    {"repeated_members_keep_the_last",
     R"({"t":"close_channel","t":"invoke","id":1,"id":2,"cmd":"a","args":{"x":1},"cmd":"b","args":{"y":2}})",
     Kind::invoke},
    {"escaped_member_names", R"({"\u0074":"invoke","id":4,"cm\u0064":"x","ar\u0067s":{"k":"\u00e9"}})", Kind::invoke},
    {"members_in_any_order", R"({"args":{"k":1},"cmd":"x","id":5,"t":"invoke"})", Kind::invoke},
    {"close_channel", R"({"t":"close_channel","id":9})", Kind::close_channel},
    {"channel_acks", R"({"t":"channel_acks","id":9})", Kind::channel_acks},
    {"ack_channel", R"({"t":"ack_channel","id":9,"n":12})", Kind::ack_channel},
    {"ack_channel_without_count", R"({"t":"ack_channel","id":9,"n":-1})", Kind::ignored},
    {"no_command", R"({"t":"invoke","id":3,"args":{}})", Kind::no_command},
    {"command_not_text", R"({"t":"invoke","id":3,"cmd":7})", Kind::no_command},
    {"unknown_kind", R"({"t":"hello","id":3,"cmd":"x"})", Kind::ignored},
    {"id_negative", R"({"t":"invoke","id":-3,"cmd":"x"})", Kind::ignored},
    {"id_fraction", R"({"t":"invoke","id":3.0,"cmd":"x"})", Kind::ignored},
    {"id_as_text", R"({"t":"invoke","id":"3","cmd":"x"})", Kind::ignored},
    {"no_id", R"({"t":"invoke","cmd":"x"})", Kind::ignored},
    {"not_an_object", R"(["invoke",3])", Kind::ignored},
    {"lone_surrogate_in_args",
     R"({"t":"invoke","id":11,"cmd":"save_vault","args":{"payload":{"meta":{"name":"\ud800"}}}})", Kind::unreadable},
    {"number_no_double_holds", R"({"t":"invoke","id":12,"cmd":"save_vault","args":{"baseRevision":1e400}})",
     Kind::unreadable},
    {"cut_short", R"({"t":"invoke","id":13,"cmd":"save_vault","args":{"payload":)", Kind::unreadable},
    {"unreadable_without_head", R"({"args":{"x":"\udc00"},"t":"invoke","id":14})", Kind::ignored},
    {"not_json_at_all", "invoke 3", Kind::ignored},
};

TEST(BridgeCall, EveryMessageReadsAsWhenTheWholeMessageWasParsed) {
  for (const auto& c : kMessages) {
    SCOPED_TRACE(c.name);
    const Reading now = reading_now(c.text);
    const Reading before = former_reading(c.text);
    EXPECT_EQ(now.kind, c.kind);
    EXPECT_EQ(now.kind, before.kind);
    EXPECT_EQ(now.id, before.id);
    EXPECT_EQ(now.command, before.command);
    EXPECT_EQ(now.args, before.args);
  }
}

TEST(BridgeCall, TheArgumentsStayTheTextThePageWrote) {
  // The odd spacing is deliberate: spaces inside the arguments must survive, while those around
  // them are left out.
  const std::string text = R"({"t":"invoke","id":1,"cmd":"save_vault","args": {"payload":{"a" : 1}} })";
  const PageMessage m = read_page_message(text);
  ASSERT_EQ(m.kind, Kind::invoke);
  EXPECT_EQ(m.args_text, R"({"payload":{"a" : 1}})");
  // A view into the message itself: nothing of the arguments was copied.
  EXPECT_GE(m.args_text.data(), text.data());
  EXPECT_LE(m.args_text.data() + m.args_text.size(), text.data() + text.size());
}

}  // namespace
}  // namespace hz::shell
