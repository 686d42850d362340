// The SFTP packet codec, the remote path rule and the listing order, without a server.
#include <gtest/gtest.h>

#include "sftp/sftp_browse.hpp"
#include "sftp/sftp_client.hpp"
#include "sftp/sftp_packet.hpp"

namespace hz {
namespace {

using namespace sftp;

// Sends values through the codec and back: a reply or request is encoded to one length-prefixed
// packet, next_frame cuts the body out, and the decoder must give an equal value. Fixed byte
// strings then pin the wire layout and the refusals, which a round trip can't do, since an encoder
// and decoder wrong in the same way would still agree. The remaining tests check status texts,
// path joining, listing order and the JSON of entries built from hand-made attributes.
std::string framed_reply(const Reply& r) {
  std::string out;
  encode_reply(out, r);
  return out;
}

// Takes input that starts with one whole valid packet. The checks are non-fatal and the values are
// dereferenced right after, so incomplete input belongs in a test that calls next_frame itself.
Reply decoded(const std::string& framed) {
  auto f = next_frame(framed);
  EXPECT_TRUE(f.ok() && *f);
  auto r = decode_reply((*f)->body);
  EXPECT_TRUE(r.ok()) << r.message();
  return *r;
}

TEST(SftpCodec, RepliesSurviveEncodingAndDecoding) {
  Attrs full;
  // Needs more than 32 bits: a size cut to one word would come back as 0.
  full.size = 1ull << 40;
  full.uid = 1000;
  full.gid = 100;
  full.permissions = 0100644;
  full.atime = 1;
  full.mtime = 0xFFFFFFFFu;
  full.has_extended = true;
  full.extended = {{"a", "b"}};
  const std::vector<Reply> cases = {
      VersionReply{3, {{"posix-rename@openssh.com", "1"}}},
      StatusReply{7, kNoSuchFile, "No such file", "en"},
      HandleReply{1, std::string("\0\1\2", 3)},
      DataReply{2, std::string(65536, 'x')},
      NameReply{3, {{"a", "long a", full}, {"b", "", Attrs{}}}},
      AttrsReply{4, Attrs{}},
  };
  for (const auto& r : cases) {
    SCOPED_TRACE(r.index());
    EXPECT_EQ(decoded(framed_reply(r)), r);
  }
}

TEST(SftpCodec, RequestsSurviveEncodingAndDecoding) {
  const std::vector<Request> cases = {
      InitReq{3},
      PathReq{kRealpath, 1, "."},
      PathReq{kLstat, 2, "/a b"},
      HandleReq{kReaddir, 3, "h"},
      OpenReq{4, "/f", kFxfWrite | kFxfCreat | kFxfTrunc, {}},
      MkdirReq{5, "/d", {}},
      RenameReq{6, "/x", "/y"},
      ReadReq{7, "h", 1ull << 33, 65536},
      WriteReq{8, "h", 12, std::string(1000, '\0')},
  };
  for (const auto& q : cases) {
    SCOPED_TRACE(q.index());
    std::string out;
    encode_request(out, q);
    auto f = next_frame(out);
    ASSERT_TRUE(f.ok() && *f);
    // consumed counts the four length bytes as well as the body, so it is what a caller skips to
    // reach the next packet.
    EXPECT_EQ((*f)->consumed, out.size());
    auto back = decode_request((*f)->body);
    ASSERT_TRUE(back.ok()) << back.message();
    EXPECT_EQ(*back, q);
  }
}

// The length 0x13 is 19: type 1, id 4, string 4 + 2, pflags 4, attribute flags 4; the prefix makes
// it 23 bytes. The literal is split before "ab" because a and b are hex digits and would be read
// into the \x02 escape.
TEST(SftpCodec, OpenFlagsAndWriteEncodingMatchTheWire) {
  std::string out;
  encode_request(out, OpenReq{9, "ab", kFxfWrite | kFxfCreat | kFxfTrunc, {}});
  // length, type 3, id 9, "ab", pflags 26, attrs flags 0
  const std::string expected("\0\0\0\x13\x03\0\0\0\x09\0\0\0\x02" "ab\0\0\0\x1a\0\0\0\0", 23);
  EXPECT_EQ(out, expected);
  std::string w;
  encode_write(w, 1, "h", 2, "zz");
  const std::string expected_w("\0\0\0\x18\x06\0\0\0\x01\0\0\0\x01h\0\0\0\0\0\0\0\x02\0\0\0\x02zz", 28);
  EXPECT_EQ(w, expected_w);
}

TEST(SftpCodec, FramingWaitsForWholePacketsAndRefusesBadLengths) {
  std::string two = framed_reply(StatusReply{1, kOk, "", ""}) + framed_reply(HandleReply{2, "h"});
  const std::size_t first_size = framed_reply(StatusReply{1, kOk, "", ""}).size();
  // Every cut short of the first packet, from no bytes at all to one byte missing, must mean "wait
  // for more" and not an error.
  for (std::size_t cut = 0; cut < first_size; ++cut) {
    auto f = next_frame(std::string_view(two).substr(0, cut));
    ASSERT_TRUE(f.ok());
    EXPECT_FALSE(*f) << cut;
  }
  auto first = next_frame(two);
  ASSERT_TRUE(first.ok() && *first);
  auto second = next_frame(std::string_view(two).substr((*first)->consumed));
  ASSERT_TRUE(second.ok() && *second);
  EXPECT_EQ(decoded(two.substr((*first)->consumed)), Reply(HandleReply{2, "h"}));
  // A zero length leaves no room for a type byte and 0xffffffff is far too long. Both must be
  // errors at once, as waiting for more bytes would not mend them.
  EXPECT_FALSE(next_frame(std::string("\0\0\0\0", 4)).ok());
  EXPECT_FALSE(next_frame(std::string("\xff\xff\xff\xff", 4)).ok());
}

TEST(SftpCodec, MalformedRepliesAreRefused) {
  struct Case {
    const char* what;
    std::string body;
  };
  // Bodies start at the type byte, without the length prefix. The overlong string claims 0x10 = 16
  // bytes and holds one; the counts 0xffffffff and 0x7fffffff have no entries behind them and must
  // be refused.
  const std::vector<Case> cases = {
      {"empty", ""},
      {"unknown type", std::string("\x63\0\0\0\1", 5)},
      {"string longer than the packet", std::string("\x66\0\0\0\1\0\0\0\x10h", 10)},
      {"name count beyond the packet", std::string("\x68\0\0\0\1\xff\xff\xff\xff", 9)},
      {"unknown attribute flag", std::string("\x69\0\0\0\1\0\0\0\x10", 9)},
      {"extended count beyond the packet", std::string("\x69\0\0\0\1\x80\0\0\0\x7f\xff\xff\xff", 13)},
      {"bytes after the last field", std::string("\x66\0\0\0\1\0\0\0\1hX", 11)},
  };
  for (const auto& c : cases) EXPECT_FALSE(decode_reply(c.body).ok()) << c.what;
  // A status without message and language (servers before version 3) is accepted.
  auto old = decode_reply(std::string("\x65\0\0\0\7\0\0\0\2", 9));
  ASSERT_TRUE(old.ok());
  EXPECT_EQ(std::get<StatusReply>(*old).code, kNoSuchFile);
}

TEST(SftpCodec, StatusTextsNameTheCodeAndKeepTheServersWords) {
  EXPECT_EQ(sftp_status_text({1, kNoSuchFile, "No such file", ""}), "fichier ou dossier inexistant (No such file)");
  EXPECT_EQ(sftp_status_text({1, kPermissionDenied, "", ""}), "permission refusée");
  EXPECT_EQ(sftp_status_text({1, 42, "odd", ""}), "erreur SFTP 42 (odd)");
}

TEST(RemotePath, JoinRule) {
  struct Case {
    std::string base, name, joined;
  };
  // Slashes at the end of the base shrink to one, so "/a///" + "b" is "/a/b". An empty base counts
  // as the root, a relative one stays relative, and an empty name leaves the slash.
  const std::vector<Case> cases = {
      {"/", "etc", "/etc"},           {"/home/user/", "a.txt", "/home/user/a.txt"},
      {"", "x", "/x"},                {"//", "x", "/x"},
      {"docs", "x", "docs/x"},        {"/home", "b c", "/home/b c"},
      {"/a///", "b", "/a/b"},         {"/a", "", "/a/"},
  };
  for (const auto& c : cases) EXPECT_EQ(join_remote_path(c.base, c.name), c.joined) << c.base << " + " << c.name;
}

std::vector<std::string> ordered(const std::vector<std::pair<std::string, bool>>& listing) {
  std::vector<SftpEntry> entries;
  for (const auto& [name, dir] : listing) {
    NameEntry e;
    e.name = name;
    // The high mode bits carry the kind: 040000 is a directory, 0100000 a regular file.
    e.attrs.permissions = dir ? 040755 : 0100644;
    entries.push_back(make_sftp_entry("/d", e));
  }
  sort_sftp_entries(entries);
  std::vector<std::string> names;
  for (const auto& e : entries) names.push_back(e.name);
  return names;
}

TEST(ListingOrder, DirectoriesFirstThenLowerCasedNames) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, bool>> listing;
    std::vector<std::string> expected;
  };
  // Names compare by their lower-cased UTF-8 bytes. "Éa" becomes C3 A9 61 and follows "f" (66).
  // Raw bytes would put "Σb" (CE A3) before "σa" (CF 83); lowered, both begin with CF 83 and the
  // second letter decides.
  const std::vector<Case> cases = {
      {"kinds then case-blind names", {{"b", true}, {"A.txt", false}, {"a", true}}, {"a", "b", "A.txt"}},
      {"a directory Zeta before a file alpha", {{"alpha", false}, {"Zeta", true}}, {"Zeta", "alpha"}},
      {"two files: alpha before Zeta", {{"Zeta", false}, {"alpha", false}}, {"alpha", "Zeta"}},
      {"equal keys keep the listing's order", {{"README", false}, {"Readme", false}, {"readme", false}},
       {"README", "Readme", "readme"}},
      {"a prefix first", {{"ab", false}, {"a", false}}, {"a", "ab"}},
      {"full Unicode lower case, then UTF-8 bytes", {{"éb", false}, {"Éa", false}, {"f", false}}, {"f", "Éa", "éb"}},
      {"Greek capitals", {{"Σb", false}, {"σa", false}}, {"σa", "Σb"}},
  };
  for (const auto& c : cases) EXPECT_EQ(ordered(c.listing), c.expected) << c.what;
}

