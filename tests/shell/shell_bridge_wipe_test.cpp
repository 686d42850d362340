// Answers to the page carry vault payloads and passwords: once handed on, or dropped unsent, no
// buffer of the outbox goes back to the allocator with their text. Watched by replacing the
// global operator delete in this test program.
#include <gtest/gtest.h>
#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string_view>

#include "shell/bridge_outbox.hpp"

namespace {

constexpr std::string_view kMarker = "MotDePasse-tres-secret-7f3a9c51";
std::atomic<bool> g_watch{false};
std::atomic<int> g_unwiped{0};

void check_freed(void* p, std::size_t n) {
  if (!p || !g_watch.load(std::memory_order_relaxed)) return;
  if (std::string_view(static_cast<const char*>(p), n).find(kMarker) != std::string_view::npos) ++g_unwiped;
}

}  // namespace

// Every block starts zeroed, so what a freed block holds past its string was written there by
// its owner, not left by an earlier owner of the memory. Not inlined: g++ would then pair a caller's
// new with free() and warn of a mismatch.
[[gnu::noinline]] void* operator new(std::size_t n) {
  if (void* p = std::calloc(1, n ? n : 1)) return p;
  throw std::bad_alloc();
}
[[gnu::noinline]] void operator delete(void* p) noexcept {
  if (p) check_freed(p, malloc_usable_size(p));
  std::free(p);
}
[[gnu::noinline]] void operator delete(void* p, std::size_t n) noexcept {
  check_freed(p, n);
  std::free(p);
}

namespace {

using hz::Json;
using hz::shell::Outbox;

struct Page {
  std::shared_ptr<Outbox> box;
  int scripts = 0;
  bool saw_secret = false;
  std::vector<std::function<void()>> pending;
  Page() {
    box = Outbox::create([](std::weak_ptr<Outbox>) {},
                         [this](const std::string& s, std::function<void()> done) {
                           ++scripts;
                           saw_secret = saw_secret || s.find(kMarker) != std::string::npos;
                           pending.push_back(std::move(done));
                         },
                         1024);
  }
};

Json secret_payload() {
  return Json{{"connections", Json::array({{{"name", "srv"}, {"password", std::string(kMarker) + std::string(3000, 'x')}}})}};
}

TEST(OutboxWipe, AnAnswerHandedToThePageLeavesNoReadableCopy) {
  Page page;
  auto ch = page.box->open_channel(3);
  ASSERT_TRUE(ch->push(Json{{"out", "avant"}}));
  page.box->answer(page.box->generation(), 1, hz::Answer(secret_payload()));
  page.box->answer(page.box->generation(), 2, hz::Answer(hz::make_error(std::string(kMarker) + " refusé")));
  g_unwiped = 0;
  g_watch = true;
  page.box->flush();
  for (int i = 0; i < 10 && !page.pending.empty(); ++i) {
    auto p = std::move(page.pending);
    page.pending.clear();
    for (auto& f : p) f();
    page.box->flush();
  }
  g_watch = false;
  EXPECT_TRUE(page.saw_secret);
  EXPECT_GE(page.scripts, 1);
  EXPECT_EQ(g_unwiped.load(), 0);
}

TEST(OutboxWipe, AnAnswerDroppedUnsentLeavesNoReadableCopy) {
  for (bool reload : {true, false}) {
    Page page;
    page.box->answer(page.box->generation(), 1, hz::Answer(secret_payload()));
    g_unwiped = 0;
    g_watch = true;
    if (reload) page.box->reset();
    else page.box->shutdown();
    g_watch = false;
    EXPECT_EQ(page.scripts, 0);
    EXPECT_EQ(g_unwiped.load(), 0) << (reload ? "page reload" : "window gone");
  }
}

}  // namespace
