#pragma once
// Readers of command arguments. Each kind reads one key of the call's JSON object; a failure carries
// the shell's invalid-arguments text naming the key and the command (only a front-end programming
// error produces it, so it is not a French user text).
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "common/channel.hpp"
#include "common/json.hpp"
#include "common/result.hpp"
#include "commands/dispatch.hpp"

namespace hz {


namespace cmd {

// The shell's own failure texts.
std::string not_found_text(std::string_view command);
std::string invalid_args_text(std::string_view command, std::string_view key, std::string_view detail);
std::string missing_state_text(std::string_view command, std::string_view state);

// Where arguments come from: the call's JSON object and the bridge's channel lookup. A call that came
// as text, to a row with record_text arguments, keeps those members as text (views into the call).
struct ArgSource {
  std::string_view command;
  const Json& args;
  const OpenChannel& open_channel;
  std::span<const JsonMember> text = {};
};

enum class ArgKind { text, opt_text, u32, opt_u32, opt_u64, boolean, json, opt_json, text_list, record, channel };
std::string_view arg_kind_name(ArgKind kind);

struct ArgInfo {
  std::string_view key;
  ArgKind kind;
  // The row reads this member from the call's text itself (record_text).
  bool from_text = false;
};

// The JSON value under key; nullptr when missing (a JSON null is returned as such).
const Json* find_arg(const ArgSource& src, std::string_view key);

Result<std::string> read_text(const ArgSource& src, std::string_view key);
Result<std::optional<std::string>> read_opt_text(const ArgSource& src, std::string_view key);
Result<std::uint32_t> read_u32(const ArgSource& src, std::string_view key);
Result<std::optional<std::uint32_t>> read_opt_u32(const ArgSource& src, std::string_view key);
Result<std::optional<std::uint64_t>> read_opt_u64(const ArgSource& src, std::string_view key);
Result<bool> read_bool(const ArgSource& src, std::string_view key);
// Any JSON value, null included; only a missing key fails.
Result<Json> read_json(const ArgSource& src, std::string_view key);
// Missing or null: absent.
Result<std::optional<Json>> read_opt_json(const ArgSource& src, std::string_view key);
Result<std::vector<std::string>> read_text_list(const ArgSource& src, std::string_view key);
// A channel reference the bridge knows (the text is read by the bridge).
Result<ChannelPtr> read_channel(const ArgSource& src, std::string_view key);
// Present and not null, for record readers.
Result<const Json*> read_present(const ArgSource& src, std::string_view key);
// The member's text when the call came as text (the last one, as a tree keeps); nullptr otherwise.
const JsonMember* find_text_arg(const ArgSource& src, std::string_view key);

// The arguments of a row with record_text arguments, from the call's text: those members stay text
// (appended to text_members, views into args_text); every other argument the row declares is parsed
// into the returned tree. Undeclared members are passed over unparsed.
Json split_args_text(std::string_view args_text, std::span<const ArgInfo> infos,
                     std::vector<JsonMember>& text_members);

// Argument descriptors used in the command table: each names its key, its kind and the C++ type the
// body receives.
#define HZ_ARG_KIND(Name, Kind, Type, Reader)                                   \
  struct Name {                                                                 \
    std::string_view key;                                                       \
    using value_type = Type;                                                    \
    ArgInfo info() const { return {key, ArgKind::Kind}; }                       \
    Result<value_type> read(const ArgSource& s) const { return Reader(s, key); } \
  };
HZ_ARG_KIND(TextArg, text, std::string, read_text)
HZ_ARG_KIND(OptTextArg, opt_text, std::optional<std::string>, read_opt_text)
HZ_ARG_KIND(U32Arg, u32, std::uint32_t, read_u32)
HZ_ARG_KIND(OptU32Arg, opt_u32, std::optional<std::uint32_t>, read_opt_u32)
HZ_ARG_KIND(OptU64Arg, opt_u64, std::optional<std::uint64_t>, read_opt_u64)
HZ_ARG_KIND(BoolArg, boolean, bool, read_bool)
HZ_ARG_KIND(JsonArg, json, Json, read_json)
HZ_ARG_KIND(OptJsonArg, opt_json, std::optional<Json>, read_opt_json)
HZ_ARG_KIND(TextListArg, text_list, std::vector<std::string>, read_text_list)
HZ_ARG_KIND(ChannelArg, channel, ChannelPtr, read_channel)
#undef HZ_ARG_KIND

// A record (or list of records) read by its owner's reader: Result<T> reader(const Json&).
// The reader's error text becomes the detail of the invalid-arguments text.
template <class T>
struct RecordArg {
  std::string_view key;
  std::function<Result<T>(const Json&)> reader;
  using value_type = T;
  ArgInfo info() const { return {key, ArgKind::record}; }
  Result<T> read(const ArgSource& s) const {
    auto present = read_present(s, key);
    if (!present) return present.error();
    auto r = reader(**present);
    if (!r) return Error{invalid_args_text(s.command, key, r.message())};
    return std::move(r).value();
  }
};

// A record that its owner reads straight from the member's JSON text: Result<T> text_reader(std::string_view),
// for a large argument whose tree would cost more than the reading (a saved vault). A call made as a
// tree (the core's own calls, tests) is read by tree_reader; both must give the same outcome. Only a
// main row takes one: the text lives only while the dispatcher's invoke runs.
template <class T>
struct RecordTextArg {
  std::string_view key;
  std::function<Result<T>(std::string_view)> text_reader;
  std::function<Result<T>(const Json&)> tree_reader;
  using value_type = T;
  static constexpr bool from_text = true;
  ArgInfo info() const { return {key, ArgKind::record, true}; }
  Result<T> read(const ArgSource& s) const {
    const JsonMember* m = find_text_arg(s, key);
    if (!m || m->value == "null") {
      auto present = read_present(s, key);
      if (!present) return present.error();
      auto r = tree_reader(**present);
      if (!r) return Error{invalid_args_text(s.command, key, r.message())};
      return std::move(r).value();
    }
    auto r = text_reader(m->value);
    if (!r) return Error{invalid_args_text(s.command, key, r.message())};
    return std::move(r).value();
  }
};

inline TextArg text(std::string_view key) { return {key}; }
inline OptTextArg opt_text(std::string_view key) { return {key}; }
inline U32Arg u32(std::string_view key) { return {key}; }
inline OptU32Arg opt_u32(std::string_view key) { return {key}; }
inline OptU64Arg opt_u64(std::string_view key) { return {key}; }
inline BoolArg boolean(std::string_view key) { return {key}; }
inline JsonArg json(std::string_view key) { return {key}; }
inline OptJsonArg opt_json(std::string_view key) { return {key}; }
inline TextListArg text_list(std::string_view key) { return {key}; }
inline ChannelArg channel(std::string_view key) { return {key}; }
template <class F>
auto record(std::string_view key, F reader) {
  using R = std::invoke_result_t<F, const Json&>;
  using T = std::remove_cvref_t<decltype(std::declval<R&>().value())>;
  return RecordArg<T>{key, std::function<Result<T>(const Json&)>(std::move(reader))};
}

template <class TextReader, class TreeReader>
auto record_text(std::string_view key, TextReader text_reader, TreeReader tree_reader) {
  using R = std::invoke_result_t<TextReader, std::string_view>;
  using T = std::remove_cvref_t<decltype(std::declval<R&>().value())>;
  return RecordTextArg<T>{key, std::function<Result<T>(std::string_view)>(std::move(text_reader)),
                          std::function<Result<T>(const Json&)>(std::move(tree_reader))};
}

template <class A>
concept ReadsText = requires { A::from_text; };

// Reads every argument in order; the first failure ends the reading.
template <class... A>
Result<std::tuple<typename A::value_type...>> read_args(const ArgSource& src, const A&... specs) {
  std::optional<Error> failed;
  auto one = [&](const auto& spec) {
    using V = typename std::remove_cvref_t<decltype(spec)>::value_type;
    std::optional<V> out;
    if (failed) return out;
    auto r = spec.read(src);
    if (r) out.emplace(std::move(r).value());
    else failed = r.error();
    return out;
  };
  // Braced initialisation evaluates left to right: the table's order.
  std::tuple<std::optional<typename A::value_type>...> values{one(specs)...};
  (void)one;
  if (failed) return *failed;
  return std::apply(
      [](auto&&... v) { return std::tuple<typename A::value_type...>(std::move(*v)...); }, std::move(values));
}

}  // namespace cmd
}  // namespace hz
