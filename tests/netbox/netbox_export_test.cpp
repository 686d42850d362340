// The export run's decisions: selection, hosts and groups, tag slug, reconciliation and report lines.
#include <gtest/gtest.h>

#include "netbox/netbox_export.hpp"

namespace hz {
namespace {

using nlohmann::json;

// The id is a copy of the name, so ids() lets a test list expected connections by name. Two
// connections given the same name also share an id.
Connection conn(std::string name, std::string host, ConnectionProtocol p = ConnectionProtocol::Ssh,
                std::optional<std::string> folder = std::nullopt) {
  Connection c;
  // Copied before the next line moves the name away; the other way round the id could end up
  // empty.
  c.id = name;
  c.name = std::move(name);
  c.host = std::move(host);
  c.protocol = p;
  c.folder_id = std::move(folder);
  return c;
}

// No parent means a top-level folder. The parent is not checked, so a test can build a loop or
// point at a folder that does not exist.
Folder folder(std::string id, std::optional<std::string> parent) {
  Folder f;
  f.id = std::move(id);
  f.parent_id = std::move(parent);
  return f;
}

asio::ip::address ip(const char* text) { return asio::ip::make_address(text); }

// Keeps the order of the input, so comparisons against it check the order of the selection too.
std::vector<std::string> ids(const std::vector<Connection>& cs) {
  std::vector<std::string> out;
  for (const auto& c : cs) out.push_back(c.id);
  return out;
}

// The folders form a chain, a above b above c, and a loop between x and y. A selection keeps the
// order of the connections, not of the tree: for "a" recursively, inC comes before inB because it
// is listed first. Without a folder, the recursive flag decides between connections outside any
// folder and the whole list, which includes "gone" although its folder is unknown.
TEST(NetboxSelection, FolderRecursiveRootAndAll) {
  const std::vector<Folder> folders{folder("a", std::nullopt), folder("b", "a"), folder("c", "b"),
                                    folder("x", "y"),          folder("y", "x")};
  const std::vector<Connection> cs{conn("root", "h"), conn("inA", "h", ConnectionProtocol::Ssh, "a"),
                                   conn("inC", "h", ConnectionProtocol::Ssh, "c"),
                                   conn("inB", "h", ConnectionProtocol::Ssh, "b"),
                                   conn("inX", "h", ConnectionProtocol::Ssh, "x"),
                                   conn("gone", "h", ConnectionProtocol::Ssh, "missing")};
  struct Case {
    // No value stands for the root, which differs from an id that matches no folder.
    std::optional<std::string> folder;
    bool recursive;
    std::vector<std::string> expected;
  } cases[] = {
      {"a", false, {"inA"}},
      {"a", true, {"inA", "inC", "inB"}},
      {"b", true, {"inC", "inB"}},
      {"x", true, {"inX"}},  // a cycle in the parent links ends
      {"missing", false, {"gone"}},
      {"A", true, {}},  // ids compare byte for byte
      {std::nullopt, false, {"root"}},
      {std::nullopt, true, {"root", "inA", "inC", "inB", "inX", "gone"}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ids(select_sync_connections(cs, folders, c.folder, c.recursive)), c.expected)
        << c.folder.value_or("(none)") << " " << c.recursive;
}

// Missing settings and a blank address give the same message. Once an address is present the input
// is accepted even with an empty token, and the configuration is handed on with the selection. The
// second connection sits in folder "a", so a non-recursive run from the root must leave it out.
TEST(NetboxSelection, RunInputNeedsAnAddressInTheSettings) {
  VaultPayload vault;
  vault.connections = {conn("root", "h"), conn("inA", "h", ConnectionProtocol::Ssh, "a")};
  const std::string missing = "NetBox n'est pas configuré : Paramètres → NetBox";
  EXPECT_EQ(netbox_sync_input(vault, std::nullopt, true).message(), missing);
  vault.settings.netbox = NetboxConfig{};
  // Spaces alone count as no address.
  vault.settings.netbox->url = "  ";
  EXPECT_EQ(netbox_sync_input(vault, std::nullopt, true).message(), missing);
  vault.settings.netbox->url = "https://nb.example";  // an empty token is the client's to refuse
  vault.settings.netbox->tag = "halvex";
  const auto input = netbox_sync_input(vault, std::nullopt, false);
  ASSERT_TRUE(input.ok());
  EXPECT_EQ(input->config.tag, "halvex");
  EXPECT_EQ(ids(input->selected), (std::vector<std::string>{"root"}));
}

// Both the name and the host are trimmed, and the host is used when the trimmed name is empty.
// With both empty the label is an empty string, not an error.
TEST(NetboxLabel, NameTrimmedOrElseHost) {
  EXPECT_EQ(connection_label(conn("  web  ", "h1")), "web");
  EXPECT_EQ(connection_label(conn("   ", " h1 ")), "h1");
  EXPECT_EQ(connection_label(conn("", "")), "");
}

// Letters are lowered and some accented ones lose their accent, while "ñ" is treated as a
// separator: "mañana" gives "ma-ana". A run of separators becomes one dash, with none at either
// end, and underscores stay even when doubled. The cut to 100 characters comes after the dashes
// are trimmed: 99 letters plus "-b" make 101, so the cut removes "b" and leaves a final dash. A
// tag with nothing usable gives an empty slug.
TEST(NetboxTagSlug, Table) {
  struct Case {
    std::string tag;
    std::string slug;
  } cases[] = {
      {"Équipe Réseau", "equipe-reseau"},
      {"été 2024", "ete-2024"},
      {"_a__b_", "_a__b_"},
      {"mañana", "ma-ana"},
      {"--Prod--Web--", "prod-web"},
      {"!!!", ""},
      {"Ärger über Öl", "arger-uber-ol"},
      {"çà et là", "ca-et-la"},
      {"zuvova", "zuvova"},
      {"ÆÿÁ", ""},
      {std::string(99, 'a') + "-b", std::string(99, 'a') + "-"},
      {std::string(120, 'Z'), std::string(100, 'z')},
  };
  for (const auto& c : cases) EXPECT_EQ(tag_slug(c.tag), c.slug) << c.tag;
}

// The flag of the note chooses between "will be created" and "created". The creation body is
// compared as text, so its members must come out in the order shown.
TEST(NetboxTag, MessagesBodyAndLookup) {
  EXPECT_EQ(netbox_invalid_tag_message("!!!"), "Étiquette « !!! » invalide : utilisez des lettres ou des chiffres");
  EXPECT_EQ(netbox_tag_note("halvex", false), "L'étiquette « halvex » sera créée dans NetBox.");
  EXPECT_EQ(netbox_tag_note("halvex", true), "Étiquette « halvex » créée dans NetBox.");
  EXPECT_EQ(netbox_tag_creation_body("Équipe", "equipe").dump(),
            R"j({"color":"4c8cff","description":"Adresses synchronisées depuis Halvex Zuvova","name":"Équipe","slug":"equipe"})j");
  EXPECT_EQ(netbox_found_tag({json{{"id", 9}}, json{{"id", 10}}}), 9u);
  // The first result alone is looked at: it has no id, so the id 10 of the second is not used.
  EXPECT_EQ(netbox_found_tag({json{{"name", "x"}}, json{{"id", 10}}}), std::nullopt);
  EXPECT_EQ(netbox_found_tag({}), std::nullopt);
}

// Zero is a valid id, and so is the largest unsigned 64-bit number, which a signed or
// floating-point read would damage. A negative, fractional, quoted or null id gives no value, and
// so does JSON that is not an object, such as "[1]" or "7", without throwing.
TEST(NetboxObjectId, NonNegativeIntegersOnly) {
  EXPECT_EQ(netbox_object_id(json{{"id", 0}}), 0u);
  EXPECT_EQ(netbox_object_id(json::parse(R"j({"id":18446744073709551615})j")), 18446744073709551615u);
  for (const char* text : {R"j({"id":-1})j", R"j({"id":1.5})j", R"j({"id":"7"})j", R"j({"id":null})j", "{}", "[1]", "7"})
    EXPECT_EQ(netbox_object_id(json::parse(text)), std::nullopt) << text;
}

// The protocol is judged before the host: a serial console is skipped even though its host here is
// a good address. Brackets are accepted around an IPv6 address but not around a name, and an
// address with a zone such as %eth0 is refused. Names are lowered and lose their trailing dots; a
// label may have 63 characters but not 64, and an empty label inside the name is refused.
TEST(NetboxHosts, HostKindsAndSkipMessages) {
  struct Case {
    Connection c;
    std::string expected;  // "ip:<text>", "name:<name>" or the skip message
  } cases[] = {
      {conn("s", "10.0.0.1", ConnectionProtocol::Serial), "Console série : pas d'adresse IP"},
      {conn("a", " 10.0.0.1 "), "ip:10.0.0.1"},
      {conn("b", "[2001:DB8::1]"), "ip:2001:db8::1"},
      {conn("c", "Web01."), "name:web01"},
      {conn("d", "host..."), "name:host"},
      {conn("e", "srv_1.Example-Org.net"), "name:srv_1.example-org.net"},
      {conn("f", ""), "Hôte vide ou invalide"},
      {conn("g", "web 01"), "Hôte vide ou invalide"},
      {conn("h", "..."), "Hôte vide ou invalide"},
      {conn("i", std::string(64, 'a') + ".org"), "Hôte vide ou invalide"},
      {conn("j", std::string(63, 'a') + ".org"), "name:" + std::string(63, 'a') + ".org"},
      {conn("k", "a..b"), "Hôte vide ou invalide"},
      {conn("l", "[web01]"), "Hôte vide ou invalide"},
      {conn("m", "fe80::1%eth0"), "Hôte vide ou invalide"},
      {conn("n", "héberg.fr"), "Hôte vide ou invalide"},
  };
  for (const auto& c : cases) {
    // The result is one of three things: an address, a name still to be resolved, or the message
    // explaining the skip. The prefixes added below keep the three apart in one expected string.
    const HostTarget t = netbox_host_target(c.c);
    std::string got;
    if (const auto* a = std::get_if<HostAddress>(&t)) got = "ip:" + a->address.to_string();
    else if (const auto* n = std::get_if<HostName>(&t)) got = "name:" + n->name;
    else got = std::get<std::string>(t);
    EXPECT_EQ(got, c.expected) << c.c.host;
  }
  // 253 bytes pass, 254 do not.
  std::string n253 = std::string(63, 'a') + "." + std::string(63, 'b') + "." + std::string(63, 'c') + "." + std::string(61, 'd');
  // Three labels of 63, one of 61 and three dots make 253. Adding one letter gives a last label of
  // 62, still within the label limit, so the refusal below can come only from the total length.
  ASSERT_EQ(n253.size(), 253u);
  EXPECT_TRUE(netbox_host_name(n253).has_value());
  EXPECT_FALSE(netbox_host_name(n253 + "d").has_value());
}

TEST(NetboxHosts, LocalAndSpecialAddressesAreNotExported) {
  for (const char* a : {"127.0.0.1", "127.255.0.9", "0.0.0.0", "224.0.0.1", "239.1.1.1", "::", "::1", "ff02::1"})
    EXPECT_TRUE(netbox_local_or_special(ip(a))) << a;
  for (const char* a : {"169.254.1.1", "255.255.255.255", "10.0.0.1", "223.255.255.255", "240.0.0.1", "fe80::1",
                        "::ffff:127.0.0.1"})
    EXPECT_FALSE(netbox_local_or_special(ip(a))) << a;
}

TEST(NetboxHosts, DnsOutcomePrefersTheFirstIpv4) {
  // An outcome holds either the chosen address or the skip message; both become text so that one
  // comparison serves.
  auto text = [](const DnsOutcome& o) {
    return std::holds_alternative<std::string>(o) ? std::get<std::string>(o) : std::get<asio::ip::address>(o).to_string();
  };
  EXPECT_EQ(text(netbox_dns_outcome("web", LookupEnd::answered, {ip("2001:db8::5"), ip("10.0.0.9"), ip("10.0.0.2")})),
            "10.0.0.9");
  EXPECT_EQ(text(netbox_dns_outcome("web", LookupEnd::answered, {ip("2001:db8::5"), ip("2001:db8::1")})), "2001:db8::5");
  EXPECT_EQ(text(netbox_dns_outcome("web", LookupEnd::answered, {})), "« web » ne résout vers aucune adresse");
  EXPECT_EQ(text(netbox_dns_outcome("web", LookupEnd::failed, {})), "« web » introuvable dans le DNS");
  EXPECT_EQ(text(netbox_dns_outcome("web", LookupEnd::timed_out, {})), "« web » : résolution DNS trop longue");
}

TEST(NetboxHosts, GroupingOrderingAndSkips) {
  const std::vector<Connection> cs{
      conn("web", "web01"),
      conn("serial", "/dev/ttyS0", ConnectionProtocol::Serial),
      conn("web-alias", "Web01."),
      conn("b", "192.168.1.1"),
      conn("c", "10.0.0.10"),
      conn("lo", "127.0.0.1"),
      conn("d", "[2001:db8::1]"),
      conn("e", "10.0.0.2"),
      conn("  ", "10.0.0.2"),
      conn("ghost", "ghost.example"),
      conn("ghost2", "GHOST.example"),
      conn("web", "10.0.0.20"),
      conn("direct", "10.0.0.20"),
  };
  // Names are listed once after normalising, in order of first appearance, so GHOST.example adds
  // no second lookup. Literal addresses and the serial console need none.
  EXPECT_EQ(netbox_names_to_resolve(cs), (std::vector<std::string>{"web01", "ghost.example"}));
  // Keyed by the normalised name, the same form the list of names to resolve gives. The second
  // entry is a failed lookup, carrying the message that its connections will show.
  const std::map<std::string, DnsOutcome> dns{{"web01", ip("10.0.0.20")},
                                              {"ghost.example", std::string("« ghost.example » introuvable dans le DNS")}};
  const auto plan = netbox_plan_hosts(cs, dns);

  std::vector<std::string> order;
  for (const auto& [a, g] : plan.groups) order.push_back(a.to_string());
  EXPECT_EQ(order, (std::vector<std::string>{"10.0.0.2", "10.0.0.10", "10.0.0.20", "192.168.1.1", "2001:db8::1"}));

  const auto& web = plan.groups.at(ip("10.0.0.20"));
  // Two of the four connections are labelled "web", and the label is kept once, at its first
  // place.
  EXPECT_EQ(web.names, (std::vector<std::string>{"web", "web-alias", "direct"}));
  EXPECT_EQ(web.hosts, (std::vector<std::string>{"web01", "Web01.", "10.0.0.20"}));
  EXPECT_EQ(web.dns_name, "web01");
  const auto& two = plan.groups.at(ip("10.0.0.2"));
  EXPECT_EQ(two.names, (std::vector<std::string>{"e", "10.0.0.2"}));  // a blank name is labelled by its host
  EXPECT_EQ(two.hosts, (std::vector<std::string>{"10.0.0.2"}));
  // A group reached through a literal address alone has no DNS name to send.
  EXPECT_FALSE(plan.groups.at(ip("2001:db8::1")).dns_name.has_value());

  // Skips follow the order of the connections and are not merged: ghost and ghost2 share one
  // lookup but get a line each.
  std::vector<std::pair<std::string, std::string>> skips;
  for (const auto& s : plan.skips) {
    EXPECT_EQ(s.action, NetboxAction::skip);
    // Holds even for "lo", whose address is known; it is named in the detail instead.
    EXPECT_FALSE(s.address || s.url);
    skips.emplace_back(s.names.at(0), s.detail);
  }
  EXPECT_EQ(skips, (std::vector<std::pair<std::string, std::string>>{
                       {"serial", "Console série : pas d'adresse IP"},
                       {"lo", "127.0.0.1 : adresse locale ou spéciale, ignorée"},
                       {"ghost", "« ghost.example » introuvable dans le DNS"},
                       {"ghost2", "« ghost.example » introuvable dans le DNS"},
                   }));
}

// The family is compared before the value, so "::", the lowest IPv6 address, still follows the
// highest IPv4 one.
TEST(NetboxHosts, Ipv6SortsAfterEveryIpv4ByValue) {
  IpOrder less;
  EXPECT_TRUE(less(ip("255.255.255.255"), ip("::")));
  EXPECT_TRUE(less(ip("10.0.0.9"), ip("10.0.0.10")));
  EXPECT_TRUE(less(ip("2001:db8::2"), ip("2001:db8::10")));
  // An address must not sort before itself, or a sorted container using this order would
  // misbehave.
  EXPECT_FALSE(less(ip("10.0.0.1"), ip("10.0.0.1")));
}

// The limit counts characters, not bytes: "é" takes two bytes in UTF-8, so 201 of them are 402
// bytes. The cut keeps 199 and adds the ellipsis, 200 characters in all. A description of exactly
// 200 is left whole.
TEST(NetboxDescription, NamesJoinedAndCutAtTwoHundred) {
  EXPECT_EQ(netbox_description({"web", "web-alias"}), "web · web-alias");
  const std::string exact(200, 'a');
  EXPECT_EQ(netbox_description({exact}), exact);
  std::string long_name;
  for (int i = 0; i < 201; ++i) long_name += "é";
  std::string expected;
  for (int i = 0; i < 199; ++i) expected += "é";
  EXPECT_EQ(netbox_description({long_name}), expected + "…");
}

TEST(NetboxMatching, AddressPartBeforeTheSlashMustEqual) {
  EXPECT_TRUE(netbox_address_matches(ip("10.1.2.3"), json{{"address", "10.1.2.3/24"}}));
  EXPECT_TRUE(netbox_address_matches(ip("10.1.2.3"), json{{"address", "10.1.2.3"}}));
  EXPECT_TRUE(netbox_address_matches(ip("2001:db8::1"), json{{"address", "2001:DB8:0::1/64"}}));
  EXPECT_FALSE(netbox_address_matches(ip("10.1.2.3"), json{{"address", "10.1.2.30/24"}}));
  EXPECT_FALSE(netbox_address_matches(ip("10.1.2.3"), json{{"address", "::ffff:10.1.2.3/128"}}));
  EXPECT_FALSE(netbox_address_matches(ip("10.1.2.3"), json{{"address", 5}}));
  EXPECT_FALSE(netbox_address_matches(ip("10.1.2.3"), json{{"id", 5}}));
}

// The length is read as a number from 0 to 255 and not held to the 32 bits of IPv4, so /255 parses
// and /256 does not. A leading plus and leading zeros are allowed; a minus, an inner space or no
// digits are refused. The prefix must be of the same family as the address.
TEST(NetboxPrefix, ParseTable) {
  struct Case {
    const char* address;
    const char* text;
    // No value means that the prefix is refused.
    std::optional<unsigned> length;
  } cases[] = {
      {"10.1.2.3", "10.0.0.0/8", 8},      {"10.1.2.3", "10.1.0.0/+16", 16}, {"10.1.2.3", "10.1.0.0/255", 255},
      {"10.1.2.3", "10.1.0.0/256", {}},   {"10.1.2.3", "10.1.0.0/", {}},    {"10.1.2.3", "10.1.0.0/+", {}},
      {"10.1.2.3", "10.1.0.0/-1", {}},    {"10.1.2.3", "10.1.0.0", {}},     {"10.1.2.3", "2001:db8::/32", {}},
      {"10.1.2.3", "10.1.0.0/1 6", {}},   {"2001:db8::1", "2001:db8::/32", 32},
      {"10.1.2.3", "10.1.0.0/0000000000000024", 24},
  };
  for (const auto& c : cases) {
    const auto p = parse_prefix(ip(c.address), c.text);
    EXPECT_EQ(p ? std::optional<unsigned>(p->length) : std::nullopt, c.length) << c.text;
  }
}

// The longest prefix gives the mask, here /16 over /8. When no entry is usable the address gets
// the full length of its family, /32 or /128, and the note says so.
TEST(NetboxMask, MostSpecificPrefixWinsLastAmongEquals) {
  const auto a = ip("10.1.2.3");
  const auto m = netbox_mask(a, {json{{"prefix", "10.0.0.0/8"}}, json{{"prefix", "10.1.0.0/16"}}});
  EXPECT_EQ(m.length, 16u);
  EXPECT_EQ(m.note, "masque du préfixe 10.1.0.0/16");
  // Both entries have length 16, so the plus sign, quoted in the note as received, shows that the
  // later one was taken. The numeric prefix is passed over.
  const auto tie = netbox_mask(a, {json{{"prefix", "10.1.0.0/16"}}, json{{"prefix", "10.1.0.0/+16"}}, json{{"prefix", 3}}});
  EXPECT_EQ(tie.note, "masque du préfixe 10.1.0.0/+16");
  const auto none = netbox_mask(a, {json{{"prefix", "2001:db8::/32"}}, json{{"id", 1}}});
  EXPECT_EQ(none.length, 32u);
  EXPECT_EQ(none.note, "aucun préfixe NetBox ne la contient : /32");
  EXPECT_EQ(netbox_mask(ip("2001:db8::1"), {}).note, "aucun préfixe NetBox ne la contient : /128");
}

// Objects whose address differs are set aside first. A single match is taken whatever its VRF;
// among several, the one outside any VRF wins, with a null and an absent "vrf" meaning the same.
// Two matches in VRFs, or two outside, are ambiguous and give an error rather than a guess at
// which to update.
TEST(NetboxExisting, VrfAmbiguityAndTheGlobalOne) {
  const auto a = ip("10.1.2.3");
  const json in_vrf1{{"id", 1}, {"address", "10.1.2.3/24"}, {"vrf", {{"id", 4}}}};
  const json in_vrf2{{"id", 2}, {"address", "10.1.2.3/24"}, {"vrf", {{"id", 5}}}};
  const json global{{"id", 3}, {"address", "10.1.2.3/24"}, {"vrf", nullptr}};
  const json no_vrf{{"id", 6}, {"address", "10.1.2.3/16"}};
  const json other{{"id", 7}, {"address", "10.1.2.30/24"}};

  // Success without an object means that nothing matches, which is distinct from the ambiguity
  // error.
  EXPECT_EQ(netbox_existing_object(a, {other}).value(), std::nullopt);
  EXPECT_EQ(netbox_existing_object(a, {other, in_vrf1}).value(), in_vrf1);
  EXPECT_EQ(netbox_existing_object(a, {in_vrf1, global, in_vrf2}).value(), global);
  EXPECT_EQ(netbox_existing_object(a, {no_vrf, in_vrf2}).value(), no_vrf);
  const auto two = netbox_existing_object(a, {in_vrf1, in_vrf2, other});
  ASSERT_FALSE(two.ok());
  EXPECT_EQ(two.message(),
            "2 adresses 10.1.2.3 existent dans NetBox (VRF différents) : mise à jour ambiguë, à faire à la main");
  const auto two_globals = netbox_existing_object(a, {global, no_vrf});
  ASSERT_FALSE(two_globals.ok());
  // The first 21 bytes cover the count and the address, enough to show that the count is 2.
  EXPECT_EQ(two_globals.message().substr(0, 21), "2 adresses 10.1.2.3 e");
}

// The labels name the differences for the report and the body holds what to send. The tag list
// sent includes the ids already present, since writing it sets the whole list: an object with tag
// 3 gets 3 and 9. Unreadable tags count as an empty list, and entries without an id are dropped.
TEST(NetboxChanges, ComparisonTable) {
  AddressGroup named{{"web"}, {"web01"}, "web01"};
  // With no DNS name in the group, an existing one in NetBox is neither reported nor changed.
  AddressGroup literal{{"db"}, {"10.0.0.5"}, std::nullopt};
  const TagState none{};
  // A tag to be created has no id yet, so it gives a label but nothing in the body.
  const TagState wanted{TagState::Kind::wanted, 0};
  const TagState known{TagState::Kind::known, 9};
  struct Case {
    const char* what;
    json object;
    AddressGroup group;
    TagState tag;
    std::vector<std::string> labels;
    json body;
  } cases[] = {
      {"up to date", json{{"description", "web"}, {"dns_name", "web01"}, {"tags", {{{"id", 9}}, {{"id", 3}}}}}, named,
       known, {}, json::object()},
      {"other tag kept", json{{"description", "web"}, {"dns_name", "web01"}, {"tags", {{{"id", 3}, {"name", "x"}}}}},
       named, known, {"étiquette"}, json{{"tags", {{{"id", 3}}, {{"id", 9}}}}}},
      {"all differ", json{{"description", nullptr}, {"tags", "bad"}}, named, known,
       {"description", "nom DNS", "étiquette"}, json{{"description", "web"}, {"dns_name", "web01"}, {"tags", {{{"id", 9}}}}}},
      {"dns name ignored without one", json{{"description", "db"}, {"dns_name", "old"}}, literal, none, {}, json::object()},
      {"tag still to create", json{{"description", "db"}}, literal, wanted, {"étiquette"}, json::object()},
      {"tags without id dropped", json{{"description", "db"}, {"tags", {{{"name", "a"}}, {{"id", 4}}}}}, literal, known,
       {"étiquette"}, json{{"tags", {{{"id", 4}}, {{"id", 9}}}}}},
  };
  for (const auto& c : cases) {
    // The description is built from the group's names and passed in, so it is compared already
    // joined and cut.
    const auto ch = netbox_changes(c.object, c.group, netbox_description(c.group.names), c.tag);
    EXPECT_EQ(ch.labels, c.labels) << c.what;
    EXPECT_EQ(ch.body, c.body) << c.what;
  }
}

// Members without a value are left out rather than sent as null: the second body has no dns_name,
// and no tags because a wanted tag has no id yet. Both sides are compared as JSON values, so
// member order does not matter here.
TEST(NetboxCreation, BodyCarriesDnsNameAndTagOnlyWhenKnown) {
  AddressGroup named{{"web"}, {"web01"}, "web01"};
  AddressGroup literal{{"db"}, {"10.0.0.5"}, std::nullopt};
  EXPECT_EQ(netbox_creation_body("10.1.2.3/16", "web", named, TagState{TagState::Kind::known, 9}),
            json::parse(R"j({"address":"10.1.2.3/16","status":"active","description":"web","dns_name":"web01","tags":[{"id":9}]})j"));
  EXPECT_EQ(netbox_creation_body("10.0.0.5/32", "db", literal, TagState{TagState::Kind::wanted, 0}),
            json::parse(R"j({"address":"10.0.0.5/32","status":"active","description":"db"})j"));
}

// The flag tells whether changes were written, and with it the wording moves from what will be
// done to what was done. The JSON lines are compared as text, so the order of their members
// counts, and optional members without a value are absent.
TEST(NetboxLines, EachCaseGivesItsLine) {
  AddressGroup g{{"web", "web-alias"}, {"web01", "Web01."}, "web01"};
  const json object{{"id", 12}, {"address", "10.0.0.20/24"}};
  const std::string base = "https://nb.example";

  // An empty list of labels makes the item unchanged, whatever the flag says.
  const auto unchanged = netbox_existing_item(g, object, base, 12, {}, true);
  EXPECT_EQ(netbox_item_json(unchanged).dump(),
            R"j({"names":["web","web-alias"],"hosts":["web01","Web01."],"address":"10.0.0.20/24","action":"unchanged","detail":"Déjà à jour","url":"https://nb.example/ipam/ip-addresses/12/"})j");
  EXPECT_EQ(netbox_existing_item(g, object, base, 12, {"description", "étiquette"}, false).detail,
            "À mettre à jour : description, étiquette");
  const auto updated = netbox_existing_item(g, object, base, 12, {"nom DNS"}, true);
  EXPECT_EQ(updated.action, NetboxAction::update);
  EXPECT_EQ(updated.detail, "Mis à jour : nom DNS");
  // An object without an address still gives an item, with that member left empty.
  EXPECT_FALSE(netbox_existing_item(g, json{{"id", 12}}, base, 12, {}, false).address.has_value());

  // A dry run has created nothing to link to, so the URL passed in is dropped.
  const auto dry = netbox_create_item(g, "10.1.2.3/16", "masque du préfixe 10.1.0.0/16", false, std::string("ignored"));
  EXPECT_EQ(netbox_item_json(dry).dump(),
            R"j({"names":["web","web-alias"],"hosts":["web01","Web01."],"address":"10.1.2.3/16","action":"create","detail":"Sera créée (masque du préfixe 10.1.0.0/16)"})j");
  const auto made = netbox_create_item(g, "10.1.2.3/32", "aucun préfixe NetBox ne la contient : /32", true,
                                       netbox_object_url(base, 40));
  EXPECT_EQ(made.detail, "Créée (aucun préfixe NetBox ne la contient : /32)");
  EXPECT_EQ(made.url, "https://nb.example/ipam/ip-addresses/40/");
  // After a real creation the URL may still be unknown, and the item then goes without one.
  EXPECT_FALSE(netbox_create_item(g, "10.1.2.3/32", "n", true, std::nullopt).url.has_value());

  // An error item carries the group's names and hosts but no address.
  EXPECT_EQ(netbox_item_json(netbox_error_item(g, std::string(netbox_object_without_id))).dump(),
            R"j({"names":["web","web-alias"],"hosts":["web01","Web01."],"action":"error","detail":"Réponse inattendue de NetBox (adresse sans identifiant)"})j");
  // The name and the host are trimmed in the item as well.
  EXPECT_EQ(netbox_item_json(netbox_skip_item(conn(" s ", " h "), "m")).dump(),
            R"j({"names":["s"],"hosts":["h"],"action":"skip","detail":"m"})j");
}

// An empty list of items is written as [] and not left out.
TEST(NetboxReport, MembersInOrder) {
  NetboxSyncReport r;
  r.applied = true;
  r.notes = {"Étiquette « x » créée dans NetBox."};
  EXPECT_EQ(netbox_report_json(r).dump(), R"j({"applied":true,"items":[],"notes":["Étiquette « x » créée dans NetBox."]})j");
}

// The address goes in as plain text without a mask. The pairs are ordered, so the filter must come
// before the limit, and the prefix lookup has the larger limit, 1000 against 50.
TEST(NetboxQueries, LookupQueriesUseTheAddressText) {
  EXPECT_EQ(netbox_address_lookup_query(ip("2001:db8::1")),
            (NetboxQuery{{"address", "2001:db8::1"}, {"limit", "50"}}));
  EXPECT_EQ(netbox_prefix_lookup_query(ip("10.1.2.3")), (NetboxQuery{{"contains", "10.1.2.3"}, {"limit", "1000"}}));
}

}  // namespace
}  // namespace hz
