// The RDP session table: closing every session.
#include <gtest/gtest.h>

#include "rdp/rdp_sessions.hpp"

namespace hz {
namespace {

class RecordingQueue : public RdpCommandQueue {
 public:
  explicit RecordingQueue(bool alive) : alive_(alive) {}
  bool send_close() override {
    ++closes;
    return alive_;
  }
  int closes = 0;

 private:
  bool alive_;
};

TEST(RdpSessionTable, CloseAllEmptiesEvenAPoisonedTable) {
  RdpSessions rdp;
  auto a = std::make_shared<RecordingQueue>(true), b = std::make_shared<RecordingQueue>(false);
  {
    auto t = rdp.table().lock();
    (**t)["a"] = a;
    (**t)["b"] = b;
    t->mark_poisoned();
  }
  close_all_rdp_sessions(rdp);
  EXPECT_EQ(a->closes, 1);
  EXPECT_EQ(b->closes, 1);  // a failed send is ignored
  EXPECT_TRUE(rdp.table().lock_ignoring_poison()->empty());
}

}  // namespace
}  // namespace hz
