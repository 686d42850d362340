/*
 * Reads a command's JSON arguments into typed values, or into error texts that name the command
 * and the key. split_args_text first divides the raw text: keys marked from_text keep their source
 * text, other declared keys are parsed into a tree. The typed readers then look keys up with
 * find_arg, while find_text_arg serves the raw members. Required readers treat null like a missing
 * key, except read_json; optional ones turn both into an empty value.
 */
#include "commands/command_args.hpp"

#include <algorithm>

#include "commands/record_fields.hpp"

namespace hz::cmd {

std::string not_found_text(std::string_view command) {
  return "command " + std::string(command) + " not found";
}

std::string invalid_args_text(std::string_view command, std::string_view key, std::string_view detail) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: " + std::string(detail);
}

std::string missing_state_text(std::string_view command, std::string_view state) {
  return "state `" + std::string(state) + "` is not registered for command `" + std::string(command) + "`";
}

// The final return covers a value outside the enumeration.
std::string_view arg_kind_name(ArgKind kind) {
  switch (kind) {
    case ArgKind::text: return "text";
    case ArgKind::opt_text: return "optional text";
    case ArgKind::u32: return "u32";
    case ArgKind::opt_u32: return "optional u32";
    case ArgKind::opt_u64: return "optional u64";
    case ArgKind::boolean: return "boolean";
    case ArgKind::json: return "JSON value";
    case ArgKind::opt_json: return "optional JSON value";
    case ArgKind::text_list: return "list of text";
    case ArgKind::record: return "record";
    case ArgKind::channel: return "channel";
  }
  return "?";
}

namespace {

// For command "c" and key "name" the text is: invalid args `name` for command `c`: command c
// missing required key name.
Error missing(const ArgSource& s, std::string_view key) {
  return Error{invalid_args_text(s.command, key,
                                 "command " + std::string(s.command) + " missing required key " + std::string(key))};
}

// The key is named by the invalid-arguments text itself.
Error wrong(const ArgSource& s, std::string_view key, const Json& v, std::string_view expected) {
  return Error{invalid_args_text(s.command, key, field_type_text({}, v, expected))};
}

// The shared number reader knows neither the command nor the key, so its message is wrapped here
// to match the other argument errors.
template <class U>
Result<U> read_unsigned(const ArgSource& s, std::string_view key, const Json& v, std::string_view expected) {
  auto r = read_unsigned_value<U>({}, v, expected);
  if (!r) return Error{invalid_args_text(s.command, key, r.message())};
  return *r;
}

}  // namespace

// The result points into s.args and is good only while that tree is unchanged. An explicit null
// gives a pointer to a null value, not a null pointer, which lets read_json tell null from absent.
const Json* find_arg(const ArgSource& s, std::string_view key) {
  if (!s.args.is_object()) return nullptr;
  auto it = s.args.find(key);
  return it == s.args.end() ? nullptr : &*it;
}

// Checks presence only and lends the value without copying it; its type is left to the caller.
Result<const Json*> read_present(const ArgSource& s, std::string_view key) {
  const Json* v = find_arg(s, key);
  if (!v || v->is_null()) return missing(s, key);
  return v;
}

// Searches from the back so that the last of repeated keys wins, matching the parsed tree.
const JsonMember* find_text_arg(const ArgSource& s, std::string_view key) {
  for (auto it = s.text.rbegin(); it != s.text.rend(); ++it) {
    if (it->key == key) return &*it;
  }
  return nullptr;
}

// Appends to text_members without clearing it, and returns the tree of the remaining arguments.
// Keys that infos does not list are dropped without being parsed.
Json split_args_text(std::string_view args_text, std::span<const ArgInfo> infos,
                     std::vector<JsonMember>& text_members) {
  JsonTextScan scan = scan_json_text(args_text);
  // The bridge hands checked text only; anything else reads as no arguments at all.
  if (!scan.valid) return Json(nullptr);
  // Valid text that is not an object, such as [1], is parsed whole. find_arg finds nothing in it,
  // so required readers report a missing key. The false argument makes a parse failure return a
  // discarded value instead of throwing.
  if (!scan.object) return Json::parse(args_text, nullptr, false);
  Json tree = Json::object();
  for (auto& m : scan.members) {
    auto info = std::find_if(infos.begin(), infos.end(), [&](const ArgInfo& i) { return i.key == m.key; });
    if (info == infos.end()) continue;
    if (info->from_text) {
      // Repeated keys are all kept here; find_text_arg picks the last one.
      text_members.push_back(std::move(m));
    } else {
      // A repeated key keeps its last value, as the tree of the whole text would.
      tree[m.key] = Json::parse(m.value, nullptr, false);
    }
  }
  return tree;
}

