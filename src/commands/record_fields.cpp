/*
 * Reads typed fields out of one JSON object and words the failures. Fields::of checks that the
 * value is an object and keeps a pointer to it, so the record must outlive the reader. Required
 * fields go through present, which turns an absent or null value into an error, while optional
 * ones go through find and come back empty. The integer readers share one range check.
 */
#include "commands/record_fields.hpp"

#include <limits>

#include "common/json_values.hpp"

namespace hz::cmd {

namespace {

std::string with_field(std::string_view key, std::string message) {
  return "field `" + std::string(key) + "`: " + message;
}

}  // namespace

// An empty key leaves the message bare; with key `port` it gets the prefix "field `port`: ".
std::string field_type_text(std::string_view key, const Json& found, std::string_view expected) {
  auto text = invalid_type_text(describe_json_value(found), expected);
  return key.empty() ? text : with_field(key, std::move(text));
}

std::string field_value_text(std::string_view key, const Json& found, std::string_view expected) {
  auto text = invalid_value_text(describe_json_value(found), expected);
  return key.empty() ? text : with_field(key, std::move(text));
}

// A non-integer is a type error, an integer that does not fit U a value error: for u16, 65535 is
// read and 65536 is refused.
template <class U>
Result<U> read_unsigned_value(std::string_view key, const Json& v, std::string_view type_name) {
  if (!v.is_number_integer()) return Error{field_type_text(key, v, type_name)};
  if (v.is_number_unsigned()) {
    const auto n = v.get<std::uint64_t>();
    if (n > std::numeric_limits<U>::max()) return Error{field_value_text(key, v, type_name)};
    return static_cast<U>(n);
  }
  const auto n = v.get<std::int64_t>();
  // The sign is tested before the cast, since -1 would wrap to the 64-bit maximum and pass as a
  // u64.
  if (n < 0 || static_cast<std::uint64_t>(n) > std::numeric_limits<U>::max())
    return Error{field_value_text(key, v, type_name)};
  return static_cast<U>(n);
}

// The header only declares the template, so another width needs its own instantiation here to
// link.
template Result<std::uint16_t> read_unsigned_value<std::uint16_t>(std::string_view, const Json&, std::string_view);
template Result<std::uint32_t> read_unsigned_value<std::uint32_t>(std::string_view, const Json&, std::string_view);
template Result<std::uint64_t> read_unsigned_value<std::uint64_t>(std::string_view, const Json&, std::string_view);

Result<Fields> Fields::of(const Json& record, std::string_view what) {
  if (!record.is_object()) return Error{invalid_type_text(describe_json_value(record), what)};
  return Fields(record);
}

// The returned pointer leads into the record itself and lasts only as long as that value stays
// unchanged.
const Json* Fields::find(std::string_view key) const {
  auto it = object_->find(key);
  if (it == object_->end() || it->is_null()) return nullptr;
  return &*it;
}

Result<const Json*> Fields::present(std::string_view key) const {
  const Json* v = find(key);
  if (!v) return Error{quoted_message("missing field", key)};
  return v;
}

Result<std::string> Fields::text(std::string_view key) const {
  auto v = present(key);
  if (!v) return v.error();
  if (!(*v)->is_string()) return Error{field_type_text(key, **v, "a string")};
  return (*v)->get<std::string>();
}

// Only absence gives an empty optional; a number under the key is still an error.
Result<std::optional<std::string>> Fields::opt_text(std::string_view key) const {
  const Json* v = find(key);
  if (!v) return std::optional<std::string>();
  if (!v->is_string()) return Error{field_type_text(key, *v, "a string")};
  return std::optional<std::string>(v->get<std::string>());
}

Result<bool> Fields::boolean(std::string_view key) const {
  auto v = present(key);
  if (!v) return v.error();
  if (!(*v)->is_boolean()) return Error{field_type_text(key, **v, "a boolean")};
  return (*v)->get<bool>();
}

Result<std::uint16_t> Fields::u16(std::string_view key) const {
  auto v = present(key);
  if (!v) return v.error();
  return read_unsigned_value<std::uint16_t>(key, **v, "u16");
}

Result<std::uint32_t> Fields::u32(std::string_view key) const {
  auto v = present(key);
  if (!v) return v.error();
  return read_unsigned_value<std::uint32_t>(key, **v, "u32");
}

Result<std::optional<std::uint32_t>> Fields::opt_u32(std::string_view key) const {
  const Json* v = find(key);
  if (!v) return std::optional<std::uint32_t>();
  // A value that is there must be valid: 4294967296 fails here instead of counting as absent.
  auto r = read_unsigned_value<std::uint32_t>(key, *v, "u32");
  if (!r) return r.error();
  return std::optional<std::uint32_t>(*r);
}

}  // namespace hz::cmd
