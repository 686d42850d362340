/*
 * Decides what a NetBox export does with the vault's connections, and words the report line for
 * each outcome. Connections are selected by folder, each host becomes an address, a name to look
 * up or a skip message, and netbox_plan_hosts gathers the connections that share an address into
 * one group. For each group, the objects NetBox lists are reduced to one match or none: a match is
 * compared field by field, while a new address gets a mask and a creation body. Nothing is
 * remembered between calls, so names must be resolved before planning and the tag's state settled
 * before the comparison.
 */
#include "netbox/netbox_export.hpp"

#include <algorithm>
#include <set>

#include "common/text.hpp"
#include "common/unicode_case.hpp"
#include "netbox/netbox_reply.hpp"

namespace hz {
namespace {

std::string trimmed(std::string_view s) { return std::string(trim_unicode(s)); }

// These messages put spaces inside the guillemets.
std::string spaced_guillemets(std::string_view s) { return "« " + std::string(s) + " »"; }

// The linear search keeps the order of first meeting, which a set would lose.
template <class T>
void append_unique(std::vector<T>& list, const T& value) {
  if (std::find(list.begin(), list.end(), value) == list.end()) list.push_back(value);
}

// Counts characters, not bytes. The step is at least 1, so a sequence length of 0 still moves
// forward and counts as one character.
std::size_t char_count(std::string_view s) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < s.size(); ++n) i += std::max<std::size_t>(1, utf8_sequence_at(s, i));
  return n;
}

// Cuts on the same steps as char_count, so the two agree on what a character is; the final min
// keeps a sequence that overruns the text inside it.
std::string first_chars(std::string_view s, std::size_t n) {
  std::size_t i = 0;
  for (std::size_t count = 0; i < s.size() && count < n; ++count) i += std::max<std::size_t>(1, utf8_sequence_at(s, i));
  return std::string(s.substr(0, std::min(i, s.size())));
}

// A non-object, a missing key and a value of another type such as null all read as "", so callers
// need no separate test for absence.
std::string string_member(const nlohmann::json& object, const char* key) {
  if (!object.is_object()) return {};
  const auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

nlohmann::json id_object(std::uint64_t id) { return nlohmann::json{{"id", id}}; }

}  // namespace

std::string_view to_text(NetboxAction action) {
  switch (action) {
    case NetboxAction::create: return "create";
    case NetboxAction::update: return "update";
    case NetboxAction::unchanged: return "unchanged";
    case NetboxAction::skip: return "skip";
    case NetboxAction::error: return "error";
  }
  // Reached only by a value outside the enum.
  return "error";
}

nlohmann::ordered_json netbox_item_json(const NetboxItem& item) {
  nlohmann::ordered_json j;
  j["names"] = item.names;
  j["hosts"] = item.hosts;
  if (item.address) j["address"] = *item.address;
  j["action"] = to_text(item.action);
  j["detail"] = item.detail;
  if (item.url) j["url"] = *item.url;
  return j;
}

nlohmann::ordered_json netbox_report_json(const NetboxSyncReport& report) {
  nlohmann::ordered_json j;
  j["applied"] = report.applied;
  j["items"] = nlohmann::ordered_json::array();
  for (const auto& item : report.items) j["items"].push_back(netbox_item_json(item));
  j["notes"] = report.notes;
  return j;
}

// --- Selection -------------------------------------------------------------------------------