Result<std::string> read_text(const ArgSource& s, std::string_view key) {
  const Json* v = find_arg(s, key);
  if (!v || v->is_null()) return missing(s, key);
  if (!v->is_string()) return wrong(s, key, *v, "a string");
  return v->get<std::string>();
}

// The two layers mean different things: an error is a value of the wrong type, an empty optional
// is an absent or null one. A number here is refused, not taken as absent.
Result<std::optional<std::string>> read_opt_text(const ArgSource& s, std::string_view key) {
  const Json* v = find_arg(s, key);
  if (!v || v->is_null()) return std::optional<std::string>();
  if (!v->is_string()) return wrong(s, key, *v, "a string");
  return std::optional<std::string>(v->get<std::string>());
}

Result<std::uint32_t> read_u32(const ArgSource& s, std::string_view key) {
  const Json* v = find_arg(s, key);
  if (!v || v->is_null()) return missing(s, key);
  return read_unsigned<std::uint32_t>(s, key, *v, "u32");
}

Result<std::optional<std::uint32_t>> read_opt_u32(const ArgSource& s, std::string_view key) {
  const Json* v = find_arg(s, key);
  if (!v || v->is_null()) return std::optional<std::uint32_t>();
  auto r = read_unsigned<std::uint32_t>(s, key, *v, "u32");
  // The error is passed on by hand because the two Result types differ in their value type.
  if (!r) return r.error();
  return std::optional<std::uint32_t>(*r);
}

Result<std::optional<std::uint64_t>> read_opt_u64(const ArgSource& s, std::string_view key) {
  const Json* v = find_arg(s, key);
  if (!v || v->is_null()) return std::optional<std::uint64_t>();
  auto r = read_unsigned<std::uint64_t>(s, key, *v, "u64");
  if (!r) return r.error();
  return std::optional<std::uint64_t>(*r);
}

Result<bool> read_bool(const ArgSource& s, std::string_view key) {
  const Json* v = find_arg(s, key);
  if (!v || v->is_null()) return missing(s, key);
  if (!v->is_boolean()) return wrong(s, key, *v, "a boolean");
  return v->get<bool>();
}

// Null is a legitimate value here: {"v":null} yields a JSON null for key "v", and only an absent
// key is an error.
Result<Json> read_json(const ArgSource& s, std::string_view key) {
  const Json* v = find_arg(s, key);
  if (!v) return missing(s, key);
  return *v;
}

// Absent and null both become an empty optional, so the caller cannot tell them apart.
Result<std::optional<Json>> read_opt_json(const ArgSource& s, std::string_view key) {
  const Json* v = find_arg(s, key);
  if (!v || v->is_null()) return std::optional<Json>();
  return std::optional<Json>(*v);
}

// One bad element fails the whole list: ["a", 5] is refused at 5, and the error names the key but
// not the position. An empty array gives an empty list.
Result<std::vector<std::string>> read_text_list(const ArgSource& s, std::string_view key) {
  const Json* v = find_arg(s, key);
  if (!v || v->is_null()) return missing(s, key);
  if (!v->is_array()) return wrong(s, key, *v, "a sequence");
  std::vector<std::string> out;
  out.reserve(v->size());
  for (const auto& e : *v) {
    if (!e.is_string()) return wrong(s, key, e, "a string");
    out.push_back(e.get<std::string>());
  }
  return out;
}

// The argument is a string reference that the source's open_channel turns into a channel. The
// errors separate text that is not a reference from a reference that leads to no channel.
Result<ChannelPtr> read_channel(const ArgSource& s, std::string_view key) {
  const Json* v = find_arg(s, key);
  if (!v || v->is_null()) return missing(s, key);
  if (!v->is_string()) return wrong(s, key, *v, "a channel");
  const auto& t = v->get_ref<const std::string&>();
  // A source without an open_channel function treats each reference as unknown.
  auto ch = s.open_channel ? s.open_channel(t) : Result<ChannelPtr, ChannelRefFault>(ChannelRefFault::unknown);
  // Both tests are needed: a successful result may still hold a null pointer, which then falls
  // through to the "unknown channel" error.
  if (ch && *ch) return std::move(ch).value();
  if (!ch && ch.error() == ChannelRefFault::not_a_reference)
    return Error{invalid_args_text(s.command, key, "invalid channel value `" + t + "`")};
  return Error{invalid_args_text(s.command, key, "unknown channel `" + t + "`")};
}

}  // namespace hz::cmd
