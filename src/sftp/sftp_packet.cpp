/*
 * Turns typed SFTP requests and replies into bytes and back. Encoders pass a callback to framed,
 * which gives it an Out on the caller's string and then fills in the length prefix. On the
 * receiving side, next_frame cuts one body out of the stream, and decode_reply or decode_request
 * reads its type byte and takes the fields through In. In keeps its first failure, so decoders
 * read fields in a row and leave the verdict to done. Field order in each encoder must match its
 * decoder, as the packets carry no field names.
 */
#include "sftp/sftp_packet.hpp"

#include <cstring>

namespace hz::sftp {

namespace {

// Writer: appends big-endian fields to a string.
struct Out {
  std::string& s;
  void u8(std::uint8_t v) { s.push_back(static_cast<char>(v)); }
  void u32(std::uint32_t v) {
    // The shifts fix the byte order whatever the host's: 0x01020304 goes out as 01 02 03 04.
    const char b[4] = {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                       static_cast<char>(v)};
    s.append(b, 4);
  }
  void u64(std::uint64_t v) {
    u32(static_cast<std::uint32_t>(v >> 32));
    u32(static_cast<std::uint32_t>(v));
  }
  // Four bytes of length, then the raw bytes with no terminator: "abc" becomes 00 00 00 03 61 62
  // 63, and an empty string is four zero bytes.
  void str(std::string_view v) {
    u32(static_cast<std::uint32_t>(v.size()));
    s.append(v);
  }
  // The flags word goes first and tells the reader which fields follow, so it is worked out before
  // anything is written. A size plus permissions gives flags 0x5 and 4 + 8 + 4 = 16 bytes.
  // In::attrs reads the fields in this same order.
  void attrs(const Attrs& a) {
    std::uint32_t flags = 0;
    if (a.size) flags |= kAttrSize;
    // One bit covers both ids, so a uid without a gid is left out, as is an atime without an mtime
    // below.
    if (a.uid && a.gid) flags |= kAttrUidGid;
    if (a.permissions) flags |= kAttrPermissions;
    if (a.atime && a.mtime) flags |= kAttrAcModTime;
    // Pairs set the flag by themselves; has_extended alone sends the flag with a count of zero.
    if (a.has_extended || !a.extended.empty()) flags |= kAttrExtended;
    u32(flags);
    if (flags & kAttrSize) u64(*a.size);
    if (flags & kAttrUidGid) {
      u32(*a.uid);
      u32(*a.gid);
    }
    if (flags & kAttrPermissions) u32(*a.permissions);
    if (flags & kAttrAcModTime) {
      u32(*a.atime);
      u32(*a.mtime);
    }
    if (flags & kAttrExtended) {
      u32(static_cast<std::uint32_t>(a.extended.size()));
      for (const auto& [k, v] : a.extended) {
        str(k);
        str(v);
      }
    }
  }
};

// Frames whatever write() appends: reserves the length prefix and fills it in afterwards.
template <class F>
void framed(std::string& out, F write) {
  // An index, not a pointer: out may already hold earlier packets, and appending can move its
  // buffer.
  const std::size_t start = out.size();
  out.append(4, '\0');
  Out o{out};
  write(o);
  // The prefix counts the body only, not its own four bytes. An INIT of version 3 has a body of 5
  // bytes, so 9 are appended: 00 00 00 05 01 00 00 00 03.
  const auto len = static_cast<std::uint32_t>(out.size() - start - 4);
  out[start] = static_cast<char>(len >> 24);
  out[start + 1] = static_cast<char>(len >> 16);
  out[start + 2] = static_cast<char>(len >> 8);
  out[start + 3] = static_cast<char>(len);
}

// Reader over one packet body; every read checks what is left first.
struct In {
  std::string_view s;
  std::size_t at = 0;
  // Once set it stays set: later reads return zero or empty values and do not move at.
  bool failed = false;