std::vector<Connection> select_sync_connections(const std::vector<Connection>& connections,
                                                const std::vector<Folder>& folders,
                                                const std::optional<std::string>& folder_id, bool recursive) {
  std::vector<Connection> out;
  // With no folder given, a recursive run takes the whole vault and a plain one only the
  // connections that sit in no folder.
  if (!folder_id) {
    for (const auto& c : connections)
      if (recursive || !c.folder_id) out.push_back(c);
    return out;
  }
  std::set<std::string> wanted{*folder_id};
  if (recursive) {
    std::vector<std::string> stack{*folder_id};
    while (!stack.empty()) {
      // This must be a copy: pop_back destroys the element that back() refers to.
      const std::string id = stack.back();
      stack.pop_back();
      // A folder is pushed only the first time it enters the set. If A and B are each other's
      // parent, starting from A adds B, then finds A already present and stops.
      for (const auto& f : folders)
        if (f.parent_id == id && wanted.insert(f.id).second) stack.push_back(f.id);
    }
  }
  for (const auto& c : connections)
    if (c.folder_id && wanted.contains(*c.folder_id)) out.push_back(c);
  return out;
}

Result<NetboxSyncInput> netbox_sync_input(const VaultPayload& vault, const std::optional<std::string>& folder_id,
                                          bool recursive) {
  const auto& netbox = vault.settings.netbox;
  if (!netbox || trim_unicode(netbox->url).empty()) return make_error("NetBox n'est pas configuré : Paramètres → NetBox");
  return NetboxSyncInput{*netbox, select_sync_connections(vault.connections, vault.folders, folder_id, recursive)};
}

std::string connection_label(const Connection& c) {
  std::string name = trimmed(c.name);
  // A connection with a blank name is shown by its host.
  return name.empty() ? trimmed(c.host) : name;
}

NetboxItem netbox_skip_item(const Connection& c, std::string message) {
  NetboxItem item;
  item.names = {connection_label(c)};
  item.hosts = {trimmed(c.host)};
  item.action = NetboxAction::skip;
  item.detail = std::move(message);
  return item;
}

// --- Hosts and groups ------------------------------------------------------------------------

bool IpOrder::operator()(const asio::ip::address& a, const asio::ip::address& b) const {
  // With mixed families the result is true only when a is the IPv4 one, which keeps the strict
  // ordering that the map of groups relies on.
  if (a.is_v4() != b.is_v4()) return a.is_v4();
  if (a.is_v4()) return a.to_v4().to_uint() < b.to_v4().to_uint();
  // The bytes run from most to least significant, so comparing the arrays in order compares the
  // numeric values.
  return a.to_v6().to_bytes() < b.to_v6().to_bytes();
}

std::optional<asio::ip::address> parse_ip(std::string_view text) {
  // asio would take a "%zone" suffix; NetBox addresses and host fields never carry one.
  if (text.empty() || text.find('%') != std::string_view::npos) return std::nullopt;
  // With an error code, make_address reports bad text instead of throwing, which matters because
  // host names are tried here too.
  asio::error_code ec;
  const auto a = asio::ip::make_address(std::string(text), ec);
  if (ec) return std::nullopt;
  return a;
}

std::optional<std::string> netbox_host_name(std::string_view host) {
  while (!host.empty() && host.back() == '.') host.remove_suffix(1);
  // The limit of 253 applies once trailing dots are gone.
  if (host.empty() || host.size() > 253) return std::nullopt;
  std::string name(host);
  std::size_t label = 0;
  for (char& c : name) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c == '.') {
      // A dot straight after another dot, or at the start, would leave an empty label: "a..b" is
      // refused.
      if (label == 0) return std::nullopt;
      label = 0;
      continue;
    }
    const bool allowed = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    // The counter moves only for an allowed character, so a label may hold 63 characters and the
    // 64th refuses the name.
    if (!allowed || ++label > 63) return std::nullopt;
  }
  if (label == 0) return std::nullopt;
  return name;
}

bool netbox_local_or_special(const asio::ip::address& a) {
  if (a.is_v4()) {
    const auto v = a.to_v4().to_uint();
    // The shifts test the leading bits: the first byte is 127 for loopback, and the first four
    // bits are 1110 for multicast, so 224 to 239 as a first byte all match.
    return (v >> 24) == 127 || v == 0 || (v >> 28) == 0xe;
  }
  const auto v6 = a.to_v6();
  // A first byte of 0xff marks IPv6 multicast.
  return v6.is_unspecified() || v6.is_loopback() || v6.to_bytes()[0] == 0xff;
}

