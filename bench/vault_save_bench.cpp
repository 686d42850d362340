// save_vault round trips through the program's command table at 1,000 and 10,000 connections:
// argument reading, private keys put back, deletions, normalisation, sealing and the atomic write.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <future>

#include "common/encoding.hpp"
#include "common/random.hpp"
#include "app/composition.hpp"
#include "commands/dispatcher.hpp"
#include "vault/open_vault.hpp"
#include "vault/vault_file.hpp"
#include "vault/vault_file_document.hpp"
#include "vault/vault_json.hpp"

namespace {
namespace fs = std::filesystem;
using namespace hz;

class NoEvents : public EventSink {
 public:
  void emit(const std::string&, const nlohmann::json&) override {}
};
class BenchApp : public AppHandle {
 public:
  explicit BenchApp(fs::path d) : dir_(std::move(d)) {}
  fs::path app_data_dir() const override { return dir_; }
  EventSink& events() override { return events_; }
  void post_main(std::function<void()> fn) override { fn(); }

 private:
  fs::path dir_;
  NoEvents events_;
};

Json document_of(int n) {
  VaultPayload p = new_vault_payload("bench", "2026-01-01T00:00:00+00:00");
  for (int i = 0; i < n; ++i) {
    Connection c;
    c.id = uuid_v4();
    c.name = "serveur-" + std::to_string(i);
    c.host = "10.0." + std::to_string(i / 256 % 256) + "." + std::to_string(i % 256);
    c.port = 22;
    c.protocol = ConnectionProtocol::Ssh;
    c.username = "admin";
    c.password = SecretString(hex_encode(random_bytes(12)));
    c.tags = {"prod"};
    c.created_at = c.modified_at = "2026-01-01T00:00:00.000Z";
    p.connections.push_back(std::move(c));
  }
  return vault_payload_to_tree(p);
}

void BM_SaveVaultRoundTrip(benchmark::State& st) {
  const int n = static_cast<int>(st.range(0));
  const fs::path dir = fs::temp_directory_path() / ("hz-save-bench-" + std::to_string(::getpid()));
  fs::create_directories(dir / "data");
  const fs::path path = dir / "bench.hxv";
  KdfHeader kdf = new_kdf_header();
  auto key = derive_vault_key("pw", *base64_decode(kdf.salt_b64), kdf);
  (void)write_vault_file(path, new_vault_payload("bench", "2026-01-01T00:00:00+00:00"), kdf, *key);
  Runtime runtime(1, 1);
  States states = make_states();
  BenchApp app(dir / "data");
  Dispatcher d(states, runtime, app, command_table());
  auto call = [&](std::string name, Json args) {
    std::promise<Answer> p;
    auto f = p.get_future();
    d.invoke(InvokeRequest{std::move(name), std::move(args), {}}, [&p](Answer a) { p.set_value(std::move(a)); });
    return f.get();
  };
  if (!call("unlock_vault", {{"path", path.string()}, {"password", "pw"}}).ok()) st.SkipWithError("unlock");
  // The page sends JSON text; the bridge parses it into the argument tree.
  const std::string args = Json{{"payload", document_of(n)}, {"baseRevision", 0}}.dump();
  for (auto _ : st) {
    Answer a = call("save_vault", Json::parse(args));
    if (!a.ok()) st.SkipWithError(a.message().c_str());
  }
  fs::remove_all(dir);
}

BENCHMARK(BM_SaveVaultRoundTrip)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