  // Cannot wrap below zero, because at moves forward only after need() has found enough bytes.
  std::size_t left() const { return s.size() - at; }
  // Compares n with what is left instead of adding it to at, so a huge n from the packet cannot
  // overflow the sum.
  bool need(std::size_t n) {
    if (failed || left() < n) failed = true;
    return !failed;
  }
  std::uint8_t u8() {
    if (!need(1)) return 0;
    return static_cast<std::uint8_t>(s[at++]);
  }
  std::uint32_t u32() {
    if (!need(4)) return 0;
    const auto* p = reinterpret_cast<const unsigned char*>(s.data() + at);
    at += 4;
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
  }
  std::uint64_t u64() {
    // The high half is read in its own statement because C++ does not fix which operand of | is
    // evaluated first.
    const std::uint64_t hi = u32();
    return (hi << 32) | u32();
  }
  // The length is checked before the copy, so a 20-byte packet claiming a 4 GB string costs no
  // allocation. If the length itself is cut short, need() still refuses because failed is set.
  std::string str() {
    const std::uint32_t n = u32();
    if (!need(n)) return {};
    std::string v(s.substr(at, n));
    at += n;
    return v;
  }
  // Reads the fields the flags announce, in bit order with the extended pairs last. On failure the
  // returned value is partial, and the caller's done() rejects it.
  Attrs attrs() {
    Attrs a;
    const std::uint32_t flags = u32();
    if (flags & kAttrSize) a.size = u64();
    if (flags & kAttrUidGid) {
      a.uid = u32();
      a.gid = u32();
    }
    if (flags & kAttrPermissions) a.permissions = u32();
    if (flags & kAttrAcModTime) {
      a.atime = u32();
      a.mtime = u32();
    }
    if (flags & kAttrExtended) {
      // Kept apart from the pairs so that a set flag with a zero count encodes back to the same
      // bytes.
      a.has_extended = true;
      const std::uint32_t n = u32();
      // Each pair takes at least 8 bytes: a count past that is a lie, not a reason to allocate.
      if (n > left() / 8) {
        failed = true;
        return a;
      }
      // With 20 bytes left the check above lets at most 2 pairs through. The test of failed ends
      // the loop at the first string that overruns.
      for (std::uint32_t i = 0; i < n && !failed; ++i) {
        std::string k = str();
        std::string v = str();
        a.extended.emplace_back(std::move(k), std::move(v));
      }
    }
    // Unknown flag bits would hide fields we cannot skip.
    if (flags & ~(kAttrSize | kAttrUidGid | kAttrPermissions | kAttrAcModTime | kAttrExtended)) failed = true;
    return a;
  }
  // Last step of a decoder: the value passes only if no read failed and no byte is left over. what
  // names the packet or field in the error text.
  template <class T>
  Result<T> done(T value, const char* what) {
    // Tested before the leftover bytes, since a failed read leaves its bytes unread and would
    // otherwise be reported as a packet that is too long.
    if (failed) return make_error(std::string("paquet SFTP tronqué (") + what + ")");
    if (left() != 0) return make_error(std::string("paquet SFTP trop long (") + what + ")");
    return value;
  }
};

}  // namespace

// The branch is chosen at compile time because VersionReply has no id member; an ordinary if would
// not compile.
std::uint32_t reply_id(const Reply& r) {
  return std::visit(
      [](const auto& v) -> std::uint32_t {
        if constexpr (std::is_same_v<std::decay_t<decltype(v)>, VersionReply>)
          return 0;
        else
          return v.id;
      },
      r);
}

// The body is a view into stream, so it must be used or copied before the caller drops the
// consumed bytes or changes the buffer.
Result<std::optional<Frame>> next_frame(std::string_view stream) {
  if (stream.size() < 4) return std::optional<Frame>();
  const auto* p = reinterpret_cast<const unsigned char*>(stream.data());
  const std::uint32_t len = (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
  // Checked before waiting for the body; otherwise a bad prefix could make the caller buffer up to
  // 4 GiB. The limit is 4194304 bytes, itself allowed.
  if (len == 0 || len > kMaxPacket) return make_error("paquet SFTP de longueur invalide (" + std::to_string(len) + ")");
  // Subtracting is sound here because at least 4 bytes are present.
  if (stream.size() - 4 < len) return std::optional<Frame>();
  // For a prefix of 5 the body is bytes 4 to 8 and consumed is 9.
  return std::optional<Frame>(Frame{stream.substr(4, len), std::size_t{len} + 4});
}

// The body is 21 fixed bytes (type 1, id 4, two string lengths 8, offset 8) plus handle and data.
// A 4-byte handle with 10 bytes of data gives a prefix of 35 and 39 bytes appended.
void encode_write(std::string& out, std::uint32_t id, std::string_view handle, std::uint64_t offset,
                  std::string_view data) {
  framed(out, [&](Out& o) {
    o.u8(kWrite);
    o.u32(id);
    o.str(handle);
    o.u64(offset);
    o.str(data);
  });
}

// A new alternative in Request needs its own branch here: without one the code still compiles, but
// frames an empty body, which next_frame refuses.
void encode_request(std::string& out, const Request& request) {
  std::visit(
      [&](const auto& r) {
        using T = std::decay_t<decltype(r)>;
        if constexpr (std::is_same_v<T, WriteReq>) {
          // Stays outside framed, as encode_write adds its own prefix and a second one would break
          // the stream.
          encode_write(out, r.id, r.handle, r.offset, r.data);
        } else {
          framed(out, [&](Out& o) {
            if constexpr (std::is_same_v<T, InitReq>) {
              o.u8(kInit);
              o.u32(r.version);
            } else if constexpr (std::is_same_v<T, PathReq>) {
              // The path operations share one layout, so the type byte comes from the request
              // itself.
              o.u8(r.type);
              o.u32(r.id);
              o.str(r.path);
            } else if constexpr (std::is_same_v<T, HandleReq>) {
              o.u8(r.type);
              o.u32(r.id);
              o.str(r.handle);
            } else if constexpr (std::is_same_v<T, OpenReq>) {
              o.u8(kOpen);
              o.u32(r.id);
              o.str(r.path);
              o.u32(r.pflags);
              o.attrs(r.attrs);
            } else if constexpr (std::is_same_v<T, MkdirReq>) {
              o.u8(kMkdir);
              o.u32(r.id);
              o.str(r.path);
              o.attrs(r.attrs);
            } else if constexpr (std::is_same_v<T, RenameReq>) {
              o.u8(kRename);
              o.u32(r.id);
              o.str(r.from);
              o.str(r.to);
            } else if constexpr (std::is_same_v<T, ReadReq>) {
              o.u8(kRead);
              o.u32(r.id);
              o.str(r.handle);
              o.u64(r.offset);
              o.u32(r.length);
            }
          });
        }
      },
      request);
}

void encode_reply(std::string& out, const Reply& reply) {
  framed(out, [&](Out& o) {
    std::visit(
        [&](const auto& r) {
          using T = std::decay_t<decltype(r)>;
          if constexpr (std::is_same_v<T, VersionReply>) {
            o.u8(kVersionType);
            o.u32(r.version);
            // No count is written: the pairs run to the end of the packet, and the decoder relies
            // on that.
            for (const auto& [k, v] : r.extensions) {
              o.str(k);
              o.str(v);
            }
          } else if constexpr (std::is_same_v<T, StatusReply>) {
            o.u8(kStatusType);
            o.u32(r.id);
            o.u32(r.code);
            o.str(r.message);
            o.str(r.language);
          } else if constexpr (std::is_same_v<T, HandleReply>) {
            o.u8(kHandleType);
            o.u32(r.id);
            o.str(r.handle);
          } else if constexpr (std::is_same_v<T, DataReply>) {
            o.u8(kDataType);
            o.u32(r.id);
            o.str(r.data);
          } else if constexpr (std::is_same_v<T, NameReply>) {
            o.u8(kNameType);
            o.u32(r.id);
            o.u32(static_cast<std::uint32_t>(r.entries.size()));
            for (const auto& e : r.entries) {
              o.str(e.name);
              o.str(e.longname);
              o.attrs(e.attrs);
            }
          } else if constexpr (std::is_same_v<T, AttrsReply>) {
            o.u8(kAttrsType);
            o.u32(r.id);
            o.attrs(r.attrs);
          }
        },
        reply);
  });
}

Result<Reply> decode_reply(std::string_view body) {
  In in{body};
  // An empty body gives type 0, which no case matches, so it ends in the default error.
  const std::uint8_t type = in.u8();
  switch (type) {
    case kVersionType: {
      VersionReply r;
      r.version = in.u32();
      // A failed read can leave bytes behind, so testing left() alone would loop forever. Half a
      // pair fails in the second str().
      while (!in.failed && in.left() > 0) {
        std::string k = in.str();
        std::string v = in.str();
        r.extensions.emplace_back(std::move(k), std::move(v));
      }
      return in.done<Reply>(std::move(r), "VERSION");
    }
    case kStatusType: {
      StatusReply r;
      r.id = in.u32();
      r.code = in.u32();
      // Servers of protocol versions before 3 end the packet after the code.
      if (!in.failed && in.left() > 0) {
        r.message = in.str();
        // A message without a language is accepted too.
        if (!in.failed && in.left() > 0) r.language = in.str();
      }
      return in.done<Reply>(std::move(r), "STATUS");
    }
    case kHandleType: {
      HandleReply r;
      r.id = in.u32();
      r.handle = in.str();
      return in.done<Reply>(std::move(r), "HANDLE");
    }
    case kDataType: {
      DataReply r;
      r.id = in.u32();
      r.data = in.str();
      return in.done<Reply>(std::move(r), "DATA");
    }
    case kNameType: {
      NameReply r;
      r.id = in.u32();
      const std::uint32_t n = in.u32();
      // An entry takes at least 12 bytes (two empty strings and the flags).
      if (n > in.left() / 12) return make_error("paquet SFTP tronqué (NAME)");
      // The count check above bounds this reservation by the packet's real size: 30 bytes left
      // allow 2 entries. If the count could not be read, n is 0 and done() reports the failure.
      r.entries.reserve(n);
      for (std::uint32_t i = 0; i < n && !in.failed; ++i) {
        NameEntry e;
        e.name = in.str();
        e.longname = in.str();
        e.attrs = in.attrs();
        r.entries.push_back(std::move(e));
      }
      return in.done<Reply>(std::move(r), "NAME");
    }
    case kAttrsType: {
      AttrsReply r;
      r.id = in.u32();
      r.attrs = in.attrs();
      return in.done<Reply>(std::move(r), "ATTRS");
    }
    default:
      return make_error("paquet SFTP de type inattendu (" + std::to_string(type) + ")");
  }
}

Result<Request> decode_request(std::string_view body) {
  In in{body};
  const std::uint8_t type = in.u8();
  switch (type) {
    case kInit: {
      InitReq r;
      r.version = in.u32();
      // A client may list extensions after its version; none are kept.
      while (!in.failed && in.left() > 0) {
        (void)in.str();
        (void)in.str();
      }
      // The loop ends only on failure or with nothing left, so a check for extra bytes is not
      // needed.
      if (in.failed) return make_error("paquet SFTP tronqué (INIT)");
      return Request(r);
    }
    case kRealpath:
    case kOpendir:
    case kRemove:
    case kRmdir:
    case kStat:
    case kLstat: {
      // Braces evaluate their items left to right, so the id is read here before the path below.
      PathReq r{static_cast<Type>(type), in.u32(), {}};
      r.path = in.str();
      return in.done<Request>(std::move(r), "chemin");
    }
    case kReaddir:
    case kClose: {
      HandleReq r{static_cast<Type>(type), in.u32(), {}};
      r.handle = in.str();
      return in.done<Request>(std::move(r), "handle");
    }
    case kOpen: {
      OpenReq r;
      r.id = in.u32();
      r.path = in.str();
      r.pflags = in.u32();
      r.attrs = in.attrs();
      return in.done<Request>(std::move(r), "OPEN");
    }
    case kMkdir: {
      MkdirReq r;
      r.id = in.u32();
      r.path = in.str();
      r.attrs = in.attrs();
      return in.done<Request>(std::move(r), "MKDIR");
    }
    case kRename: {
      RenameReq r;
      r.id = in.u32();
      r.from = in.str();
      r.to = in.str();
      return in.done<Request>(std::move(r), "RENAME");
    }
    case kRead: {
      ReadReq r;
      r.id = in.u32();
      r.handle = in.str();
      r.offset = in.u64();
      r.length = in.u32();
      return in.done<Request>(std::move(r), "READ");
    }
    case kWrite: {
      WriteReq r;
      r.id = in.u32();
      r.handle = in.str();
      r.offset = in.u64();
      r.data = in.str();
      return in.done<Request>(std::move(r), "WRITE");
    }
    // FSTAT, SETSTAT and FSETSTAT have values in Type but no case above, so they end here along
    // with reply types.
    default:
      return make_error("requête SFTP de type non pris en charge (" + std::to_string(type) + ")");
  }
}

}  // namespace hz::sftp
