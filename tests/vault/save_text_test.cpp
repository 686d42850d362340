// save_vault from the page's call text: the payload is now read straight from the text. Every call
// must end as it did when the bridge parsed the whole call into a tree and the row read the tree:
// the same answer (or the same error text) and the same open vault afterwards.
#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <string>

#include "app/composition.hpp"
#include "commands/dispatcher.hpp"
#include "common/encoding.hpp"
#include "shell/bridge_call.hpp"
#include "support/cheap_kdf.hpp"
#include "support/fake_app.hpp"
#include "support/files.hpp"
#include "vault/app_state.hpp"
#include "vault/open_vault.hpp"
#include "vault/vault_file.hpp"
#include "vault/vault_file_document.hpp"
#include "vault/vault_json.hpp"

namespace hz {
namespace {
namespace fs = std::filesystem;

// Expectations: "ok", "!<key>" for the invalid-arguments text naming that key, "unreadable" for
// a call the bridge cannot read at all.
struct Case {
  const char* name;
  std::string args;  // the "args" member as the page writes it; empty: no "args" member
  const char* expect;
};

const std::string kMeta = R"({"name":"Coffre","createdAt":"2026-01-01T00:00:00.000Z","modifiedAt":"2026-01-02T00:00:00.000Z"})";

// A connection as the front end writes it, with `extra` members added last (repeats included).
std::string connection(const std::string& extra = "", const std::string& port = "22") {
  return R"({"id":"c-1","name":"srv","host":"10.0.0.9","port":)" + port +
         R"(,"protocol":"ssh","username":"root","password":"mot de passe é","os":"linux","tags":["prod"],)"
         R"("createdAt":"2026-01-01T00:00:00.000Z","modifiedAt":"2026-01-01T00:00:00.000Z")" + extra + "}";
}

std::string payload_with(const std::string& connection_text) {
  return R"({"meta":)" + kMeta + R"(,"connections":[)" + connection_text + "]}";
}

std::string args_with(const std::string& payload, const std::string& tail = R"(,"baseRevision":0)") {
  return R"({"payload":)" + payload + tail + "}";
}

std::string port(const std::string& value) { return args_with(payload_with(connection("", value))); }
std::string member(const std::string& extra) { return args_with(payload_with(connection(extra))); }

const Case kCases[] = {
    {"good", args_with(payload_with(connection())), "ok"},
    {"good_without_base_revision", args_with(payload_with(connection()), ""), "ok"},
    {"base_revision_null", args_with(payload_with(connection()), R"(,"baseRevision":null)"), "ok"},
    {"members_in_any_order", R"({"baseRevision":0,"payload":{"connections":[)" + connection() + R"(],"meta":)" + kMeta + "}}",
     "ok"},
    {"payload_missing", R"({"baseRevision":0})", "!payload"},
    {"payload_null", R"({"payload":null})", "!payload"},
    {"payload_number", R"({"payload":5})", "!payload"},
    {"payload_text", R"({"payload":"coffre"})", "!payload"},
    {"payload_list", R"({"payload":[]})", "!payload"},
    {"payload_empty", R"({"payload":{}})", "!payload"},
    {"meta_number", R"({"payload":{"meta":5}})", "!payload"},
    {"snippets_null", args_with(R"({"meta":)" + kMeta + R"(,"snippets":null})"), "!payload"},
    {"settings_bad_field", args_with(R"({"meta":)" + kMeta + R"(,"settings":{"autoLockMinutes":"10","theme":"dark"}})"),
     "!payload"},
    {"args_absent", "", "!payload"},
    {"args_not_an_object", "[1]", "!payload"},
    // A bad connection field.
    {"port_text", port(R"("22")"), "!payload"},
    {"port_negative", port("-1"), "!payload"},
    {"port_minus_zero", port("-0"), "ok"},
    {"port_u32_max", port("4294967295"), "ok"},
    {"port_beyond_u32", port("4294967296"), "!payload"},
    {"port_fraction", port("22.5"), "!payload"},
    {"port_integral_fraction", port("22.0"), "!payload"},
    {"port_exponent", port("2e1"), "!payload"},
    {"port_null", port("null"), "!payload"},
    {"protocol_unknown", args_with(payload_with(R"({"protocol":"telnet"})")), "!payload"},
    {"connection_without_host", args_with(payload_with(R"({"id":"c","name":"n","port":1})")), "!payload"},
    // The first fault named follows the tree's key order: host before name.
    {"two_faults", args_with(payload_with(R"({"name":5,"host":6})")), "!payload"},
    {"protocol_as_map", member(R"(,"protocol":{"rdp":null})"), "ok"},
    {"protocol_map_of_two", member(R"(,"protocol":{"rdp":null,"ssh":null})"), "!payload"},
    {"protocol_map_unit_not_null", member(R"(,"protocol":{"rdp":1})"), "!payload"},
    {"display_color_depth_beyond_u8", member(R"(,"display":{"resolution":"fullscreen","colorDepth":256})"), "!payload"},
    // Huge numbers: beyond 64 bits the tree holds a double; beyond a double the call is unreadable.
    {"port_beyond_u64", port("18446744073709551616"), "!payload"},
    {"port_beyond_i64_negative", port("-9223372036854775809"), "!payload"},
    {"port_no_double_holds", port(std::string(400, '9')), "unreadable"},
    {"port_exponent_overflow", port("1e400"), "unreadable"},
    {"skipped_member_no_double_holds", member(R"(,"extra":-1e400)"), "unreadable"},
    {"skipped_member_underflow", member(R"(,"extra":1e-400)"), "ok"},
    // Texts: escapes, surrogate pairs, a lone surrogate (JSON.stringify writes one as "\udXXX").
    {"escapes_in_texts", member(R"(,"notes":"ligne\n\t\"cit\u00e9e\" \\ \/ \u0000 \ud83d\ude00")"), "ok"},
    {"escaped_keys", R"({"p\u0061yload":{"m\u0065ta":)" + kMeta + R"(,"conn\u0065ctions":[)" + connection() + "]}}",
     "ok"},
    {"lone_leading_surrogate_in_password", member(R"(,"notes":"\ud800")"), "unreadable"},
    {"lone_trailing_surrogate_in_name", args_with(payload_with(R"({"name":"\udc00"})")), "unreadable"},
    {"lone_surrogate_in_a_skipped_member", member(R"(,"extra":["\ud83d"])"), "unreadable"},
    // Repeated keys: the tree keeps the last value, so an earlier bad one is forgotten.
    {"meta_repeated", R"({"payload":{"meta":{"name":"A"},"meta":)" + kMeta + "}}", "ok"},
    {"meta_repeated_last_bad", R"({"payload":{"meta":)" + kMeta + R"(,"meta":5}})", "!payload"},
    {"port_repeated_first_bad", member(R"(,"port":"x","port":23)"), "ok"},
    {"port_repeated_last_bad", member(R"(,"port":23,"port":"x")"), "!payload"},
    {"password_repeated", member(R"(,"password":"second")"), "ok"},
    {"usage_by_device_repeated", member(R"(,"usageByDevice":{"pc":-1,"pc":2,"portable":1})"), "ok"},
    {"protocol_map_repeated", member(R"(,"protocol":{"rdp":null,"rdp":null})"), "ok"},
    {"payload_repeated_first_bad", R"({"payload":5,"payload":)" + payload_with(connection()) + "}", "ok"},
    {"payload_repeated_last_bad", R"({"payload":)" + payload_with(connection()) + R"(,"payload":5})", "!payload"},
    {"base_revision_repeated", args_with(payload_with(connection()), R"(,"baseRevision":-1,"baseRevision":0)"), "ok"},
    // Unknown members, however deep, are passed over.
    {"unknown_member_deep", member(R"(,"extra":)" + std::string(3000, '[') + std::string(3000, ']')), "ok"},
    {"unknown_top_level_member", R"({"payload":{"meta":)" + kMeta + R"(,"later":{"x":[1,{"y":null}]}},"other":1})", "ok"},
    // The revision the edit started from.
    {"base_revision_negative", args_with(payload_with(connection()), R"(,"baseRevision":-1)"), "!baseRevision"},
    {"base_revision_fraction", args_with(payload_with(connection()), R"(,"baseRevision":1.5)"), "!baseRevision"},
    {"base_revision_text", args_with(payload_with(connection()), R"(,"baseRevision":"0")"), "!baseRevision"},
    {"base_revision_u64_max_is_stale", args_with(payload_with(connection()), R"(,"baseRevision":18446744073709551615)"),
     "ok"},
    {"payload_fault_named_before_revision", args_with("{}", R"(,"baseRevision":-1)"), "!payload"},
};

class SaveFromText : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(dir_ / "data");
    app_ = std::make_unique<test::FakeApp>(dir_ / "data");
    dispatcher_ = std::make_unique<Dispatcher>(states_, runtime_, *app_, command_table());
    baseline_ = dir_ / "baseline.hxv";
    path_ = dir_ / "office.hxv";
    KdfHeader k = test::cheap_kdf_header();
    auto key = derive_vault_key("pw", *base64_decode(k.salt_b64), k);
    VaultPayload p = new_vault_payload("office", "2026-01-01T00:00:00+00:00");
    VaultSshKey sk;
    sk.id = "key-1";
    sk.name = "deploy";
    sk.algorithm = "ed25519";
    sk.public_key = "ssh-ed25519 AAAA";
    sk.fingerprint = "SHA256:x";
    sk.private_key = SecretString("PRIVATE-KEY");
    sk.created_at = sk.modified_at = "2026-01-01T00:00:00.000Z";
    p.ssh_keys.push_back(sk);
    ASSERT_TRUE(write_vault_file(baseline_, p, k, *key).ok());
  }
  void TearDown() override { dispatcher_.reset(); }

