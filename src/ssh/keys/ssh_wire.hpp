#pragma once
// The SSH wire encoding (RFC 4251) of key blobs and key files: big-endian u32, length-prefixed
// strings and mpints. The reader never reads past its span; the writer wipes what it held.
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "common/secret.hpp"

namespace hz {

class SshWireReader {
 public:
  explicit SshWireReader(std::span<const std::uint8_t> bytes) : b_(bytes) {}

  std::uint32_t u32() {
    if (b_.size() - p_ < 4) return fail(), 0;
    const std::uint32_t v = (std::uint32_t(b_[p_]) << 24) | (std::uint32_t(b_[p_ + 1]) << 16) |
                            (std::uint32_t(b_[p_ + 2]) << 8) | b_[p_ + 3];
    p_ += 4;
    return v;
  }
  std::span<const std::uint8_t> bytes(std::size_t n) {
    if (b_.size() - p_ < n) return fail(), std::span<const std::uint8_t>{};
    auto out = b_.subspan(p_, n);
    p_ += n;
    return out;
  }
  std::span<const std::uint8_t> string() {
    const std::uint32_t n = u32();
    return ok_ ? bytes(n) : std::span<const std::uint8_t>{};
  }
  std::string_view text() {
    auto s = string();
    return {reinterpret_cast<const char*>(s.data()), s.size()};
  }
  // A non-negative mpint's magnitude without leading zero bytes; a negative one fails.
  std::span<const std::uint8_t> mpint() {
    auto s = string();
    if (!s.empty() && (s[0] & 0x80)) return fail(), std::span<const std::uint8_t>{};
    while (!s.empty() && s[0] == 0) s = s.subspan(1);
    return s;
  }
  std::span<const std::uint8_t> rest() { return bytes(b_.size() - p_); }

  bool ok() const { return ok_; }
  bool at_end() const { return p_ == b_.size(); }
  std::size_t remaining() const { return b_.size() - p_; }

 private:
  void fail() {
    ok_ = false;
    p_ = b_.size();
  }
  std::span<const std::uint8_t> b_;
  std::size_t p_ = 0;
  bool ok_ = true;
};

class SshWireWriter {
 public:
  // Room reserved up front so that growing does not leave copies of secrets behind.
  explicit SshWireWriter(std::size_t reserve = 4096) { buf_.reserve(reserve); }
  SshWireWriter(const SshWireWriter&) = delete;
  SshWireWriter& operator=(const SshWireWriter&) = delete;
  ~SshWireWriter() { secure_wipe(buf_.data(), buf_.size()); }

  void u32(std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) buf_.push_back(static_cast<std::uint8_t>(v >> shift));
  }
  void raw(std::span<const std::uint8_t> v) { buf_.insert(buf_.end(), v.begin(), v.end()); }
  void raw(std::string_view v) { buf_.insert(buf_.end(), v.begin(), v.end()); }
  void string(std::span<const std::uint8_t> v) {
    u32(static_cast<std::uint32_t>(v.size()));
    raw(v);
  }
  void string(std::string_view v) {
    u32(static_cast<std::uint32_t>(v.size()));
    raw(v);
  }
  // From an unsigned big-endian magnitude: leading zeros dropped, a zero byte added before a high bit.
  void mpint(std::span<const std::uint8_t> magnitude) {
    while (!magnitude.empty() && magnitude[0] == 0) magnitude = magnitude.subspan(1);
    const bool pad = !magnitude.empty() && (magnitude[0] & 0x80);
    u32(static_cast<std::uint32_t>(magnitude.size() + (pad ? 1 : 0)));
    if (pad) buf_.push_back(0);
    raw(magnitude);
  }
  void push(std::uint8_t b) { buf_.push_back(b); }

  std::size_t size() const { return buf_.size(); }
  std::span<const std::uint8_t> view() const { return buf_; }
  std::vector<std::uint8_t> take_public() { return std::move(buf_); }
  SecretBytes take_secret() {
    SecretBytes out{std::span<const std::uint8_t>(buf_)};
    secure_wipe(buf_.data(), buf_.size());
    buf_.clear();
    return out;
  }

 private:
  std::vector<std::uint8_t> buf_;
};

}  // namespace hz
