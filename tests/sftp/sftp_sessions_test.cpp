// The SFTP session table: closing every session.
#include <gtest/gtest.h>

#include "sftp/sftp_sessions.hpp"

namespace hz {
namespace {

TEST(SftpSessionTable, CloseAllEmptiesEvenAPoisonedTable) {
  SftpSessions sftp;
  {
    auto t = sftp.table().lock();
    (**t)["s"] = nullptr;
    t->mark_poisoned();
  }
  close_all_sftp_sessions(sftp);
  EXPECT_TRUE(sftp.table().lock_ignoring_poison()->empty());
}

}  // namespace
}  // namespace hz
