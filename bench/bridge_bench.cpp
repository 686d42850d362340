// Bridge figures in the real window under Xvfb: push throughput from the runtime to a page handler
// for 256 B and 64 KiB messages, and the round trip of a small synchronous command.
//   bridge_bench [rounds]
#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "e2e/harness.hpp"

using hz::e2e::Json;
using namespace std::chrono_literals;

namespace {

// The run ends only when the sender's end message and the command's own answer have both arrived.
// They can come in either order, so each one sets its flag and calls finish, which reports once
// both are set. A rejected command reports an error field instead, which main looks for.
const char* kStream = R"JS(
  const [count, size, limit, done] = arguments;
  let bytes = 0, end = false, answered = false;
  const t0 = performance.now();
  const finish = () => { if (end && answered) done({ms: performance.now() - t0, bytes}); };
  const ch = window.__HZ_BRIDGE__.channel((raw) => {
    if (raw.end) { end = true; finish(); return; }
    bytes += raw.message.pad.length;
  });
  window.__HZ_BRIDGE__.invoke('test_stream', {count, size, window: limit, onEvent: ch})
    .then(() => { answered = true; finish(); }, (e) => done({error: e}));
)JS";

// With n = 2000 this makes 100 groups, each giving the mean of 20 calls made one after the other.
// After sorting, the median is index 50 and p90 index 90, so p90 is a percentile of group means
// and a single slow call is averaged down.
const char* kRoundTrips = R"JS(
  const [n, done] = arguments;
  (async () => {
    // The page clock is coarse (about 1 ms): time groups of 20 calls, one after the other.
    const times = [];
    for (let g = 0; g < n / 20; g++) {
      const t = performance.now();
      for (let i = 0; i < 20; i++) await window.__HZ_BRIDGE__.invoke('test_echo', {i});
      times.push((performance.now() - t) / 20);
    }
    times.sort((a, b) => a - b);
    done({median: times[Math.floor(times.length / 2)], p90: times[Math.floor(times.length * 0.9)]});
  })();
)JS";

}  // namespace

int main(int argc, char** argv) {
  int rounds = argc > 1 ? std::atoi(argv[1]) : 3;
  auto display = hz::e2e::VirtualDisplay::start(false);
  if (!display) {
    std::fprintf(stderr, "no display: %s\n", display.message().c_str());
    return 1;
  }
  hz::e2e::AppSandbox sandbox;
  auto app = hz::e2e::WebDriverSession::launch({HZ_TEST_APP_BINARY, {}, (*display)->name(), sandbox.env()});
  if (!app) {
    std::fprintf(stderr, "no window: %s\n", app.message().c_str());
    return 1;
  }
  auto& s = *app.value();
  if (auto r = s.wait_for("window.__HZ_BRIDGE__ && document.readyState === 'complete'"); !r) {
    std::fprintf(stderr, "%s\n", r.message().c_str());
    return 1;
  }
  // Raised before the first execute_async, since a stream counts as one script that runs until the
  // page calls done.
  s.set_script_timeout(300s);

  // window: how many messages the sender lets wait for the page before it holds back.
  struct Case {
    const char* name;
    int count, size, window;
  };
  // At one byte per pad character the cases carry about 9.8, 24.4 and 125 MiB. The two 256 B cases
  // differ in window as well as count, and so show what holding back costs.
  for (Case c : {Case{"push 256 B", 40000, 256, 256}, Case{"push 256 B", 100000, 256, 8192},
                 Case{"push 64 KiB", 2000, 65536, 256}}) {
    std::vector<double> rates;
    for (int i = 0; i < rounds; ++i) {
      auto r = s.execute_async(kStream, Json::array({c.count, c.size, c.window}));
      // Two kinds of failure end here: the driver could not run the script, or the page answered
      // with an error field.
      if (!r || r->contains("error")) {
        std::fprintf(stderr, "%s failed: %s\n", c.name, r ? r->dump().c_str() : r.message().c_str());
        return 1;
      }
      double mib = (*r)["bytes"].get<double>() / (1024.0 * 1024.0);
      double sec = (*r)["ms"].get<double>() / 1000.0;
      rates.push_back(mib / sec);
    }
    std::sort(rates.begin(), rates.end());
    double rate = rates[rates.size() / 2];
    // Messages per second is worked back from the byte rate: 100 MiB/s at 256 B gives 409,600
    // messages/s. This holds as long as each pad is c.size long.
    std::printf("%-12s %7d messages, window %5d: %7.1f MiB/s (%.0f messages/s), median of %d\n", c.name, c.count,
                c.window, rate, rate * 1024 * 1024 / c.size, rounds);
  }
  auto rt = s.execute_async(kRoundTrips, Json::array({2000}));
  if (!rt) {
    std::fprintf(stderr, "round trips failed: %s\n", rt.message().c_str());
    return 1;
  }
  std::printf("round trip   small sync command: median %.3f ms, p90 %.3f ms (2000 calls in groups of 20)\n",
              (*rt)["median"].get<double>(), (*rt)["p90"].get<double>());
  return 0;
}
