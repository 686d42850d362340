/*
 * Turns JSON trees, or payload text, into vault records. Each tree conversion goes through
 * from_tree, which wraps the value in a TreeIn and hands it to rd for the target type. TreeIn's
 * methods store a message and return false on a fault, and from_tree makes that message the error
 * of its Result. Payload text goes through read_vault_payload first and is parsed into a tree only
 * when that reader refuses it.
 */
#include "vault/vault_json.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <vector>

#include "common/json_values.hpp"
#include "common/secret.hpp"
#include "vault/vault_json_records.hpp"

// The reader over an already parsed tree (a command's argument): the file reader's rules and
// messages, without positions; keys are unique by construction.
namespace hz {
namespace {

using namespace vault_json;

// Holds bare pointers to the value and to the error text, so both must outlive the reader.
class TreeIn {
 public:
  TreeIn(const nlohmann::json& value, std::string& error) : v_(&value), error_(&error) {}

  bool duplicate(std::string_view key) { return fail(quoted_message("duplicate field", key)); }
  bool missing(std::string_view key) { return fail(quoted_message("missing field", key)); }
  // Nothing to step over: the value is already parsed and the loops in object and array advance by
  // themselves.
  bool skip() { return true; }

  template <class F>
  bool object(std::string_view expected, F&& member) {
    if (!v_->is_object()) return invalid_type(expected);
    // The default nlohmann::json object is sorted by key, so when two fields are faulty the one
    // whose key sorts first is reported, whatever their order in the text.
    for (auto it = v_->cbegin(); it != v_->cend(); ++it) {
      // The child writes to the same error text, so a fault at any depth reaches from_tree without
      // being passed up by hand.
      TreeIn child(it.value(), *error_);
      if (!member(std::string_view(it.key()), child)) return false;
    }
    return true;
  }

  template <class F>
  bool array(std::string_view expected, F&& element) {
    if (!v_->is_array()) return invalid_type(expected);
    for (const auto& e : *v_) {
      TreeIn child(e, *error_);
      if (!element(child)) return false;
    }
    return true;
  }

  // Only looks: the value stays in place, and a caller told that it is not null can read it with
  // this same reader.
  bool take_null(bool& is_null) {
    is_null = v_->is_null();
    return true;
  }

  bool read_string(std::string& out) {
    if (!v_->is_string()) return invalid_type("a string");
    out = v_->get_ref<const std::string&>();
    return true;
  }

  bool read_bool(bool& out) {
    if (!v_->is_boolean()) return invalid_type("a boolean");
    out = v_->get<bool>();
    return true;
  }

  bool read_unsigned(std::uint64_t max, std::string_view type, std::uint64_t& out) {
    // This test comes first because is_number_integer is also true for unsigned numbers, and one
    // above the int64 range must not pass through the signed branch. A tree built in code from the
    // int 5 holds a signed number and is accepted below; -1 is refused by value, 1.5 by type.
    if (v_->is_number_unsigned()) {
      out = v_->get<std::uint64_t>();
    } else if (v_->is_number_integer()) {
      const auto i = v_->get<std::int64_t>();
      if (i < 0) return fail(invalid_value_text(describe_signed(i), type));
      out = static_cast<std::uint64_t>(i);
    } else {
      return invalid_type(type);
    }
    // With a max of 65535, 70000 is already in out when it is refused, so out counts only when the
    // result is true.
    if (out > max) return fail(invalid_value_text(describe_unsigned(out), type));
    return true;
  }

  template <class E, class Lookup>
  bool read_enum(std::string_view accepted, Lookup lookup, E& out) {
    // Two forms name a variant: "word" and {"word": null}. In the second the key is the word and
    // its value must be null.
    const std::string* word = nullptr;
    const nlohmann::json* unit = nullptr;
    if (v_->is_string()) {
      word = &v_->get_ref<const std::string&>();
    } else if (v_->is_object()) {
      // Checked before cbegin is read, as an empty object has no first entry.
      if (v_->size() != 1) return fail(invalid_value_text("map", "map with a single key"));
      word = &v_->cbegin().key();
      unit = &v_->cbegin().value();
    } else {
      return invalid_type("string or map");
    }
    auto v = lookup(std::string_view(*word));
    // The word is judged before the unit value, so {"unknown": 1} reports the unknown variant and
    // not the 1.
    if (!v) return fail(unknown_variant_text(*word, accepted));
    if (unit && !unit->is_null()) return fail(invalid_type_text(describe_json_value(*unit), "unit"));
    out = *v;
    return true;
  }

 private:
  bool fail(std::string msg) {
    *error_ = std::move(msg);
    return false;
  }
  bool invalid_type(std::string_view expected) { return fail(invalid_type_text(describe_json_value(*v_), expected)); }

  const nlohmann::json* v_;
  std::string* error_;
};

// The tree's texts hold passwords: overwritten before the tree goes (one loop, as trees nest deep).
void wipe_strings(nlohmann::json& tree) {
  std::vector<nlohmann::json*> todo{&tree};
  while (!todo.empty()) {
    nlohmann::json* j = todo.back();
    todo.pop_back();
    if (j->is_string()) {
      // A reference into the tree, not a copy: the wipe must reach the characters the tree itself
      // holds.
      auto& s = j->get_ref<std::string&>();
      secure_wipe(s.data(), s.size());
    } else if (j->is_structured()) {
      for (auto& child : *j) todo.push_back(&child);
    }
  }
}

template <class T>
Result<T> from_tree(const nlohmann::json& value) {
  std::string error;
  TreeIn in(value, error);
  T out;
  // A record filled halfway is dropped here; the caller gets either a whole one or the error.
  if (!rd(in, out)) return make_error(std::move(error));
  return out;
}

}  // namespace

Result<VaultPayload> vault_payload_from_tree(const nlohmann::json& payload) {
  return from_tree<VaultPayload>(payload);
}

Result<VaultPayload> vault_payload_from_text(std::string_view payload) {
  // The pull reader agrees with the tree wherever it succeeds: a document without faults or repeated
  // keys (what the page sends) is read once, straight from the text.
  auto read = read_vault_payload(payload);
  if (read) return read;
  // A fault or a repeated key: the tree decides, for the tree's message and its last-repeat rule.
  nlohmann::json tree = nlohmann::json::parse(payload, nullptr, false);
  if (tree.is_discarded()) return read;
  // This can still succeed: for a key given twice, with 1 and then 2, the tree holds only 2.
  auto r = vault_payload_from_tree(tree);
  // Comes after the conversion, which reads its strings from the tree; read_string has copied them
  // into the record.
  wipe_strings(tree);
  return r;
}

Result<VaultPayload> vault_payload_from_save_args(const nlohmann::json& args) {
  // The const operator[] used below requires the key to exist, so its presence is settled first.
  if (!args.is_object() || !args.contains("payload")) {
    return make_error("command save_vault missing required key payload");
  }
  auto r = vault_payload_from_tree(args["payload"]);
  if (!r) return make_error("invalid args `payload` for command `save_vault`: " + r.message());
  return r;
}

Result<Connection> connection_from_tree(const nlohmann::json& value) { return from_tree<Connection>(value); }
Result<VaultSshKey> ssh_key_from_tree(const nlohmann::json& value) { return from_tree<VaultSshKey>(value); }
Result<VaultSettings> vault_settings_from_tree(const nlohmann::json& value) {
  return from_tree<VaultSettings>(value);
}

}  // namespace hz
