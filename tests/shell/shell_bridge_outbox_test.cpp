// The queue from the core to the page: order, indexes and end notices, batching with one batch in
// flight, back-pressure, page reloads.
#include <gtest/gtest.h>

#include <thread>

#include "shell/bridge_outbox.hpp"

namespace {

using hz::Json;
using hz::shell::Outbox;

// Stands in for the main loop and the page: records schedules and scripts, lets the test say when
// the page has run a script.
struct FakePage {
  std::shared_ptr<Outbox> box;
  // Atomic because a push runs the schedule callback, and one test pushes from several threads.
  std::atomic<int> schedules{0};
  std::vector<std::string> scripts;
  std::vector<std::function<void()>> pending;

  explicit FakePage(std::size_t batch = Outbox::kDefaultBatchBytes) {
    // Scheduling is merely counted and never flushes, so nothing reaches the page until a test
    // calls flush. The callbacks capture this object's address, so it must stay where it was
    // built.
    box = Outbox::create([this](std::weak_ptr<Outbox>) { ++schedules; },
                         [this](std::string s, std::function<void()> done) {
                           scripts.push_back(std::move(s));
                           pending.push_back(std::move(done));
                         },
                         batch);
  }
  // Flushes and lets the page run everything until the queue is empty; the items seen.
  Json drain() {
    // Each round flushes one batch and completes it. Without the completion the next flush would
    // send nothing and the loop would stop early, so a batch must not be in flight on entry
    // either. The guard bounds the loop if the queue never empties.
    Json items = Json::array();
    for (int guard = 0; guard < 100000; ++guard) {
      std::size_t before = scripts.size();
      box->flush();
      if (scripts.size() == before) break;
      for (auto& item : parse(scripts.back())) items.push_back(item);
      complete();
    }
    return items;
  }
  void complete() {
    // The callbacks are moved out before they run, so one that leads to a new script can add to
    // pending without disturbing this loop.
    auto p = std::move(pending);
    pending.clear();
    for (auto& f : p) f();
  }
  // A script is "__hzrx(", a JSON array and ")". The prefix takes 7 characters and the bracket 1:
  // "__hzrx([])" has 10, and the 2 from position 7 are the array.
  static Json parse(const std::string& script) {
    EXPECT_EQ(script.rfind("__hzrx(", 0), 0u);
    return Json::parse(script.substr(7, script.size() - 8));
  }
};

TEST(Outbox, ChannelMessagesKeepOrderAndEndWithTheCount) {
  FakePage page;
  auto ch = page.box->open_channel(7);
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(ch->push(Json{{"i", i}}));
  EXPECT_EQ(page.box->open_channel(7), ch) << "a live id gives the same channel";
  // Letting go of the last handle ends the channel, and the end notice queues behind its messages.
  ch.reset();
  Json items = page.drain();
  ASSERT_EQ(items.size(), 6u);
  // A message is [0, channel, index, payload] with indexes from 0. The end notice is [1, channel,
  // count], so the page can tell whether it has them all.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(items[i], Json::array({0, 7, i, {{"i", i}}}));
  EXPECT_EQ(items[5], Json::array({1, 7, 5}));
}

TEST(Outbox, AHandOverOfSeveralMessagesKeepsEachInOrderWithOneSchedule) {
  FakePage page;
  auto ch = page.box->open_channel(2);
  // A string is taken as JSON already written out, so "0" arrives as the number 0, not as text.
  ASSERT_TRUE(ch->push(std::string("0")));
  std::vector<std::string> batch = {"1", "2", "3"};
  // The handed-over messages continue the channel's numbering at 1 and join the flush already
  // scheduled.
  ASSERT_TRUE(ch->push_all(batch));
  EXPECT_TRUE(batch.empty());
  EXPECT_EQ(page.schedules, 1);
  EXPECT_EQ(ch->backlog(), 4u);
  Json items = page.drain();
  ASSERT_EQ(items.size(), 4u);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(items[i], Json::array({0, 2, i, i}));
  page.box->close_channel(2);
  batch = {"4"};
  EXPECT_FALSE(ch->push_all(batch));
}

TEST(Outbox, ConcurrentSendersEachKeepTheirOrder) {
  FakePage page;
  constexpr int kSenders = 4, kEach = 2000;
  std::vector<std::thread> threads;
  for (int s = 0; s < kSenders; ++s)
    threads.emplace_back([&, s] {
      // The handle dies with the thread's function, which ends the channel and yields one end
      // notice per sender.
      auto ch = page.box->open_channel(std::uint64_t(s + 1));
      for (int i = 0; i < kEach; ++i) ch->push(std::to_string(i));
    });
  for (auto& t : threads) t.join();
  // Channel ids start at 1, so slot 0 stays unused. Channels may interleave freely; order is
  // checked within each one.
  std::vector<int> next(kSenders + 1, 0);
  int ends = 0;
  for (auto& item : page.drain()) {
    int id = item[1].get<int>();
    if (item[0] == 1) {
      EXPECT_EQ(item[2], kEach);
      ++ends;
      continue;
    }
    EXPECT_EQ(item[2].get<int>(), next[id]);
    EXPECT_EQ(item[3].get<int>(), next[id]);
    ++next[id];
  }
  EXPECT_EQ(ends, kSenders);
  for (int s = 1; s <= kSenders; ++s) EXPECT_EQ(next[s], kEach);
}

TEST(Outbox, OneBatchInFlightAndBatchesBoundedInSize) {
  FakePage page(4096);
  auto ch = page.box->open_channel(1);
  // Each payload is 210 characters, so the burst is over 21,000 and needs several batches of 4096.
  for (int i = 0; i < 100; ++i) ch->push(Json{{"pad", std::string(200, 'x')}});
  EXPECT_EQ(page.schedules, 1) << "one schedule for a burst";
  page.box->flush();
  ASSERT_EQ(page.scripts.size(), 1u);
  // The margin leaves room for one item that crosses the limit and for the call around the array.
  EXPECT_LT(page.scripts[0].size(), 4096u + 400u);
  page.box->flush();
  EXPECT_EQ(page.scripts.size(), 1u) << "nothing while a batch is in flight";
  page.complete();
  EXPECT_EQ(page.schedules, 2) << "the rest is scheduled once the page ran the batch";
  Json rest = page.drain();
  EXPECT_EQ(FakePage::parse(page.scripts[0]).size() + rest.size(), 100u);
  EXPECT_GT(page.scripts.size(), 3u);
}

TEST(Outbox, BacklogHoldsSendersUntilThePageRanTheMessages) {
  FakePage page;
  auto ch = page.box->open_channel(3);
  for (int i = 0; i < 10; ++i) ch->push(std::string("1"));
  EXPECT_EQ(ch->backlog(), 10u);
  bool ready = false;
  // The callback waits, as 10 messages are outstanding and the limit is 5.
  ch->when_below(5, [&] { ready = true; });
  page.box->flush();
  EXPECT_FALSE(ready) << "handed to the page but not yet run";
  EXPECT_EQ(ch->backlog(), 10u);
  page.complete();
  EXPECT_TRUE(ready);
  EXPECT_EQ(ch->backlog(), 0u);
  bool at_once = false;
  // Reaching the limit is enough: the backlog is 0, which is not below 0, yet the callback runs at
  // once. Otherwise a limit of 0 could never be met.
  ch->when_below(0, [&] { at_once = true; });
  EXPECT_TRUE(at_once);
}

TEST(Outbox, AnAcknowledgedChannelHoldsSendersUntilThePageIsDoneWithTheMessages) {
  FakePage page;
  page.box->declare_acknowledged(4);  // as the page does before the call that carries the channel
  auto ch = page.box->open_channel(4);
  for (int i = 0; i < 10; ++i) ch->push(std::string("1"));
  bool ready = false;
  ch->when_below(5, [&] { ready = true; });
  EXPECT_EQ(page.drain().size(), 10u);
  EXPECT_EQ(ch->backlog(), 10u) << "run by the page is not done with";
  EXPECT_FALSE(ready);
  page.box->acknowledge(4, 3);
  EXPECT_EQ(ch->backlog(), 7u);
  page.box->acknowledge(4, 2);
  EXPECT_EQ(ch->backlog(), 7u) << "a running total: an older count changes nothing";
  // The total of 6 leaves 10 - 6 = 4, within the limit of 5, so the waiting sender is released.
  page.box->acknowledge(4, 6);
  EXPECT_TRUE(ready);
  EXPECT_EQ(ch->backlog(), 4u);
  // The total is capped at the 10 messages sent, so the next push gives a backlog of 11 - 10 = 1.
  page.box->acknowledge(4, 1000);
  EXPECT_EQ(ch->backlog(), 0u);
  ch->push(std::string("1"));
  EXPECT_EQ(ch->backlog(), 1u) << "acknowledging more than was sent gives no credit ahead";
}

TEST(Outbox, AcknowledgementsOfOtherChannelsChangeNothing) {
  FakePage page;
  auto plain = page.box->open_channel(5);
  for (int i = 0; i < 3; ++i) plain->push(std::string("1"));
  page.box->acknowledge(5, 3);
  page.box->acknowledge(77, 3);  // unknown id
  EXPECT_EQ(plain->backlog(), 3u) << "a channel the page did not declare counts until delivered";
  page.drain();
  EXPECT_EQ(plain->backlog(), 0u);
  // A declaration the page takes back (its call failed) leaves nothing behind; a new page forgets them.
  page.box->declare_acknowledged(6);
  page.box->close_channel(6);
  page.box->declare_acknowledged(8);
  page.box->reset();
  // Had either declaration survived, the backlog would stay at 1 after the drain, since nothing
  // acknowledges these messages.
  for (std::uint64_t id : {6u, 8u}) {
    auto ch = page.box->open_channel(id);
    ch->push(std::string("1"));
    page.drain();
    EXPECT_EQ(ch->backlog(), 0u) << id;
  }
}

TEST(Outbox, APageThatStopsListeningReleasesSenders) {
  FakePage page;
  auto ch = page.box->open_channel(4);
  for (int i = 0; i < 3; ++i) ch->push(std::string("1"));
  bool ready = false;
  // With three messages waiting and no flush, closing the channel is the one thing here that can
  // release this sender.
  ch->when_below(0, [&] { ready = true; });
  page.box->close_channel(4);
  EXPECT_TRUE(ready);
  EXPECT_TRUE(ch->closed());
  EXPECT_FALSE(ch->push(std::string("2")));
  ch.reset();
  for (auto& item : page.drain()) EXPECT_NE(item[0], 1) << "no end notice for a channel the page dropped";
}

TEST(Outbox, ANewPageDropsTheOldPagesAnswersAndChannels) {
  FakePage page;
  auto old_generation = page.box->generation();
  auto ch = page.box->open_channel(1);
  ch->push(std::string("1"));
  // Queued in time but not yet sent, so the reset drops it. The next answer comes after the reset
  // with the old generation and is refused on arrival.
  page.box->answer(old_generation, 1, hz::Answer(Json("late")));
  page.box->reset();
  EXPECT_FALSE(ch->push(std::string("2")));
  page.box->answer(old_generation, 2, hz::Answer(Json("stale")));
  page.box->answer(page.box->generation(), 3, hz::Answer(Json("fresh")));
  Json items = page.drain();
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0], Json::array({3, 3, "fresh"}));
}

