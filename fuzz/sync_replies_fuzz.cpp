// Fuzz target for the sync server's reply readers: whatever a reply holds, an accepted one is a JSON
// object whose listed members have the values read, and the request writers read back as written.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/text.hpp"
#include "sync/sync_replies.hpp"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto parsed = nlohmann::json::parse(text, nullptr, false);
  if (auto version = hz::read_put_response(text)) {
    check(parsed.is_object() && parsed["version"].is_number_unsigned());
    check(parsed["version"].get<std::uint64_t>() == *version);
  }
  if (auto blob = hz::read_vault_blob(text)) {
    check(parsed.is_object() && parsed["data"] == blob->data && parsed["version"].get<std::uint64_t>() == blob->version);
  }
  if (auto token = hz::read_login_response(text)) check(parsed.is_object() && parsed["token"] == std::string(token->view()));

  const std::string field(text.substr(0, std::min<std::size_t>(text.size(), 64)));
  const auto login = nlohmann::json::parse(hz::write_login_request(field, field).str(), nullptr, false);
  if (hz::is_valid_utf8(field))
    check(login == nlohmann::json{{"username", field}, {"password", field}, {"client", "desktop"}});
  const auto put = nlohmann::json::parse(hz::write_put_request(size, "QUJD"));
  check(put == nlohmann::json{{"baseVersion", size}, {"data", "QUJD"}});
  return 0;
}
