// Fuzz target for the vault file reader: any bytes give either a document or a positioned
// message, and an accepted document survives writing and reading again unchanged. The reader of
// the save argument's text ends as the tree reader does on the same text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "vault/vault_json.hpp"

namespace {

// The save argument read from its text ends as the tree reader ends on the parsed text: the same
// document or the same message.
void check_text_against_tree(std::string_view text) {
  const auto tree = nlohmann::json::parse(text, nullptr, false);
  if (tree.is_discarded()) return;
  const auto from_text = hz::vault_payload_from_text(text);
  const auto from_tree = hz::vault_payload_from_tree(tree);
  if (from_text.ok() != from_tree.ok()) std::abort();
  if (from_text.ok() ? !(*from_text == *from_tree) : from_text.message() != from_tree.message()) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  check_text_against_tree(text);
  const auto r = hz::read_vault_payload(text);
  if (!r.ok()) {
    if (r.message().find(" at line ") == std::string::npos) std::abort();
    return 0;
  }
  const std::string written = hz::write_vault_payload(*r);
  const auto again = hz::read_vault_payload(written);
  if (!again.ok() || !(*again == *r)) std::abort();
  if (hz::write_vault_payload(*again) != written) std::abort();
  // The argument-tree reader accepts what the file reader accepts, with the same content.
  const auto tree = nlohmann::json::parse(text, nullptr, false);
  if (tree.is_discarded()) std::abort();
  const auto from_tree = hz::vault_payload_from_tree(tree);
  if (!from_tree.ok() || !(*from_tree == *r)) std::abort();
  return 0;
}