  Answer call(InvokeRequest r) {
    auto p = std::make_shared<std::promise<Answer>>();
    auto f = p->get_future();
    dispatcher_->invoke(std::move(r), [p](Answer a) { p->set_value(std::move(a)); });
    if (f.wait_for(std::chrono::seconds(20)) != std::future_status::ready) return Error{"<no answer>"};
    return f.get();
  }

  // The same vault, freshly opened at revision 0, before each call.
  void reopen() {
    fs::copy_file(baseline_, path_, fs::copy_options::overwrite_existing);
    auto r = call(InvokeRequest{"unlock_vault", {{"path", path_.string()}, {"password", "pw"}}, {}});
    ASSERT_TRUE(r.ok()) << r.message();
  }

  // The open vault as text; tombstones carry the time of the save, which two calls cannot share.
  std::string open_vault_text() {
    auto lock = states_.app->lock();
    if (!lock || !**lock) return "<locked>";
    VaultPayload p = (**lock)->payload;
    for (auto& t : p.deleted) t.deleted_at.clear();
    return "revision " + std::to_string((**lock)->history.revision) + " " + write_vault_payload(p);
  }

  static std::string outcome_of(const Answer& a) { return a.ok() ? a.value().dump() : "!" + a.message(); }

  // The former road: the whole call parsed into a tree, its "args" handed on as a tree.
  std::string former(const std::string& text) {
    reopen();
    Json msg = Json::parse(text, nullptr, false);
    if (msg.is_discarded()) return "unreadable";
    Json args;
    if (auto a = msg.find("args"); a != msg.end()) args = std::move(*a);
    return outcome_of(call(InvokeRequest{msg["cmd"].get<std::string>(), std::move(args), {}})) + " | " +
           open_vault_text();
  }

