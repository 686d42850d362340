#pragma once
// Driving the dispatcher in tests: a reply that can be waited for, and a rig with a runtime, the
// program's states and a fake application.
#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "app/composition.hpp"
#include "commands/dispatcher.hpp"
#include "common/runtime.hpp"
#include "support/fake_app.hpp"

namespace hz::test {

// A reply that can be waited for.
struct Awaited {
  std::shared_ptr<std::promise<Answer>> p = std::make_shared<std::promise<Answer>>();
  std::shared_future<Answer> f = p->get_future().share();
  std::shared_ptr<int> calls = std::make_shared<int>(0);
  Reply reply() {
    return [p = p, calls = calls](Answer a) {
      if ((*calls)++ == 0) p->set_value(std::move(a));
    };
  }
  Answer get(std::chrono::seconds limit = std::chrono::seconds(10)) const {
    if (f.wait_for(limit) != std::future_status::ready) return Error{"<no answer>"};
    return f.get();
  }
};

struct DispatchRig {
  explicit DispatchRig(std::filesystem::path dir = {}) : app(std::move(dir)) {}
  // With name look-ups of the test's own instead of the system's.
  DispatchRig(std::filesystem::path dir, NameLookup lookup) : runtime(2, 2, std::move(lookup)), app(std::move(dir)) {}
  Runtime runtime{2, 2};
  States states = make_states();
  FakeApp app;

  Answer call(Dispatcher& d, std::string name, Json args = Json::object()) {
    Awaited a;
    d.invoke(InvokeRequest{std::move(name), std::move(args), {}}, a.reply());
    return a.get();
  }
};

}  // namespace hz::test