HostTarget netbox_host_target(const Connection& c) {
  // Tested before the host is read, so whatever a serial connection holds there is never parsed or
  // resolved.
  if (c.protocol == ConnectionProtocol::Serial) return std::string("Console série : pas d'adresse IP");
  const std::string_view host = trim_unicode(c.host);
  std::string_view literal = host;
  // Brackets come off only for the address attempt. The name attempt below gets the host as typed,
  // so "[srv]" is neither an address nor a valid name and ends in the skip message.
  if (literal.size() >= 2 && literal.front() == '[' && literal.back() == ']') literal = literal.substr(1, literal.size() - 2);
  if (const auto a = parse_ip(literal)) return HostAddress{*a};
  if (auto name = netbox_host_name(host)) return HostName{std::move(*name)};
  return std::string("Hôte vide ou invalide");
}

DnsOutcome netbox_dns_outcome(std::string_view name, LookupEnd end, const std::vector<asio::ip::address>& answer) {
  const std::string quoted = spaced_guillemets(name);
  if (end == LookupEnd::timed_out) return quoted + " : résolution DNS trop longue";
  if (end == LookupEnd::failed) return quoted + " introuvable dans le DNS";
  if (answer.empty()) return quoted + " ne résout vers aucune adresse";
  // The first IPv4 address wins wherever it stands in the answer; without one, the first address
  // is taken. An answer of one IPv6 then two IPv4 addresses gives the second entry.
  const auto v4 = std::find_if(answer.begin(), answer.end(), [](const auto& a) { return a.is_v4(); });
  return v4 != answer.end() ? *v4 : answer.front();
}

// Names are compared after normalisation, so "SRV.lan." and "srv.lan" need one look-up. The same
// text is the key under which netbox_plan_hosts searches the outcomes.
std::vector<std::string> netbox_names_to_resolve(const std::vector<Connection>& selected) {
  std::vector<std::string> names;
  for (const auto& c : selected)
    if (const HostTarget t = netbox_host_target(c); const auto* n = std::get_if<HostName>(&t)) append_unique(names, n->name);
  return names;
}

// Each connection ends either as one skip line or as a member of exactly one group. Hosts go
// through netbox_host_target again, which gives the same names as the list that was resolved.
NetboxHostPlan netbox_plan_hosts(const std::vector<Connection>& selected, const std::map<std::string, DnsOutcome>& dns) {
  NetboxHostPlan plan;
  for (const auto& c : selected) {
    const HostTarget target = netbox_host_target(c);
    if (const auto* message = std::get_if<std::string>(&target)) {
      plan.skips.push_back(netbox_skip_item(c, *message));
      continue;
    }
    asio::ip::address address;
    std::optional<std::string> dns_name;
    if (const auto* literal = std::get_if<HostAddress>(&target)) {
      address = literal->address;
    } else {
      const std::string& name = std::get<HostName>(target).name;
      const auto it = dns.find(name);
      const DnsOutcome outcome = it != dns.end() ? it->second : DnsOutcome(spaced_guillemets(name) + " introuvable dans le DNS");
      if (const auto* message = std::get_if<std::string>(&outcome)) {
        plan.skips.push_back(netbox_skip_item(c, *message));
        continue;
      }
      address = std::get<asio::ip::address>(outcome);
      dns_name = name;
    }
    // Checked after resolution, so a name that leads to a loopback address is skipped just like a
    // literal one.
    if (netbox_local_or_special(address)) {
      plan.skips.push_back(netbox_skip_item(c, address.to_string() + " : adresse locale ou spéciale, ignorée"));
      continue;
    }
    // The group is created on first use, and only past every skip above, so no group is left
    // without a name and a host.
    AddressGroup& group = plan.groups[address];
    append_unique(group.names, connection_label(c));
    append_unique(group.hosts, trimmed(c.host));
    if (!group.dns_name && dns_name) group.dns_name = dns_name;
  }
  return plan;
}

