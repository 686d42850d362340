#pragma once
// What a NetBox reply means: the JSON value of a success, or the one French message of a failure.
// The transport hands over the status and the body as read (lossy UTF-8); nothing here does I/O.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/result.hpp"

namespace hz {

// The standard reason phrase of a status code, or none for a code without one.
std::optional<std::string_view> http_reason_phrase(int status);
// "403 Forbidden"; "499 <unknown status code>" for a code without a phrase.
std::string http_status_text(int status);

// The short detail of an error body: object members in key order, cut at 300 characters.
std::optional<std::string> netbox_error_detail(std::string_view body);
std::string netbox_field_text(std::string_view key, const nlohmann::json& value);

// The result of a reply: JSON (null for a blank 2xx body) or the status's message.
Result<nlohmann::json> netbox_reply_value(int status, std::string_view body);
// The message of a request that got no reply; `text` is the error with its causes joined by " : ".
std::string netbox_transport_message(bool timed_out, std::string_view text);
// The "results" array of a list reply.
Result<std::vector<nlohmann::json>> netbox_list_results(const nlohmann::json& reply);

inline constexpr std::string_view netbox_unexpected_reply =
    "Réponse inattendue : cette adresse est-elle bien celle de NetBox ?";

// The text of a JSON value as NetBox messages show it (invalid UTF-8 replaced, never thrown).
std::string json_text(const nlohmann::json& value);

}  // namespace hz
