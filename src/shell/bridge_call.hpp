#pragma once
// How the bridge reads one message of the page: checked whole as JSON, never turned into a tree, so
// a command can read its own argument text (a saved vault goes straight into its records). The
// views point into the message, which must outlive their use.
#include <cstdint>
#include <string>
#include <string_view>

namespace hz::shell {

// Answered when the message is not JSON (JSON.stringify writes a lone UTF-16 surrogate as "\udXXX",
// which no JSON reader takes).
inline constexpr std::string_view kUnreadableCallText = "appel illisible : texte Unicode invalide";
inline constexpr std::string_view kNoCommandText = "appel illisible : nom de commande absent";

struct PageMessage {
  enum class Kind {
    ignored,        // nothing to answer: not an object, no usable "t" or "id", an unknown "t"
    unreadable,     // not JSON, with its "t" and "id" still found: kUnreadableCallText
    no_command,     // "invoke" without a text "cmd": kNoCommandText
    invoke,
    close_channel,
    channel_acks,  // the channel `id` acknowledges its messages
    ack_channel,   // the page is done with the first `count` messages of channel `id`
  };
  Kind kind = Kind::ignored;
  std::uint64_t id = 0;
  std::uint64_t count = 0;
  std::string command;
  // The "args" value as written; empty when the call has none.
  std::string_view args_text;
};

PageMessage read_page_message(std::string_view text);

}  // namespace hz::shell
