#pragma once
// The reader of argument records (the object under one key of a call, such as `opts`): the same
// wording as the JSON readers of the vault ("missing field `x`", "invalid type: string \"a\",
// expected u32"), with the field named, so every record argument fails alike.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/json.hpp"
#include "common/result.hpp"

namespace hz::cmd {

class Fields {
 public:
  // Fails unless the value is a JSON object; `what` names the record in the message.
  static Result<Fields> of(const Json& record, std::string_view what = "a map");

  // Present and not null, or "missing field `key`".
  Result<const Json*> present(std::string_view key) const;
  // The raw value; nullptr when absent or null.
  const Json* find(std::string_view key) const;

  Result<std::string> text(std::string_view key) const;
  Result<std::optional<std::string>> opt_text(std::string_view key) const;
  Result<bool> boolean(std::string_view key) const;
  Result<std::uint16_t> u16(std::string_view key) const;
  Result<std::uint32_t> u32(std::string_view key) const;
  Result<std::optional<std::uint32_t>> opt_u32(std::string_view key) const;

 private:
  explicit Fields(const Json& object) : object_(&object) {}
  const Json* object_;
};

// The shared wording of a value of the wrong type or out of range, naming the field.
std::string field_type_text(std::string_view key, const Json& found, std::string_view expected);
std::string field_value_text(std::string_view key, const Json& found, std::string_view expected);

// An unsigned integer as the JSON text wrote it: 80.0 and 8e1 are floats and refused; -1 and values
// past the type's maximum are out of range.
template <class U>
Result<U> read_unsigned_value(std::string_view key, const Json& v, std::string_view type_name);

}  // namespace hz::cmd