TEST(ListingEntries, AttributesTheServerLeavesOut) {
  NameEntry bare;
  bare.name = "x";
  auto e = make_sftp_entry("/", bare);
  auto j = sftp_entry_json(e);
  EXPECT_EQ(j["path"], "/x");
  EXPECT_EQ(j["size"], 0);
  EXPECT_FALSE(j.contains("modified"));
  EXPECT_EQ(j["isDir"], false);
  EXPECT_EQ(j["isSymlink"], false);

  NameEntry link;
  link.name = "l";
  link.attrs.permissions = 0120777;
  link.attrs.mtime = 7;
  link.attrs.atime = 7;
  auto l = sftp_entry_json(make_sftp_entry("/home/", link));
  EXPECT_EQ(l["path"], "/home/l");
  EXPECT_EQ(l["isSymlink"], true);
  EXPECT_EQ(l["isDir"], false);
  EXPECT_EQ(l["modified"], 7);

  NameEntry odd;
  // The byte 0xff can't occur in UTF-8. It must become U+FFFD (EF BF BD), because dump() throws on
  // invalid UTF-8 by default.
  odd.name = "a\xff" "b";
  auto o = sftp_entry_json(make_sftp_entry("/", odd));
  EXPECT_EQ(o["name"], "a\xEF\xBF\xBD" "b");
  EXPECT_EQ(o["path"], "/a\xEF\xBF\xBD" "b");
  EXPECT_NO_THROW((void)o.dump());
}

}  // namespace
}  // namespace hz