// --- Tag -------------------------------------------------------------------------------------

std::string tag_slug(std::string_view tag) {
  // Only these accented letters fold; any other non-ASCII character is a separator.
  static const std::pair<std::string_view, char> folds[] = {
      {"à", 'a'}, {"â", 'a'}, {"ä", 'a'}, {"ç", 'c'}, {"è", 'e'}, {"é", 'e'}, {"ê", 'e'}, {"ë", 'e'},
      {"î", 'i'}, {"ï", 'i'}, {"ô", 'o'}, {"ö", 'o'}, {"ù", 'u'}, {"û", 'u'}, {"ü", 'u'},
  };
  // Lower-casing comes first because the table holds small letters only.
  const std::string lower = unicode_lower(trim_unicode(tag));
  std::string slug;
  for (std::size_t i = 0; i < lower.size();) {
    const std::size_t n = std::max<std::size_t>(1, utf8_sequence_at(lower, i));
    // The length is clamped so that a sequence cut short at the end of the text is not read past
    // it.
    const std::string_view ch(lower.data() + i, std::min(n, lower.size() - i));
    i += ch.size();
    char out = 0;
    if (ch.size() == 1) {
      const char c = ch[0];
      if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_') out = c;
    } else {
      for (const auto& [from, to] : folds)
        if (ch == from) out = to;
    }
    if (out != 0) {
      // A separator adds a dash only after some other character, so runs collapse and none leads.
      // "Réseau  Paris!" becomes "reseau-paris-", then loses its last dash below; "!!!" gives an
      // empty slug.
      slug += out;
    } else if (!slug.empty() && slug.back() != '-') {
      slug += '-';
    }
  }
  while (!slug.empty() && slug.back() == '-') slug.pop_back();
  // The slug is pure ASCII by now, so a cut at 100 bytes cannot split a character.
  if (slug.size() > 100) slug.resize(100);
  return slug;
}

std::string netbox_invalid_tag_message(std::string_view tag) {
  return "Étiquette " + spaced_guillemets(tag) + " invalide : utilisez des lettres ou des chiffres";
}

// Only the first entry counts. One without a usable id gives the same result as an empty list.
std::optional<std::uint64_t> netbox_found_tag(const std::vector<nlohmann::json>& listed) {
  if (listed.empty()) return std::nullopt;
  return netbox_object_id(listed.front());
}

nlohmann::json netbox_tag_creation_body(std::string_view tag, std::string_view slug) {
  return nlohmann::json{{"name", tag},
                        {"slug", slug},
                        {"color", "4c8cff"},
                        {"description", "Adresses synchronisées depuis Halvex Zuvova"}};
}

std::string netbox_tag_note(std::string_view tag, bool applied) {
  return applied ? "Étiquette " + spaced_guillemets(tag) + " créée dans NetBox."
                 : "L'étiquette " + spaced_guillemets(tag) + " sera créée dans NetBox.";
}

// --- Reconciliation of one address -----------------------------------------------------------

std::optional<std::uint64_t> netbox_object_id(const nlohmann::json& value) {
  if (!value.is_object()) return std::nullopt;
  const auto it = value.find("id");
  if (it == value.end() || !it->is_number_integer()) return std::nullopt;
  // The library keeps signed and unsigned integers apart, and both pass the test above. A negative
  // value is refused below, since the cast would turn it into a huge id.
  if (it->is_number_unsigned()) return it->get<std::uint64_t>();
  const auto v = it->get<std::int64_t>();
  if (v < 0) return std::nullopt;
  return static_cast<std::uint64_t>(v);
}

bool netbox_address_matches(const asio::ip::address& a, const nlohmann::json& object) {
  if (!object.is_object()) return false;
  const auto it = object.find("address");
  if (it == object.end() || !it->is_string()) return false;
  const std::string& text = it->get_ref<const std::string&>();
  const auto parsed = parse_ip(std::string_view(text).substr(0, text.find('/')));
  return parsed && *parsed == a;
}

