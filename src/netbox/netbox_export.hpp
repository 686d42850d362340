#pragma once
// The export run's decisions over data already read: which connections, which addresses, what each
// NetBox object needs. Requests and name look-ups stay with the caller, which feeds their answers in;
// the run's order (status, tag, look-ups in connection order, addresses in address order) is the caller's.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <asio/ip/address.hpp>
#include <nlohmann/json.hpp>

#include "common/result.hpp"
#include "netbox/netbox_client.hpp"
#include "vault/records.hpp"

namespace hz {

enum class NetboxAction { create, update, unchanged, skip, error };
std::string_view to_text(NetboxAction action);

struct NetboxItem {
  std::vector<std::string> names;
  std::vector<std::string> hosts;
  std::optional<std::string> address;  // with its mask length; never on skip and error lines
  NetboxAction action = NetboxAction::skip;
  std::string detail;
  std::optional<std::string> url;
  bool operator==(const NetboxItem&) const = default;
};

struct NetboxSyncReport {
  bool applied = false;
  std::vector<NetboxItem> items;  // address lines in address order, then skip lines in connection order
  std::vector<std::string> notes;
};

// Members in the order the front end reads them; empty optionals left out.
nlohmann::ordered_json netbox_item_json(const NetboxItem& item);
nlohmann::ordered_json netbox_report_json(const NetboxSyncReport& report);

// --- Selection -------------------------------------------------------------------------------

// Vault order kept; a cycle in the folders' parent links cannot loop.
std::vector<Connection> select_sync_connections(const std::vector<Connection>& connections,
                                                const std::vector<Folder>& folders,
                                                const std::optional<std::string>& folder_id, bool recursive);
// What a run copies out of the open vault: its NetBox settings and the selected connections.
struct NetboxSyncInput {
  NetboxConfig config;
  std::vector<Connection> selected;
};
// Fails when NetBox has no address in the settings; the token is the client's to check.
Result<NetboxSyncInput> netbox_sync_input(const VaultPayload& vault, const std::optional<std::string>& folder_id,
                                          bool recursive);
std::string connection_label(const Connection& c);
NetboxItem netbox_skip_item(const Connection& c, std::string message);

// --- Hosts and groups ------------------------------------------------------------------------

// IPv4 before IPv6, each family by numeric value.
struct IpOrder {
  bool operator()(const asio::ip::address& a, const asio::ip::address& b) const;
};

// A standard address text (no zone index); brackets are the caller's to strip.
std::optional<asio::ip::address> parse_ip(std::string_view text);
// Trailing dots removed, ASCII lower-cased; none when the result is no valid host name.
std::optional<std::string> netbox_host_name(std::string_view trimmed_host);
// Loopback, unspecified and multicast addresses are never exported.
bool netbox_local_or_special(const asio::ip::address& a);

// A connection's host: an address literal, a name to resolve, or the skip message.
struct HostAddress {
  asio::ip::address address;
};
struct HostName {
  std::string name;  // normalised
};
using HostTarget = std::variant<HostAddress, HostName, std::string>;
HostTarget netbox_host_target(const Connection& c);

// What a name's look-up gave; the chosen address or the skip message, cached for the whole run.
using DnsOutcome = std::variant<asio::ip::address, std::string>;
enum class LookupEnd { answered, timed_out, failed };
DnsOutcome netbox_dns_outcome(std::string_view name, LookupEnd end, const std::vector<asio::ip::address>& answer);
// The names to resolve, each once, in the order the run meets them.
std::vector<std::string> netbox_names_to_resolve(const std::vector<Connection>& selected);

struct AddressGroup {
  std::vector<std::string> names;  // distinct labels, first met first
  std::vector<std::string> hosts;  // distinct trimmed hosts, first met first
  std::optional<std::string> dns_name;
  bool operator==(const AddressGroup&) const = default;
};
using AddressGroups = std::map<asio::ip::address, AddressGroup, IpOrder>;

struct NetboxHostPlan {
  AddressGroups groups;
  std::vector<NetboxItem> skips;  // connection order
};
// `dns` holds the outcome of every name of netbox_names_to_resolve; a missing one counts as not found.
NetboxHostPlan netbox_plan_hosts(const std::vector<Connection>& selected, const std::map<std::string, DnsOutcome>& dns);

// --- Tag -------------------------------------------------------------------------------------

std::string tag_slug(std::string_view trimmed_tag);
std::string netbox_invalid_tag_message(std::string_view tag);
// The identifier of a tag look-up's first result, when it has one.
std::optional<std::uint64_t> netbox_found_tag(const std::vector<nlohmann::json>& listed);
nlohmann::json netbox_tag_creation_body(std::string_view tag, std::string_view slug);
std::string netbox_tag_note(std::string_view tag, bool applied);

// No tag (blank), wanted but not yet in NetBox (dry run), or known by its identifier.
struct TagState {
  enum class Kind { none, wanted, known } kind = Kind::none;
  std::uint64_t id = 0;
};

// --- Reconciliation of one address -----------------------------------------------------------

std::optional<std::uint64_t> netbox_object_id(const nlohmann::json& value);
bool netbox_address_matches(const asio::ip::address& a, const nlohmann::json& object);
struct NetboxPrefix {
  unsigned length = 0;
  std::string text;
};
std::optional<NetboxPrefix> parse_prefix(const asio::ip::address& a, std::string_view text);

// Labels joined by " · ", at most 200 characters.
std::string netbox_description(const std::vector<std::string>& names);
// The queries of the address look-up ("limit" 50) and of the prefix look-up ("limit" 1000).
NetboxQuery netbox_address_lookup_query(const asio::ip::address& a);
NetboxQuery netbox_prefix_lookup_query(const asio::ip::address& a);

// Of a look-up's listed objects: none (a new address), the object to reconcile, or the ambiguity.
Result<std::optional<nlohmann::json>> netbox_existing_object(const asio::ip::address& a,
                                                             const std::vector<nlohmann::json>& listed);

struct NetboxChanges {
  nlohmann::json body = nlohmann::json::object();  // the PATCH body
  std::vector<std::string> labels;
};
NetboxChanges netbox_changes(const nlohmann::json& object, const AddressGroup& group, const std::string& description,
                             const TagState& tag);

struct NetboxMask {
  unsigned length = 0;
  std::string note;
};
// The most specific of the listed prefixes (the last one among equals), or a host mask.
NetboxMask netbox_mask(const asio::ip::address& a, const std::vector<nlohmann::json>& prefixes);
nlohmann::json netbox_creation_body(const std::string& address_text, const std::string& description,
                                    const AddressGroup& group, const TagState& tag);

std::string netbox_object_url(std::string_view base, std::uint64_t id);
inline constexpr std::string_view netbox_object_without_id = "Réponse inattendue de NetBox (adresse sans identifiant)";

// The line of an existing object: unchanged without labels, else an update (done when `applied`).
NetboxItem netbox_existing_item(const AddressGroup& group, const nlohmann::json& object, std::string_view base,
                                std::uint64_t id, const std::vector<std::string>& labels, bool applied);
NetboxItem netbox_create_item(const AddressGroup& group, std::string address_text, std::string_view note,
                              bool applied, std::optional<std::string> url);
NetboxItem netbox_error_item(const AddressGroup& group, std::string message);

}  // namespace hz
