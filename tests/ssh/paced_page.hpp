#pragma once
// A terminal page that parses output at a fixed rate, like xterm.js in a web view: a message stays
// in its backlog until parsed (as the shell's acknowledged channel counts it), so the core sees how
// far behind the page is. Keeps the last 64 KiB of parsed text to look for a prompt.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "common/channel.hpp"
#include "common/encoding.hpp"

namespace hz::test {

inline constexpr std::string_view kOutputHead = R"({"type":"output","data":")";

// Bytes carried by an "output" message; 0 for the others.
inline std::size_t output_size(const std::string& m) {
  if (m.compare(0, kOutputHead.size(), kOutputHead) != 0 || m.size() < kOutputHead.size() + 2) return 0;
  const std::string_view b64(m.data() + kOutputHead.size(), m.size() - kOutputHead.size() - 2);
  return b64.size() / 4 * 3 - (b64.ends_with("==") ? 2 : b64.ends_with("=") ? 1 : 0);
}

class PacedPage final : public Channel {
 public:
  explicit PacedPage(double bytes_per_second) : rate_(bytes_per_second), worker_([this] { parse(); }) {}
  ~PacedPage() override {
    {
      std::lock_guard l(m_);
      stop_ = true;
    }
    cv_.notify_all();
    worker_.join();
  }
  bool push(std::string m) override {
    std::lock_guard l(m_);
    waiting_bytes_ += output_size(m);
    peak_bytes_ = std::max(peak_bytes_, waiting_bytes_);
    queue_.push_back(std::move(m));
    peak_messages_ = std::max(peak_messages_, queue_.size());
    cv_.notify_all();
    return true;
  }
  std::size_t backlog() const override {
    std::lock_guard l(m_);
    return queue_.size();
  }
  void when_below(std::size_t limit, std::function<void()> ready) override {
    std::unique_lock l(m_);
    if (queue_.size() <= limit) {
      l.unlock();
      ready();
      return;
    }
    waiters_.emplace_back(limit, std::move(ready));
  }
  bool closed() const override { return false; }

  bool seen(std::string_view needle) const {
    std::lock_guard l(m_);
    return tail_.find(needle) != std::string::npos;
  }
  bool exited() const {
    std::lock_guard l(m_);
    return exited_;
  }
  std::size_t parsed() const {
    std::lock_guard l(m_);
    return parsed_;
  }
  // Most output bytes (and messages) waiting unparsed since the last reset_peaks().
  std::size_t peak_bytes() const {
    std::lock_guard l(m_);
    return peak_bytes_;
  }
  std::size_t peak_messages() const {
    std::lock_guard l(m_);
    return peak_messages_;
  }
  void reset_peaks() {
    std::lock_guard l(m_);
    peak_bytes_ = waiting_bytes_;
    peak_messages_ = queue_.size();
  }
  void forget_text() {
    std::lock_guard l(m_);
    tail_.clear();
  }

 private:
  void parse() {
    std::unique_lock l(m_);
    for (;;) {
      cv_.wait(l, [&] { return stop_ || !queue_.empty(); });
      if (stop_) return;
      const std::string& m = queue_.front();
      const std::size_t n = output_size(m);
      std::string text;
      if (n) {
        auto b = base64_decode(std::string_view(m).substr(kOutputHead.size(), m.size() - kOutputHead.size() - 2));
        if (b) text.assign(b->begin(), b->end());
      } else if (m.find(R"("type":"exit")") != std::string::npos) {
        exited_ = true;
      }
      l.unlock();
      if (n) std::this_thread::sleep_for(std::chrono::duration<double>(double(n) / rate_));
      std::vector<std::function<void()>> ready;
      l.lock();
      queue_.pop_front();
      waiting_bytes_ -= n;
      parsed_ += n;
      tail_ += text;
      if (tail_.size() > 65536) tail_.erase(0, tail_.size() - 65536);
      for (auto it = waiters_.begin(); it != waiters_.end();) {
        if (queue_.size() <= it->first) {
          ready.push_back(std::move(it->second));
          it = waiters_.erase(it);
        } else {
          ++it;
        }
      }
      l.unlock();
      for (auto& f : ready) f();
      l.lock();
    }
  }

  const double rate_;
  mutable std::mutex m_;
  std::condition_variable cv_;
  std::deque<std::string> queue_;
  std::vector<std::pair<std::size_t, std::function<void()>>> waiters_;
  std::size_t waiting_bytes_ = 0, peak_bytes_ = 0, peak_messages_ = 0, parsed_ = 0;
  std::string tail_;
  bool exited_ = false;
  bool stop_ = false;
  std::thread worker_;  // last: starts once the rest is built
};

}  // namespace hz::test
