// Reading and writing a large vault document: 10,000 connections with 200 history entries each.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "vault/vault_json.hpp"

namespace {

// Each field wraps on its own modulus, so any non-negative i gives a well-formed date, and the day
// stays within 1 to 28, valid in every month. For i = 61 the result is 2024-02-06T13:01:01.061Z.
// Stamps do not rise steadily with i.
std::string stamp(int i) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "2024-%02d-%02dT%02d:%02d:%02d.%03dZ", 1 + i % 12, 1 + i % 28, i % 24, i % 60,
                (i / 60) % 60, i % 1000);
  return buf;
}

hz::VaultPayload sample(int connections, int entries) {
  hz::VaultPayload p;
  p.meta = {"Coffre d'exploitation", stamp(1), stamp(2)};
  for (int f = 0; f < 50; ++f) p.folders.push_back({"folder-" + std::to_string(f), "Dossier " + std::to_string(f), std::nullopt, "#336699", stamp(f)});
  for (int i = 0; i < connections; ++i) {
    hz::Connection c;
    // Adding i to a twelve-digit base keeps the last group at twelve digits, so the id has the
    // shape of a UUID.
    c.id = "4f1c2a3b-0000-4000-8000-" + std::to_string(100000000000 + i);
    c.name = "srv-web-" + std::to_string(i) + ".exploitation.example";
    // Spreads i over three octets in base 256: i = 300 gives 10.0.1.44.
    c.host = "10." + std::to_string(i / 65536) + "." + std::to_string((i / 256) % 256) + "." + std::to_string(i % 256);
    c.port = i % 2 ? 22 : 3389;
    c.protocol = i % 2 ? hz::ConnectionProtocol::Ssh : hz::ConnectionProtocol::Rdp;
    c.username = "admin";
    // The accented letter and the quote make the JSON code handle UTF-8 and an escape in every
    // password.
    c.password = hz::SecretString("mot de passe é \"" + std::to_string(i));
    c.folder_id = "folder-" + std::to_string(i % 50);
    c.tags = {"prod", "web"};
    c.notes = "# Serveur\nRedémarrage le mardi.";
    c.created_at = stamp(i);
    c.modified_at = stamp(i + 1);
    c.usage_count = 12;
    c.last_used_at = stamp(i + 2);
    c.usage_by_device = {{"pc-bureau", 7}, {"portable", 5}};
    p.connections.push_back(std::move(c));
    hz::CommandHistory h;
    // c was moved from just above, so the id is read back from the stored element.
    h.connection_id = p.connections.back().id;
    for (int e = 0; e < entries; ++e) {
      h.entries.push_back({"journalctl -u nginx --since today | grep -i error #" + std::to_string(e), stamp(e)});
    }
    p.history.push_back(std::move(h));
  }
  return p;
}

// Built on the first call and then shared, so the two million history entries are generated once,
// outside the timed loops.
const hz::VaultPayload& shared_sample() {
  static const hz::VaultPayload p = sample(10'000, 200);
  return p;
}

void BM_WriteVaultPayload(benchmark::State& state) {
  const auto& p = shared_sample();
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string out = hz::write_vault_payload(p);
    bytes = out.size();
    benchmark::DoNotOptimize(out.data());
  }
  // Each pass writes the same payload, so the last size times the iteration count is the total.
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes) * state.iterations());
  state.counters["MiB"] = static_cast<double>(bytes) / (1024.0 * 1024.0);
}
BENCHMARK(BM_WriteVaultPayload)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_ReadVaultPayload(benchmark::State& state) {
  // Serialised before the loop, so only reading is timed.
  const std::string text = hz::write_vault_payload(shared_sample());
  for (auto _ : state) {
    auto r = hz::read_vault_payload(text);
    if (!r) state.SkipWithError(r.message().c_str());
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(text.size()) * state.iterations());
}
BENCHMARK(BM_ReadVaultPayload)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
