// Fuzz target for the vault file reader: any bytes give either a document or a positioned
// message, and an accepted document survives writing and reading again unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "vault/vault_json.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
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
