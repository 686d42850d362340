#pragma once
// A stand-in for the running application: a data folder of the test's choosing, events recorded,
// main-thread work run at once.
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands/dispatch.hpp"

namespace hz::test {

class FakeEvents : public EventSink {
 public:
  void emit(const std::string& event, const nlohmann::json& payload) override {
    std::lock_guard lk(m);
    emitted.emplace_back(event, payload);
  }
  std::mutex m;
  std::vector<std::pair<std::string, nlohmann::json>> emitted;
};

class FakeApp : public AppHandle {
 public:
  explicit FakeApp(std::filesystem::path dir = {}) : dir_(std::move(dir)) {}
  std::filesystem::path app_data_dir() const override { return dir_; }
  EventSink& events() override { return events_; }
  void post_main(std::function<void()> fn) override { fn(); }
  FakeEvents events_;

 private:
  std::filesystem::path dir_;
};

}  // namespace hz::test
