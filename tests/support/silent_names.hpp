#pragma once
// A name look-up that never answers for names ending in ".never" (until released), as a DNS server
// that stays silent; every other name goes to the given look-up.
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

#include "common/name_resolver.hpp"

namespace hz::test {

struct SilentNames {
  std::mutex m;
  std::condition_variable cv;
  bool released = false;
  std::atomic<int> entered{0};

  void release() {
    std::lock_guard l(m);
    released = true;
    cv.notify_all();
  }
};

inline NameLookup silent_lookup(std::shared_ptr<SilentNames> s, NameLookup others) {
  return [s, others = std::move(others)](const std::string& host, std::uint16_t port) -> Result<Endpoints> {
    if (!host.ends_with(".never")) return others(host, port);
    ++s->entered;
    std::unique_lock l(s->m);
    s->cv.wait(l, [&] { return s->released; });
    return make_error("pas de réponse");
  };
}

}  // namespace hz::test
