#include "common/encoding.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <random>

namespace hz {
namespace {

struct B64Case {
  std::string plain;
  std::string encoded;
};

TEST(Base64, RoundTripsTheRfc4648Vectors) {
  const B64Case cases[] = {{"", ""},          {"f", "Zg=="},         {"fo", "Zm8="},        {"foo", "Zm9v"},
                           {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
                           {std::string("\xff\xfe\x00", 3), "//4A"}};
  for (const auto& c : cases) {
    EXPECT_EQ(base64_encode(c.plain), c.encoded);
    auto d = base64_decode(c.encoded);
    ASSERT_TRUE(d.ok()) << c.encoded;
    EXPECT_EQ(std::string(d->begin(), d->end()), c.plain);
  }
}

// The wide path takes 6 bytes at a time once 8 are left: every length and offset of the tail meets OpenSSL.
TEST(Base64, EveryLengthMatchesAnIndependentEncoderAndRoundTrips) {
  std::mt19937 rng(3);
  for (std::size_t n = 0; n < 200; ++n) {
    std::vector<std::uint8_t> bytes(n);
    for (auto& b : bytes) b = static_cast<std::uint8_t>(rng());
    std::string expected(base64_encoded_size(n) + 1, '\0');
    expected.resize(static_cast<std::size_t>(EVP_EncodeBlock(reinterpret_cast<unsigned char*>(expected.data()),
                                                             bytes.data(), static_cast<int>(n))));
    EXPECT_EQ(base64_encode(bytes), expected) << n;
    std::string appended = "prefix:";
    base64_append(bytes, appended);
    EXPECT_EQ(appended, "prefix:" + expected) << n;
    EXPECT_EQ(base64_decode(expected).value(), bytes) << n;
  }
}

std::string openssl_base64(std::span<const std::uint8_t> bytes) {
  std::string out(base64_encoded_size(bytes.size()) + 1, '\0');
  out.resize(static_cast<std::size_t>(EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes.data(),
                                                      static_cast<int>(bytes.size()))));
  return out;
}

std::string encoded_with(Base64Encoder e, std::span<const std::uint8_t> bytes, std::string prefix = {}) {
  base64_append(bytes, prefix, e);
  return prefix;
}

// Every encoder built in runs here when the processor has it; each is named, so a machine that
// lacks one shows it as skipped rather than passing in silence.
class Base64EachEncoder : public ::testing::TestWithParam<Base64Encoder> {
 protected:
  void SetUp() override {
    if (!base64_encoder_supported(GetParam())) GTEST_SKIP() << "this processor lacks the instructions";
  }
};

// Each length sits at the very end of its own allocation, so a wide load past the input is a
// sanitizer fault; the start moves through the first bytes so that no load is aligned by luck.
TEST_P(Base64EachEncoder, EveryLengthUpTo1024WritesTheTextOfOpenSslAndOfTheScalarPath) {
  std::mt19937 rng(11);
  for (std::size_t n = 0; n <= 1024; ++n) {
    for (std::size_t skew : {0, 1, 3}) {
      std::vector<std::uint8_t> storage(skew + n);
      for (auto& b : storage) b = static_cast<std::uint8_t>(rng());
      const std::span<const std::uint8_t> bytes(storage.data() + skew, n);
      const std::string expected = openssl_base64(bytes);
      ASSERT_EQ(encoded_with(GetParam(), bytes), expected) << "length " << n << ", skew " << skew;
      ASSERT_EQ(encoded_with(Base64Encoder::scalar, bytes), expected) << "length " << n << ", skew " << skew;
    }
  }
}

// Large texts are written in pieces: lengths around the piece boundaries and megabytes of noise,
// appended after existing text.
TEST_P(Base64EachEncoder, LargeRandomBuffersAppendTheSameTextAsOpenSsl) {
  std::mt19937 rng(5);
  constexpr std::size_t piece = 48 * 256;
  for (std::size_t n : {piece - 1, piece, piece + 1, piece + 2, 3 * piece + 47, std::size_t(1) << 20,
                        (std::size_t(8) << 20) + 5}) {
    std::vector<std::uint8_t> bytes(n);
    for (auto& b : bytes) b = static_cast<std::uint8_t>(rng());
    const std::string expected = openssl_base64(bytes);
    const std::string got = encoded_with(GetParam(), bytes, "{\"data\":\"");
    ASSERT_EQ(got.size(), 9 + expected.size()) << n;
    EXPECT_TRUE(got.compare(0, 9, "{\"data\":\"") == 0) << n;
    EXPECT_TRUE(got.compare(9, std::string::npos, expected) == 0) << n;
  }
}

INSTANTIATE_TEST_SUITE_P(Encoders, Base64EachEncoder,
                         ::testing::Values(Base64Encoder::scalar, Base64Encoder::avx2, Base64Encoder::avx512_vbmi),
                         [](const auto& info) {
                           switch (info.param) {
                             case Base64Encoder::scalar: return std::string("Scalar");
                             case Base64Encoder::avx2: return std::string("Avx2");
                             case Base64Encoder::avx512_vbmi: return std::string("Avx512Vbmi");
                           }
                           return std::string("Unknown");
                         });

TEST(Base64, TheDefaultEncoderIsTheFastestThisProcessorRuns) {
  const Base64Encoder best = base64_best_encoder();
  EXPECT_TRUE(base64_encoder_supported(best));
  if (base64_encoder_supported(Base64Encoder::avx512_vbmi)) {
    EXPECT_EQ(best, Base64Encoder::avx512_vbmi);
  } else if (base64_encoder_supported(Base64Encoder::avx2)) {
    EXPECT_EQ(best, Base64Encoder::avx2);
  }
}

TEST(Base64, RefusesNonCanonicalOrForeignText) {
  const char* bad[] = {"Zg",       // padding missing
                       "Zg=",      // short padding
                       "Zh==",     // non-zero bits under the padding
                       "Zm9=",     // same with one pad
                       "Zm 9v",    // whitespace
                       "Zm9v\n",   // trailing newline
                       "Zm-v",     // url-safe alphabet
                       "=Zm9",     // padding first
                       "Zg==Zg=="};  // padding in the middle
  for (const char* b : bad) EXPECT_FALSE(base64_decode(b).ok()) << b;
}

TEST(Base64, EachFaultSaysItsKindWhereAndWhichByte) {
  using K = Base64Error::Kind;
  struct Case {
    const char* text;
    K kind;
    const char* message;
  };
  const Case cases[] = {
      {"Zg", K::invalid_padding, "Invalid padding"},
      {"Zg=", K::invalid_padding, "Invalid padding"},
      {"AAAAA", K::invalid_length, "Invalid input length: 5"},
      {"AA AA", K::invalid_symbol, "Invalid symbol 32, offset 2."},
      {"AAAAAA===", K::invalid_symbol, "Invalid symbol 61, offset 6."},
      {"=Zm9", K::invalid_symbol, "Invalid symbol 61, offset 0."},
      {"Zg==Zg==", K::invalid_symbol, "Invalid symbol 61, offset 2."},
      {"Zm-v", K::invalid_symbol, "Invalid symbol 45, offset 2."},
      {"Zh==", K::invalid_last_symbol, "Invalid last symbol 104, offset 1."},
  };
  for (const auto& c : cases) {
    auto r = base64_decode(c.text);
    ASSERT_FALSE(r.ok()) << c.text;
    EXPECT_EQ(r.error().kind, c.kind) << c.text;
    EXPECT_EQ(r.message(), c.message) << c.text;
  }
}

TEST(Hex, LowerCaseAndStrictDecode) {
  const std::uint8_t bytes[] = {0x00, 0x0f, 0xa0, 0xff};
  EXPECT_EQ(hex_encode(bytes), "000fa0ff");
  auto d = hex_decode("000FA0ff");
  ASSERT_TRUE(d.ok());
  EXPECT_EQ(hex_encode(*d), "000fa0ff");
  EXPECT_FALSE(hex_decode("abc").ok());
  EXPECT_FALSE(hex_decode("zz").ok());
}

}  // namespace
}  // namespace hz
