#pragma once
// SFTP version 3 packets: the framing of the byte stream and the encoding and decoding of every
// request and reply this program uses. The one place that knows SFTP's wire format; decoders take
// outside bytes and never trust a length before checking it against what is there.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "common/result.hpp"

namespace hz::sftp {

inline constexpr std::uint32_t kVersion = 3;
// Larger than any reply to what this client asks (OpenSSH caps its packets at 256 KiB).
inline constexpr std::uint32_t kMaxPacket = 4u << 20;

enum Type : std::uint8_t {
  kInit = 1,
  kVersionType = 2,
  kOpen = 3,
  kClose = 4,
  kRead = 5,
  kWrite = 6,
  kLstat = 7,
  kFstat = 8,
  kSetstat = 9,
  kFsetstat = 10,
  kOpendir = 11,
  kReaddir = 12,
  kRemove = 13,
  kMkdir = 14,
  kRmdir = 15,
  kRealpath = 16,
  kStat = 17,
  kRename = 18,
  kStatusType = 101,
  kHandleType = 102,
  kDataType = 103,
  kNameType = 104,
  kAttrsType = 105,
};

enum StatusCode : std::uint32_t {
  kOk = 0,
  kEof = 1,
  kNoSuchFile = 2,
  kPermissionDenied = 3,
  kFailure = 4,
  kBadMessage = 5,
  kNoConnection = 6,
  kConnectionLost = 7,
  kOpUnsupported = 8,
};

enum OpenFlags : std::uint32_t { kFxfRead = 1, kFxfWrite = 2, kFxfAppend = 4, kFxfCreat = 8, kFxfTrunc = 16, kFxfExcl = 32 };

enum AttrFlags : std::uint32_t {
  kAttrSize = 0x1,
  kAttrUidGid = 0x2,
  kAttrPermissions = 0x4,
  kAttrAcModTime = 0x8,
  kAttrExtended = 0x80000000u,
};

inline constexpr std::uint32_t kModeTypeMask = 0170000;
inline constexpr std::uint32_t kModeDir = 0040000;
inline constexpr std::uint32_t kModeLink = 0120000;
inline constexpr std::uint32_t kModeRegular = 0100000;

// File attributes; a field is present exactly when its flag is.
struct Attrs {
  std::optional<std::uint64_t> size;
  std::optional<std::uint32_t> uid, gid;
  std::optional<std::uint32_t> permissions;
  std::optional<std::uint32_t> atime, mtime;
  std::vector<std::pair<std::string, std::string>> extended;
  bool has_extended = false;  // the flag may be set with no pairs
  bool operator==(const Attrs&) const = default;

  // Permissions given and bit 0o040000 set (whatever the other type bits).
  bool is_dir() const { return permissions && (*permissions & kModeDir) != 0; }
  // Permissions given and both bits of 0o120000 set.
  bool is_symlink() const { return permissions && (*permissions & kModeLink) == kModeLink; }
};

struct NameEntry {
  std::string name;
  std::string longname;
  Attrs attrs;
  bool operator==(const NameEntry&) const = default;
};

// Requests (client to server). Ids are the client's; INIT has none.
struct InitReq {
  std::uint32_t version = kVersion;
  bool operator==(const InitReq&) const = default;
};
struct PathReq {  // REALPATH, OPENDIR, REMOVE, RMDIR, STAT, LSTAT
  Type type;
  std::uint32_t id = 0;
  std::string path;
  bool operator==(const PathReq&) const = default;
};
struct HandleReq {  // READDIR, CLOSE
  Type type;
  std::uint32_t id = 0;
  std::string handle;
  bool operator==(const HandleReq&) const = default;
};
struct OpenReq {
  std::uint32_t id = 0;
  std::string path;
  std::uint32_t pflags = 0;
  Attrs attrs;
  bool operator==(const OpenReq&) const = default;
};
struct MkdirReq {
  std::uint32_t id = 0;
  std::string path;
  Attrs attrs;
  bool operator==(const MkdirReq&) const = default;
};
struct RenameReq {
  std::uint32_t id = 0;
  std::string from, to;
  bool operator==(const RenameReq&) const = default;
};
struct ReadReq {
  std::uint32_t id = 0;
  std::string handle;
  std::uint64_t offset = 0;
  std::uint32_t length = 0;
  bool operator==(const ReadReq&) const = default;
};
struct WriteReq {
  std::uint32_t id = 0;
  std::string handle;
  std::uint64_t offset = 0;
  std::string data;
  bool operator==(const WriteReq&) const = default;
};
using Request = std::variant<InitReq, PathReq, HandleReq, OpenReq, MkdirReq, RenameReq, ReadReq, WriteReq>;

// Replies (server to client).
struct VersionReply {
  std::uint32_t version = kVersion;
  std::vector<std::pair<std::string, std::string>> extensions;
  bool operator==(const VersionReply&) const = default;
};
struct StatusReply {
  std::uint32_t id = 0;
  std::uint32_t code = kOk;
  std::string message;   // absent in old servers' replies: empty
  std::string language;
  bool operator==(const StatusReply&) const = default;
};
struct HandleReply {
  std::uint32_t id = 0;
  std::string handle;
  bool operator==(const HandleReply&) const = default;
};
struct DataReply {
  std::uint32_t id = 0;
  std::string data;
  bool operator==(const DataReply&) const = default;
};
struct NameReply {
  std::uint32_t id = 0;
  std::vector<NameEntry> entries;
  bool operator==(const NameReply&) const = default;
};
struct AttrsReply {
  std::uint32_t id = 0;
  Attrs attrs;
  bool operator==(const AttrsReply&) const = default;
};
using Reply = std::variant<VersionReply, StatusReply, HandleReply, DataReply, NameReply, AttrsReply>;

// The id a reply answers; VERSION has none (0).
std::uint32_t reply_id(const Reply& r);

// One whole packet at the front of a stream buffer: its body (type byte onwards) and the bytes it
// takes with its length prefix. nullopt while incomplete; an error for a length that is zero or
// above kMaxPacket (the stream cannot be trusted after that).
struct Frame {
  std::string_view body;
  std::size_t consumed = 0;
};
Result<std::optional<Frame>> next_frame(std::string_view stream);

// Append one framed packet (length prefix included) to out.
void encode_request(std::string& out, const Request& request);
void encode_reply(std::string& out, const Reply& reply);
// A WRITE without copying the data into a request first.
void encode_write(std::string& out, std::uint32_t id, std::string_view handle, std::uint64_t offset,
                  std::string_view data);

// Decode one packet body (as Frame::body gives it). Bytes past the last field are refused.
Result<Reply> decode_reply(std::string_view body);
Result<Request> decode_request(std::string_view body);

}  // namespace hz::sftp