std::optional<NetboxPrefix> parse_prefix(const asio::ip::address& a, std::string_view text) {
  const std::size_t slash = text.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  const auto network = parse_ip(text.substr(0, slash));
  // A prefix of the other family is refused. Whether the prefix contains the address is not tested
  // here; the look-up query asks NetBox for that.
  if (!network || network->is_v4() != a.is_v4()) return std::nullopt;
  std::string_view digits = text.substr(slash + 1);
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  unsigned length = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    length = length * 10 + static_cast<unsigned>(c - '0');
    // Testing after each digit keeps the number from overflowing: it never passes 2559 before
    // being refused.
    if (length > 255) return std::nullopt;
  }
  return NetboxPrefix{length, std::string(text)};
}

std::string netbox_description(const std::vector<std::string>& names) {
  std::string text;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) text += " · ";
    text += names[i];
  }
  // Counted in characters, so accents cost one each. A text of 201 characters keeps its first 199
  // plus the ellipsis, 200 in all.
  if (char_count(text) > 200) return first_chars(text, 199) + "…";
  return text;
}

NetboxQuery netbox_address_lookup_query(const asio::ip::address& a) { return {{"address", a.to_string()}, {"limit", "50"}}; }
NetboxQuery netbox_prefix_lookup_query(const asio::ip::address& a) { return {{"contains", a.to_string()}, {"limit", "1000"}}; }

Result<std::optional<nlohmann::json>> netbox_existing_object(const asio::ip::address& a,
                                                             const std::vector<nlohmann::json>& listed) {
  // Pointers into the caller's list avoid copying the objects; only the chosen one is copied into
  // the result.
  std::vector<const nlohmann::json*> matches;
  for (const auto& o : listed)
    if (netbox_address_matches(a, o)) matches.push_back(&o);
  if (matches.empty()) return std::optional<nlohmann::json>();
  if (matches.size() == 1) return std::optional<nlohmann::json>(*matches.front());
  const nlohmann::json* global = nullptr;
  std::size_t globals = 0;
  for (const auto* o : matches) {
    const auto vrf = o->find("vrf");
    // An object with no VRF, or a null one, belongs to the global table.
    if (vrf == o->end() || vrf->is_null()) {
      global = o;
      ++globals;
    }
  }
  // Among several matches, a single global one is preferred. One global and one in a VRF gives the
  // global one; two globals, or two in VRFs, are reported as ambiguous.
  if (globals == 1) return std::optional<nlohmann::json>(*global);
  return make_error(std::to_string(matches.size()) + " adresses " + a.to_string() +
                    " existent dans NetBox (VRF différents) : mise à jour ambiguë, à faire à la main");
}

// Builds the PATCH body from the fields that differ, with a label for each. The labels decide
// whether the object counts as changed, because a wanted tag adds a label but nothing to the body.
NetboxChanges netbox_changes(const nlohmann::json& object, const AddressGroup& group, const std::string& description,
                             const TagState& tag) {
  NetboxChanges changes;
  if (string_member(object, "description") != description) {
    changes.body["description"] = description;
    changes.labels.push_back("description");
  }
  // A group reached only through literal addresses has no DNS name, and then the name already in
  // NetBox is left alone.
  if (group.dns_name && string_member(object, "dns_name") != *group.dns_name) {
    changes.body["dns_name"] = *group.dns_name;
    changes.labels.push_back("nom DNS");
  }
  if (tag.kind == TagState::Kind::known) {
    std::vector<std::uint64_t> ids;
    const auto tags = object.find("tags");
    if (tags != object.end() && tags->is_array())
      for (const auto& t : *tags)
        if (const auto id = netbox_object_id(t)) ids.push_back(*id);
    if (std::find(ids.begin(), ids.end(), tag.id) == ids.end()) {
      // Tags set by others stay: the PATCH replaces the whole list.
      auto list = nlohmann::json::array();
      // With tags 3 and 7 on the object and 12 to add, the list sent is 3, 7, 12.
      for (const auto id : ids) list.push_back(id_object(id));
      list.push_back(id_object(tag.id));
      changes.body["tags"] = std::move(list);
      changes.labels.push_back("étiquette");
    }
  } else if (tag.kind == TagState::Kind::wanted) {
    // The tag has no id yet, so the change can be announced but not written.
    changes.labels.push_back("étiquette");
  }
  return changes;
}

