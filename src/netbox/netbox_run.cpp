/*
 * Carries out the settings check and the export as coroutines that await one request at a time.
 * netbox_sync_run stops with an error if the status call or the tag fails; after that, a failure
 * on one address becomes an error line in the report and the loop goes on. settle_tag and
 * reconcile both look up before they write, and send a POST or PATCH only when apply is set, so a
 * dry run goes through the same reads and reports what would change.
 */
#include "netbox/netbox_run.hpp"

// g++ 12 pairs asio's sized frame delete with the wrong allocation function in coroutines with many
// co_return paths and warns; asio allocates and frees the frames itself, so the warning is false here.
#if defined(__GNUC__) && !defined(__clang__) && __GNUC__ == 12
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

#include "common/text.hpp"
#include "netbox/netbox_reply.hpp"

namespace hz {
namespace {

// No tag gives the default TagState and sends no request. Otherwise the result is known with an
// id, or wanted with id 0 when a dry run finds no such tag. notes belongs to the caller's report
// and must outlive the coroutine.
asio::awaitable<Result<TagState>> settle_tag(const NetboxRequest& request, std::string tag, bool apply,
                                              std::vector<std::string>& notes) {
  if (tag.empty()) co_return TagState{};
  const std::string slug = tag_slug(tag);
  // A tag that leaves no slug is refused before anything is sent.
  if (slug.empty()) co_return make_error(netbox_invalid_tag_message(tag));
  // g++ 12 mishandles temporaries inside co_await expressions: every argument is a named local.
  std::vector<NetboxQuery> lookups{{{"slug", slug}}, {{"name", tag}}};
  // The slug is tried before the name, and the first match ends the search; the tag is created
  // only after both look-ups came back without one.
  for (auto& query : lookups) {
    auto listed = co_await netbox_list(request, "/extras/tags/", std::move(query));
    if (!listed.ok()) co_return listed.error();
    if (const auto id = netbox_found_tag(*listed)) co_return TagState{TagState::Kind::known, *id};
  }
  if (!apply) {
    notes.push_back(netbox_tag_note(tag, false));
    co_return TagState{TagState::Kind::wanted, 0};
  }
  NetboxCall create{"POST", "/extras/tags/", {}, netbox_tag_creation_body(tag, slug)};
  auto made = co_await request(std::move(create));
  if (!made.ok()) co_return made.error();
  const auto id = netbox_object_id(*made);
  if (!id) co_return make_error("Réponse inattendue de NetBox à la création de l'étiquette");
  // The note is added only once the reply has given an id, so the report does not announce a tag
  // whose creation failed.
  notes.push_back(netbox_tag_note(tag, true));
  co_return TagState{TagState::Kind::known, *id};
}

// One address: its line, an error line for any failure.
asio::awaitable<NetboxItem> reconcile(const NetboxClient& client, const NetboxRequest& request,
                                                        asio::ip::address address, const AddressGroup& group,
                                                        TagState tag, bool apply) {
  const std::string description = netbox_description(group.names);
  NetboxQuery lookup = netbox_address_lookup_query(address);
  auto listed = co_await netbox_list(request, "/ipam/ip-addresses/", std::move(lookup));
  if (!listed.ok()) co_return netbox_error_item(group, listed.message());
  auto existing = netbox_existing_object(address, *listed);
  if (!existing.ok()) co_return netbox_error_item(group, existing.message());

  // The address is already in NetBox: only its differences are sent, and with no labels there is
  // no PATCH at all. In a dry run the same labels go into the line without a request.
  if (const auto& object = existing.value()) {
    const auto id = netbox_object_id(*object);
    if (!id) co_return netbox_error_item(group, std::string(netbox_object_without_id));
    NetboxChanges changes = netbox_changes(*object, group, description, tag);
    if (!changes.labels.empty() && apply) {
      // The path ends with a slash like the others here, as NetBox's REST API expects.
      const std::string path = "/ipam/ip-addresses/" + std::to_string(*id) + "/";
      NetboxCall patch{"PATCH", path, {}, std::move(changes.body)};
      auto patched = co_await request(std::move(patch));
      if (!patched.ok()) co_return netbox_error_item(group, patched.message());
    }
    // Only changes.body was moved into the PATCH; changes.labels is still whole and tells the
    // report what differed.
    co_return netbox_existing_item(group, *object, client.base, *id, changes.labels, apply);
  }

  NetboxQuery containing = netbox_prefix_lookup_query(address);
  auto prefixes = co_await netbox_list(request, "/ipam/prefixes/", std::move(containing));
  if (!prefixes.ok()) co_return netbox_error_item(group, prefixes.message());
  const NetboxMask mask = netbox_mask(address, *prefixes);
  std::string text = address.to_string() + "/" + std::to_string(mask.length);
  if (!apply) co_return netbox_create_item(group, std::move(text), mask.note, false, std::nullopt);
  NetboxCall create{"POST", "/ipam/ip-addresses/", {}, netbox_creation_body(text, description, group, tag)};
  auto made = co_await request(std::move(create));
  if (!made.ok()) co_return netbox_error_item(group, made.message());
  std::optional<std::string> url;
  // A creation reply without an id still counts as created; the line just has no link.
  if (const auto id = netbox_object_id(*made)) url = netbox_object_url(client.base, *id);
  co_return netbox_create_item(group, std::move(text), mask.note, true, std::move(url));
}

}  // namespace

// Two kinds of failure come back the same way: the request's own error, and a reply without a
// "results" array.
asio::awaitable<Result<std::vector<nlohmann::json>>> netbox_list(const NetboxRequest& request, std::string path,
                                                                 NetboxQuery query) {
  NetboxCall call{"GET", std::move(path), std::move(query), std::nullopt};
  auto reply = co_await request(std::move(call));
  if (!reply.ok()) co_return reply.error();
  co_return netbox_list_results(*reply);
}

asio::awaitable<Result<std::string>> netbox_check(const NetboxRequest& request) {
  NetboxCall status_call{"GET", "/status/", {}, std::nullopt};
  auto status = co_await request(std::move(status_call));
  if (!status.ok()) co_return status.error();
  NetboxQuery one{{"limit", "1"}};
  auto listed = co_await netbox_list(request, "/ipam/ip-addresses/", std::move(one));
  if (!listed.ok()) co_return listed.error();
  // The version is read only after the address list succeeded, so a version in the answer means
  // both reads worked. A status that is not an object, or whose version is not a string, gives the
  // fallback text.
  const auto version = status->is_object() ? status->find("netbox-version") : status->end();
  if (status->is_object() && version != status->end() && version->is_string()) co_return version->get<std::string>();
  co_return std::string("version inconnue");
}

asio::awaitable<Result<NetboxSyncReport>> netbox_sync_run(const NetboxClient& client, const NetboxRequest& request,
                                                          const NetboxResolve& resolve, std::string tag,
                                                          std::vector<Connection> selected, bool apply) {
  NetboxSyncReport report;
  report.applied = apply;

  NetboxCall status_call{"GET", "/status/", {}, std::nullopt};
  // Only the success of this call matters, not its content: an unreachable NetBox ends the run
  // before a tag can be created.
  auto status = co_await request(std::move(status_call));
  if (!status.ok()) co_return status.error();

  // A tag made only of blanks becomes empty here, which settle_tag treats as no tag.
  std::string trimmed_tag(trim_unicode(tag));
  auto tag_state = co_await settle_tag(request, std::move(trimmed_tag), apply, report.notes);
  if (!tag_state.ok()) co_return tag_state.error();

  // Each name once, in the order the connections meet it; failures are cached too.
  std::map<std::string, DnsOutcome> dns;
  std::vector<std::string> names = netbox_names_to_resolve(selected);
  for (auto& name : names) {
    // The resolver consumes its argument, so it gets a copy and name remains available as the map
    // key.
    std::string asked = name;
    DnsOutcome outcome = co_await resolve(std::move(asked));
    dns.emplace(std::move(name), std::move(outcome));
  }
  NetboxHostPlan plan = netbox_plan_hosts(selected, dns);

  // Addresses are handled strictly one after another, and each yields exactly one line. Skipped
  // hosts follow after all of them.
  for (const auto& [address, group] : plan.groups) {
    NetboxItem line = co_await reconcile(client, request, address, group, *tag_state, apply);
    report.items.push_back(std::move(line));
  }
  for (auto& skip : plan.skips) report.items.push_back(std::move(skip));
  co_return report;
}

}  // namespace hz
