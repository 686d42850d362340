// Merging two drifted copies of a vault at 100, 1,000, 10,000 and 50,000 connections, without and
// with command histories: the cost per connection at each size and its growth from the size
// before (1.00 = linear), so that any non-linear growth shows. Side by side, in interleaved rounds:
// a plain copy of the same document, the least that producing a new document costs.
//   merge_bench [rounds at 10,000]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "vault/merge.hpp"

namespace {

using Clock = std::chrono::steady_clock;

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

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

template <class F>
double ms_of(F&& f) {
  const auto t = Clock::now();
  f();
  return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

void series(int entries, int rounds_at_10k) {
  std::printf("%d history entries per connection\n", entries);
  std::printf("  %7s | %10s %9s %7s | %10s | %6s\n", "conns", "merge ms", "us/conn", "growth", "copy ms", "ratio");
  const FixedClock clock;
  double previous_per_connection = 0;
  for (int n : {100, 1'000, 10'000, 50'000}) {
    const auto [local, remote] = copies(n, entries);
    // Small sizes run more rounds so that each figure stands on enough time.
    const int rounds = std::clamp(static_cast<int>(static_cast<long long>(rounds_at_10k) * 10'000 / n), 5, 201);
    std::vector<double> merge, copy;
    std::size_t kept = 0;
    for (int r = 0; r < rounds; ++r) {
      merge.push_back(ms_of([&] { kept += hz::merge_payloads(local, remote, clock).connections.size(); }));
      copy.push_back(ms_of([&] {
        hz::VaultPayload c = remote;
        kept += c.connections.size();
      }));
    }
    if (kept == 0) std::abort();
    const double m = median(merge), c = median(copy);
    const double per_connection = m * 1000.0 / n;
    char growth[16] = "-";
    if (previous_per_connection > 0) std::snprintf(growth, sizeof growth, "%.2f", per_connection / previous_per_connection);
    std::printf("  %7d | %10.2f %9.2f %7s | %10.2f | %6.2f\n", n, m, per_connection, growth, c, m / c);
    previous_per_connection = per_connection;
  }
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 9;
  std::printf("medians of interleaved rounds; growth = cost per connection / the size before's (1.00 = linear);\n"
              "ratio = merge / plain copy of the document\n");
  series(0, rounds);
  series(20, rounds);
  return 0;
}
