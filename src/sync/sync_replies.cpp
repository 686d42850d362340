/*
 * Reads the server's JSON replies without building a document tree, and writes the request bodies
 * by hand. Each reader passes a fixed field table to read_strict, which runs StrictReader over the
 * body and succeeds only when every slot was filled, so the std::get calls that follow cannot meet
 * another type. A refused reply comes back as nullopt with no reason given. Fields and values are
 * matched by index, so their order must agree.
 */
#include "sync/sync_replies.hpp"

#include <array>
#include <span>
#include <variant>

#include <nlohmann/json.hpp>

namespace hz {

namespace {

enum class FieldKind { string, u64 };
struct Field {
  std::string_view key;
  FieldKind kind;
};
using FieldValue = std::variant<std::monostate, std::string, std::uint64_t>;

// SAX reader: keeps the values of the listed top-level keys and refuses everything the records forbid.
class StrictReader : public nlohmann::json_sax<nlohmann::json> {
 public:
  StrictReader(std::span<const Field> fields, std::span<FieldValue> values) : fields_(fields), values_(values) {}

  bool null() override { return scalar(false); }
  bool boolean(bool) override { return scalar(false); }
  bool number_integer(number_integer_t) override { return scalar(false); }
  // A listed number must arrive here: the parser reports -1 as a signed integer and
  // 18446744073709551616 as a float, and both are refused for a listed key through scalar(false).
  bool number_unsigned(number_unsigned_t v) override {
    if (depth_ == 1 && current_ >= 0) {
      if (fields_[std::size_t(current_)].kind != FieldKind::u64) return false;
      values_[std::size_t(current_)] = std::uint64_t(v);
      current_ = -1;
      return true;
    }
    return scalar(false);
  }
  bool number_float(number_float_t, const string_t&) override { return scalar(false); }
  bool string(string_t& s) override {
    if (depth_ == 1 && current_ >= 0) {
      if (fields_[std::size_t(current_)].kind != FieldKind::string) return false;
      values_[std::size_t(current_)] = std::move(s);
      current_ = -1;
      return true;
    }
    return scalar(false);
  }
  bool binary(binary_t&) override { return false; }
  bool start_object(std::size_t) override {
    if (depth_ == 0) {
      depth_ = 1;
      return true;
    }
    return container_start();
  }
  bool end_object() override { return container_end(); }
  bool start_array(std::size_t) override {
    if (depth_ == 0) return false;
    return container_start();
  }
  bool end_array() override { return container_end(); }
  // Only keys of the outer object are matched: with {"x":{"version":1},"version":2} the inner
  // version is passed over at depth 2 and the result is 2. Resetting current_ first lets the value
  // of an unlisted key be ignored.
  bool key(string_t& k) override {
    if (depth_ != 1) return true;
    current_ = -1;
    for (std::size_t i = 0; i < fields_.size(); ++i) {
      if (fields_[i].key == k) {
        if (!std::holds_alternative<std::monostate>(values_[i])) return false;  // listed key twice
        current_ = static_cast<int>(i);
      }
    }
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

 private:
  // A listed key holding the wrong type fails; anything else inside an unknown member passes.
  bool scalar(bool ok_for_listed) {
    // A bare value such as 42 arrives at depth 0 and ends the parse.
    if (depth_ == 0) return false;  // not an object
    if (depth_ == 1 && current_ >= 0) return ok_for_listed;
    return true;
  }
  bool container_start() {
    // Refused before depth_ grows, as no listed field can be an object or array.
    if (depth_ == 1 && current_ >= 0) return false;
    ++depth_;
    return true;
  }
  bool container_end() {
    --depth_;
    return true;
  }

  std::span<const Field> fields_;
  std::span<FieldValue> values_;
  int depth_ = 0;
  int current_ = -1;
};

template <std::size_t N>
bool read_strict(std::string_view body, const std::array<Field, N>& fields, std::array<FieldValue, N>& values) {
  StrictReader reader(fields, values);
  bool ok = false;
  try {
    // The last argument turns on strict mode, which refuses trailing text; a false from any
    // handler also comes out here as false.
    ok = nlohmann::json::sax_parse(body.begin(), body.end(), &reader, nlohmann::json::input_format_t::json, true);
  } catch (const std::exception&) {
    return false;
  }
  if (!ok) return false;
  // A missing listed key leaves its slot at monostate, so {} fails every reader.
  for (const auto& v : values)
    if (std::holds_alternative<std::monostate>(v)) return false;
  return true;
}

// Appends s quoted and escaped, then wipes both working copies, since the text can be a password.
// The copy in out remains the caller's to protect.
void append_json_string(std::string& out, std::string_view s) {
  // nlohmann's serializer escapes exactly as the server's JSON reader expects.
  nlohmann::json j = std::string(s);
  // Texts from the vault are UTF-8; a stray byte is replaced rather than failing the request.
  std::string text = j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  out += text;
  secure_wipe(text.data(), text.size());
  auto& inner = j.get_ref<std::string&>();
  secure_wipe(inner.data(), inner.size());
}

}  // namespace

std::optional<SecretString> read_login_response(std::string_view body) {
  static constexpr std::array<Field, 1> fields{{{"token", FieldKind::string}}};
  std::array<FieldValue, 1> values;
  if (!read_strict(body, fields, values)) return std::nullopt;
  return SecretString(std::move(std::get<std::string>(values[0])));
}

std::optional<VaultBlob> read_vault_blob(std::string_view body) {
  static constexpr std::array<Field, 2> fields{{{"data", FieldKind::string}, {"version", FieldKind::u64}}};
  std::array<FieldValue, 2> values;
  if (!read_strict(body, fields, values)) return std::nullopt;
  return VaultBlob{std::move(std::get<std::string>(values[0])), std::get<std::uint64_t>(values[1])};
}

std::optional<std::uint64_t> read_put_response(std::string_view body) {
  static constexpr std::array<Field, 1> fields{{{"version", FieldKind::u64}}};
  std::array<FieldValue, 1> values;
  if (!read_strict(body, fields, values)) return std::nullopt;
  return std::get<std::uint64_t>(values[0]);
}

SecretString write_login_request(std::string_view username, std::string_view password) {
  std::string out = "{\"username\":";
  append_json_string(out, username);
  out += ",\"password\":";
  append_json_string(out, password);
  out += ",\"client\":\"desktop\"}";
  return SecretString(std::move(out));
}

std::string write_put_request(std::uint64_t base_version, std::string_view data_b64) {
  std::string out;
  // The fixed text takes 15 + 9 + 2 characters and the largest version 20 digits, 46 in all, so 48
  // spares the large data string a reallocation.
  out.reserve(data_b64.size() + 48);
  out += "{\"baseVersion\":";
  out += std::to_string(base_version);
  out += ",\"data\":\"";
  out += data_b64;  // base64 needs no escaping
  out += "\"}";
  return out;
}

}  // namespace hz
