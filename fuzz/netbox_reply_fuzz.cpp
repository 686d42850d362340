// Fuzz target for the NetBox reply readers: whatever a reply holds, its message is valid UTF-8, an
// error detail stays within 300 characters, an accepted prefix reads back as given, and an address
// that matches an object is the one its text names.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/text.hpp"
#include "netbox/netbox_export.hpp"
#include "netbox/netbox_reply.hpp"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

std::size_t chars(std::string_view s) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < s.size(); ++n) i += hz::utf8_sequence_at(s, i);
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string body = hz::utf8_lossy(std::string_view(reinterpret_cast<const char*>(data), size));
  if (const auto detail = hz::netbox_error_detail(body)) {
    check(hz::is_valid_utf8(*detail));
    check(!detail->empty() && chars(*detail) <= 300);
  }
  for (int status : {200, 400, 403, 500}) {
    const auto r = hz::netbox_reply_value(status, body);
    if (!r.ok()) check(hz::is_valid_utf8(r.message()));
    if (status == 200 && r.ok() && !r->is_null()) check(*r == nlohmann::json::parse(body));
  }

  const auto v4 = asio::ip::make_address("10.1.2.3");
  const auto v6 = asio::ip::make_address("2001:db8::1");
  for (const auto& a : {v4, v6}) {
    if (const auto p = hz::parse_prefix(a, body)) {
      check(p->text == body && p->length <= 255);
      const auto network = hz::parse_ip(std::string_view(body).substr(0, body.find('/')));
      check(network && network->is_v4() == a.is_v4());
    }
    if (hz::netbox_address_matches(a, nlohmann::json{{"address", body}}))
      check(hz::parse_ip(std::string_view(body).substr(0, body.find('/'))) == a);
  }
  return 0;
}