  // Now: the bridge's reading, the argument text handed on.
  std::string now(const std::string& text) {
    reopen();
    const shell::PageMessage msg = shell::read_page_message(text);
    if (msg.kind == shell::PageMessage::Kind::unreadable) return "unreadable";
    EXPECT_EQ(msg.kind, shell::PageMessage::Kind::invoke);
    return outcome_of(call(InvokeRequest{msg.command, {}, {}, msg.args_text})) + " | " + open_vault_text();
  }

  test::TempDir dir_{"hz-savetext"};
  fs::path baseline_, path_;
  Runtime runtime_{1, 1};
  States states_ = make_states();
  std::unique_ptr<test::FakeApp> app_;
  std::unique_ptr<Dispatcher> dispatcher_;
};

TEST_F(SaveFromText, EveryCallEndsAsWhenTheWholeCallWasParsedFirst) {
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    std::string text = R"({"t":"invoke","id":5,"cmd":"save_vault")";
    if (!c.args.empty()) text += R"(,"args":)" + c.args;
    text += "}";
    const std::string was = former(text);
    const std::string is = now(text);
    EXPECT_EQ(is, was);
    const std::string expect = c.expect;
    if (expect == "unreadable") {
      EXPECT_EQ(is, "unreadable");
    } else if (expect == "ok") {
      EXPECT_NE(is.front(), '!') << is;
    } else {
      EXPECT_EQ(is.find("!" + cmd::invalid_args_text("save_vault", expect.substr(1), "")), 0u) << is;
    }
  }
}

TEST_F(SaveFromText, TheSavedVaultHoldsWhatThePageSent) {
  reopen();
  const std::string key = R"({"id":"key-1","name":"deploy","algorithm":"ed25519","publicKey":"ssh-ed25519 AAAA",)"
                          R"("fingerprint":"SHA256:x","privateKey":"","createdAt":"2026-01-01T00:00:00.000Z",)"
                          R"("modifiedAt":"2026-01-01T00:00:00.000Z"})";
  const std::string text = R"({"t":"invoke","id":5,"cmd":"save_vault","args":{"payload":{"meta":)" + kMeta +
                           R"(,"connections":[)" + connection(R"(,"notes":"caf\u00e9")") + R"(],"sshKeys":[)" + key +
                           R"(]},"baseRevision":0}})";
  const shell::PageMessage msg = shell::read_page_message(text);
  Answer a = call(InvokeRequest{msg.command, {}, {}, msg.args_text});
  ASSERT_TRUE(a.ok()) << a.message();
  EXPECT_EQ(a.value(), 0);
  auto on_disk = open_vault_file(path_, "pw");
  ASSERT_TRUE(on_disk.ok()) << on_disk.message();
  ASSERT_EQ(on_disk->payload.connections.size(), 1u);
  const Connection& c = on_disk->payload.connections[0];
  EXPECT_EQ(c.password.view(), "mot de passe é");
  EXPECT_EQ(c.notes, "café");
  EXPECT_EQ(c.port, 22u);
  // The private key that the page never gets was put back.
  ASSERT_EQ(on_disk->payload.ssh_keys.size(), 1u);
  EXPECT_EQ(on_disk->payload.ssh_keys[0].private_key.view(), "PRIVATE-KEY");
}

}  // namespace
}  // namespace hz
