// Merging two large vault copies: 10,000 connections with 200 history entries each, and 100,000
// connections to show that the cost grows linearly.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "vault/merge.hpp"

namespace {

struct FixedClock final : hz::Clock {
  hz::SysTime now() const override { return *hz::parse_rfc3339("2024-06-01T00:00:00Z"); }
};

std::string stamp(int i) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "2024-%02d-%02dT%02d:%02d:%02d.%03dZ", 1 + i % 5, 1 + i % 28, i % 24, i % 60,
                (i / 60) % 60, i % 1000);
  return buf;
}

// Two copies of one vault that drifted: every third connection edited on one side, every fifth
// deleted on the other, histories grown on both.
std::pair<hz::VaultPayload, hz::VaultPayload> copies(int connections, int entries) {
  hz::VaultPayload a;
  a.meta = {"Coffre", stamp(1), stamp(2)};
  for (int i = 0; i < connections; ++i) {
    hz::Connection c;
    c.id = "4f1c2a3b-0000-4000-8000-" + std::to_string(100000000000 + i);
    c.name = "srv-" + std::to_string(i);
    c.host = "10.0." + std::to_string((i / 256) % 256) + "." + std::to_string(i % 256);
    c.port = 22;
    c.created_at = stamp(i);
    c.modified_at = stamp(i + 1);
    c.usage_by_device = {{"pc-bureau", static_cast<std::uint32_t>(i % 7)}};
    c.usage_count = static_cast<std::uint32_t>(i % 7);
    a.connections.push_back(std::move(c));
    if (entries > 0) {
      hz::CommandHistory h;
      h.connection_id = a.connections.back().id;
      for (int e = 0; e < entries; ++e) h.entries.push_back({"systemctl status service-" + std::to_string(e), stamp(e * 7 + i)});
      a.history.push_back(std::move(h));
    }
  }
  hz::VaultPayload b = a;
  for (int i = 0; i < connections; ++i) {
    if (i % 3 == 0) {
      b.connections[i].name += " (modifié)";
      b.connections[i].modified_at = "2024-05-30T00:00:00.000Z";
      b.connections[i].usage_by_device["portable"] = 3;
    }
    if (i % 5 == 0) a.deleted.push_back({b.connections[i].id, "2024-05-20T00:00:00+00:00"});
    if (entries > 0) b.history[i].entries.insert(b.history[i].entries.begin(), {"ls -la", "2024-05-31T00:00:00.000Z"});
  }
  return {std::move(a), std::move(b)};
}

void BM_MergePayloads(benchmark::State& state) {
  const auto [local, remote] = copies(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  const FixedClock clock;
  for (auto _ : state) {
    hz::VaultPayload out = hz::merge_payloads(local, remote, clock);
    benchmark::DoNotOptimize(out.connections.data());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_MergePayloads)
    ->Args({10'000, 200})
    ->Args({10'000, 0})
    ->Args({100'000, 0})
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