NetboxMask netbox_mask(const asio::ip::address& a, const std::vector<nlohmann::json>& prefixes) {
  std::optional<NetboxPrefix> best;
  for (const auto& p : prefixes) {
    const auto parsed = parse_prefix(a, string_member(p, "prefix"));
    // Unparsable entries and those of the other family are passed over. Among /8, /24 and /16 the
    // /24 is kept, whatever their order.
    if (parsed && (!best || parsed->length >= best->length)) best = parsed;
  }
  if (best) return NetboxMask{best->length, "masque du préfixe " + best->text};
  // These lengths cover the single address and nothing around it.
  const unsigned length = a.is_v4() ? 32 : 128;
  return NetboxMask{length, "aucun préfixe NetBox ne la contient : /" + std::to_string(length)};
}

nlohmann::json netbox_creation_body(const std::string& address_text, const std::string& description,
                                    const AddressGroup& group, const TagState& tag) {
  nlohmann::json body{{"address", address_text}, {"status", "active"}, {"description", description}};
  if (group.dns_name) body["dns_name"] = *group.dns_name;
  // A tag that is only wanted has no id to send, so it is left out.
  if (tag.kind == TagState::Kind::known) body["tags"] = nlohmann::json::array({id_object(tag.id)});
  return body;
}

std::string netbox_object_url(std::string_view base, std::uint64_t id) {
  return std::string(base) + "/ipam/ip-addresses/" + std::to_string(id) + "/";
}

NetboxItem netbox_existing_item(const AddressGroup& group, const nlohmann::json& object, std::string_view base,
                                std::uint64_t id, const std::vector<std::string>& labels, bool applied) {
  NetboxItem item;
  item.names = group.names;
  item.hosts = group.hosts;
  // The address is shown as NetBox holds it, with its own mask, which an update does not alter.
  if (const auto it = object.find("address"); it != object.end() && it->is_string()) item.address = it->get<std::string>();
  item.url = netbox_object_url(base, id);
  if (labels.empty()) {
    item.action = NetboxAction::unchanged;
    item.detail = "Déjà à jour";
    return item;
  }
  std::string list;
  for (std::size_t i = 0; i < labels.size(); ++i) list += (i > 0 ? ", " : "") + labels[i];
  item.action = NetboxAction::update;
  item.detail = (applied ? "Mis à jour : " : "À mettre à jour : ") + list;
  return item;
}

NetboxItem netbox_create_item(const AddressGroup& group, std::string address_text, std::string_view note,
                              bool applied, std::optional<std::string> url) {
  NetboxItem item;
  item.names = group.names;
  item.hosts = group.hosts;
  item.address = std::move(address_text);
  item.action = NetboxAction::create;
  item.detail = (applied ? "Créée (" : "Sera créée (") + std::string(note) + ")";
  // In a dry run the object does not exist yet, so a link passed in is dropped.
  if (applied) item.url = std::move(url);
  return item;
}

// The names and hosts are kept so that the user can tell which connections failed.
NetboxItem netbox_error_item(const AddressGroup& group, std::string message) {
  NetboxItem item;
  item.names = group.names;
  item.hosts = group.hosts;
  item.action = NetboxAction::error;
  item.detail = std::move(message);
  return item;
}

}  // namespace hz