TEST(Outbox, AnswersAndEventsAreRenderedAsData) {
  FakePage page;
  auto g = page.box->generation();
  page.box->answer(g, 1, hz::Answer(Json{{"a", 1}}));
  // A failure travels as [4, id, text] where a success is [3, id, value]. The quotes and accents
  // show that the text is escaped, not pasted into the script.
  page.box->answer(g, 2, hz::Answer(hz::make_error("la base est verrouillée \"x\"")));
  // The event's payload is passed as serialized JSON and must arrive as an array, not as a quoted
  // string.
  page.box->emit("deep-link://new-url", Json::array({"halvex-remote://open/x"}).dump());
  Json items = page.drain();
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[0], Json::array({3, 1, {{"a", 1}}}));
  EXPECT_EQ(items[1], Json::array({4, 2, "la base est verrouillée \"x\""}));
  EXPECT_EQ(items[2], Json::array({2, "deep-link://new-url", {"halvex-remote://open/x"}}));
}

TEST(Outbox, NothingMovesAfterShutdown) {
  FakePage page;
  auto ch = page.box->open_channel(1);
  page.box->shutdown();
  EXPECT_FALSE(ch->push(std::string("1")));
  EXPECT_TRUE(ch->closed());
  EXPECT_TRUE(page.drain().empty());
}

TEST(Outbox, ChannelIdsAreReadStrictly) {
  // The prefix is optional, but what follows must be plain digits that make a nonzero 64-bit
  // number. Signs, spaces, trailing letters, another case of the prefix and overflow are refused.
  const std::pair<const char*, std::uint64_t> good[] = {{"__CHANNEL__:1", 1}, {"42", 42}, {"__CHANNEL__:900", 900}};
  for (auto& [text, id] : good) {
    std::uint64_t got = 0;
    EXPECT_TRUE(hz::shell::parse_channel_id(text, got)) << text;
    EXPECT_EQ(got, id);
  }
  for (const char* bad : {"", "__CHANNEL__:", "__CHANNEL__:0", "__CHANNEL__:-1", "__CHANNEL__:1x", "x1", "+1",
                          "__channel__:1", "__CHANNEL__: 1", "99999999999999999999999"}) {
    std::uint64_t got = 0;
    EXPECT_FALSE(hz::shell::parse_channel_id(bad, got)) << bad;
  }
}

}  // namespace
