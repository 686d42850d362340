/*
 * Checks random values, secret buffers and error texts. UUIDs and random bytes are drawn and
 * compared, and secret buffers are followed through copy, move, append, wipe and release. Two
 * tests look past the objects at their storage: one asks whether it is left out of core dumps, the
 * other reads a slot after its owner has gone.
 */
#include <gtest/gtest.h>

#include <set>

#include "common/random.hpp"
#include "common/result.hpp"
#include "common/secret.hpp"
#include "support/core_dumps.hpp"

namespace hz {
namespace {

TEST(Uuid, IsVersion4WithVariantBits) {
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    const std::string u = uuid_v4();
    ASSERT_TRUE(is_uuid(u)) << u;
    // In the 8-4-4-4-12 layout, index 14 opens the third group, which starts with the version.
    // Index 19 opens the fourth, whose top two bits are 10, so its digit is 8, 9, a or b.
    EXPECT_EQ(u[14], '4');
    EXPECT_NE(std::string("89ab").find(u[19]), std::string::npos) << u;
    // Comparing the text with its own lower-case copy shows that no upper-case hex digit is used.
    EXPECT_EQ(u, [&] {
      std::string l = u;
      for (auto& c : l) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      return l;
    }());
    seen.insert(u);
  }
  EXPECT_EQ(seen.size(), 200u);
  EXPECT_FALSE(is_uuid("not-a-uuid"));
  // This text has the 36 characters of a UUID but no dashes, so the length alone must not be
  // enough.
  EXPECT_FALSE(is_uuid("123e4567e89b12d3a456426614174000abcd"));
}

TEST(RandomBytes, DifferAcrossCalls) {
  EXPECT_NE(random_bytes(32), random_bytes(32));
  EXPECT_EQ(random_bytes(0).size(), 0u);
}

TEST(Secret, MovedFromAndWipedBuffersAreEmpty) {
  SecretBytes a(std::vector<std::uint8_t>{1, 2, 3});
  SecretBytes b(std::move(a));
  EXPECT_TRUE(a.empty());
  EXPECT_EQ(b.size(), 3u);
  b.wipe();
  EXPECT_TRUE(b.empty());

  SecretString s("hunter2");
  SecretString t = s;
  EXPECT_EQ(t.str(), "hunter2");
  SecretString u(std::move(s));
  EXPECT_TRUE(s.empty());
  EXPECT_EQ(u.view(), "hunter2");
}

TEST(Secret, WipeClearsTheBytesInPlace) {
  std::string buf = "sensitive-material";
  secure_wipe(buf.data(), buf.size());
  // The string keeps its length of 18; only its bytes become zero.
  EXPECT_EQ(buf, std::string(18, '\0'));
}

TEST(Errors, WrapAndQuoteNames) {
  const Error lower{"permission refusée"};
  EXPECT_EQ(wrap("écriture impossible", lower).message, "écriture impossible : permission refusée");
  EXPECT_EQ(guillemets("a.hxv"), "«a.hxv»");
  Result<int> r = make_error("x");
  EXPECT_FALSE(r.ok());
  EXPECT_EQ(r.message(), "x");
  Result<int> v = 4;
  EXPECT_EQ(*v, 4);
}

// A core dump written after a lock once held the master password and the key: secret buffers live
// in memory that dumps leave out, whatever their size and however they were made.
TEST(Secret, StorageIsLeftOutOfCoreDumps) {
  // Far larger than the 7 bytes of "hunter2", so that both small and large buffers are covered.
  const std::string long_text(100000, 'k');
  SecretString short_text("hunter2");
  SecretString from_temporary(std::string("tmp-pass"));
  SecretString big(long_text);
  SecretString copy(short_text);
  SecretString moved(std::move(from_temporary));
  SecretString assigned;
  assigned = copy;
  SecretString appended("pw");
  appended.append("\n");
  SecretBytes key(32);
  SecretBytes large(std::vector<std::uint8_t>(50000, 7));
  SecretBytes key_copy = key;
  // from_temporary is missing from the list because it has been moved from; its text is checked
  // through moved.
  for (const SecretString* s : {&short_text, &big, &copy, &moved, &assigned, &appended})
    EXPECT_TRUE(test::left_out_of_core_dumps(s->c_str())) << s->view().substr(0, 8);
  for (const SecretBytes* b : {&key, &large, &key_copy}) EXPECT_TRUE(test::left_out_of_core_dumps(b->data())) << b->size();
  EXPECT_EQ(appended.view(), "pw\n");
  EXPECT_EQ(moved.view(), "tmp-pass");
  EXPECT_EQ(assigned, short_text);
}

// Freed secret storage is wiped before anything else may get it.
TEST(Secret, GivenBackStorageIsWiped) {
  const char* where = nullptr;
  {
    // The text is 25 characters long, so with its terminator the loop below reads 26 bytes. It has
    // to stay short, as the storage is read after it has been given back.
    SecretString s("a-password-of-some-length");
    where = s.c_str();
    ASSERT_TRUE(test::left_out_of_core_dumps(where));
  }
  // Small slots stay mapped once given back, so looking at them is safe.
  for (std::size_t i = 0; i < 26; ++i) EXPECT_EQ(where[i], '\0') << i;
}

}  // namespace
}  // namespace hz
