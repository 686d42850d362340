#include <gtest/gtest.h>

#include <set>

#include "common/random.hpp"
#include "common/result.hpp"
#include "common/secret.hpp"

namespace hz {
namespace {

TEST(Uuid, IsVersion4WithVariantBits) {
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    const std::string u = uuid_v4();
    ASSERT_TRUE(is_uuid(u)) << u;
    EXPECT_EQ(u[14], '4');
    EXPECT_NE(std::string("89ab").find(u[19]), std::string::npos) << u;
    EXPECT_EQ(u, [&] {
      std::string l = u;
      for (auto& c : l) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      return l;
    }());
    seen.insert(u);
  }
  EXPECT_EQ(seen.size(), 200u);
  EXPECT_FALSE(is_uuid("not-a-uuid"));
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

}  // namespace
}  // namespace hz
