// The RDP clipboard without a channel: the callbacks' choices, the text and image forms, the
// session side serving local files and copying server files into its private folder, the walk of
// copied folders and the watcher's echo suppression.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "common/random.hpp"
#include "rdp/clipboard_dib.hpp"
#include "rdp/rdp_clipboard.hpp"
#include "rdp/rdp_local_clipboard.hpp"
#include "support/processes.hpp"

namespace hz {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// Low byte first and no terminator, so each test places its own NULs, broken surrogates or odd
// bytes.
Bytes utf16(std::u16string s) {
  Bytes b;
  for (char16_t c : s) {
    b.push_back(static_cast<std::uint8_t>(c & 0xff));
    b.push_back(static_cast<std::uint8_t>(c >> 8));
  }
  return b;
}

// One row of the table: the formats the server offers and whether file copy was agreed, then the
// format expected to be fetched and the kind expected to be pending afterwards.
struct ChoiceCase {
  const char* name;
  std::vector<ClipboardFormat> formats;
  bool files_ok;
  std::optional<std::uint32_t> fetched;
  std::optional<ClipboardKind> pending;
};

class FormatChoice : public ::testing::TestWithParam<ChoiceCase> {};

TEST_P(FormatChoice, FetchesFilesThenTextThenAnImage) {
  const auto& c = GetParam();
  ClipboardShared shared;
  shared.files_ok = c.files_ok;
  // The starting value shows what the choice does to it: the files row must clear it, the image
  // rows must replace it, and a row with nothing usable must leave it.
  shared.pending.set(ClipboardKind::Text);  // what an earlier announcement left
  EXPECT_EQ(choose_remote_format(shared, c.formats), c.fetched);
  EXPECT_EQ(shared.pending.get(), c.pending);
}

// The name is what marks a file list, not the number: the row with the cut name uses the same
// 0xC123 and fetches nothing.
const ClipboardFormat kFiles{0xC123, "FileGroupDescriptorW"};
INSTANTIATE_TEST_SUITE_P(
    Table, FormatChoice,
    ::testing::Values(ChoiceCase{"FilesWhenAgreed", {{13, {}}, kFiles}, true, 0xC123, std::nullopt},
                      ChoiceCase{"TextWhenFileCopyWasNotAgreed", {kFiles, {13, {}}}, false, 13, ClipboardKind::Text},
                      ChoiceCase{"TextBeforeAnImage", {{8, {}}, {13, {}}}, true, 13, ClipboardKind::Text},
                      ChoiceCase{"DibV5AsksForDib", {{17, {}}}, true, 8, ClipboardKind::Image},
                      ChoiceCase{"BitmapAsksForDib", {{2, {}}}, true, 8, ClipboardKind::Image},
                      ChoiceCase{"CutNameIsNoFileList", {{0xC123, "FileGroupDescri"}}, true, std::nullopt, ClipboardKind::Text},
                      ChoiceCase{"NothingHandledKeepsPending", {{1, {}}, {0xC200, "HTML Format"}}, true, std::nullopt,
                                 ClipboardKind::Text}),
    [](const auto& i) { return std::string(i.param.name); });

TEST(RemoteData, TextEndsAtTheFirstNulAndInvalidUtf16IsDropped) {
  ClipboardShared shared;
  // Pending is set before each call, because an answer with nothing pending is dropped before its
  // bytes matter.
  auto text_of = [&](Bytes b) -> std::optional<std::string> {
    shared.pending.set(ClipboardKind::Text);
    auto m = remote_data_message(shared, b, false);
    if (!m) return std::nullopt;
    return std::get<ClipRemoteText>(*m).text;
  };
  // The length 5 is given because the literal contains a NUL, where the plain constructor would
  // stop and lose "XY".
  EXPECT_EQ(text_of(utf16(std::u16string(u"AB\0XY", 5))), "AB");
  // A NUL in front leaves an empty text, and that yields no message, so an empty answer does not
  // overwrite the desktop clipboard.
  EXPECT_EQ(text_of(utf16(std::u16string(u"\0\0", 2))), std::nullopt);
  // The emoji takes two UTF-16 units, so a valid surrogate pair must be joined while the lone one
  // below is refused.
  EXPECT_EQ(text_of(utf16(u"é€😀")), "é€😀");
  Bytes lone = utf16(u"a");
  lone.push_back(0x00);
  lone.push_back(0xD8);  // a high surrogate with nothing after it
  EXPECT_EQ(text_of(lone), std::nullopt);
  Bytes odd = utf16(u"ok");
  // The extra byte is half a unit; it is ignored and the text before it is kept.
  odd.push_back('x');
  EXPECT_EQ(text_of(odd), "ok");
}

TEST(RemoteData, NothingPendingOrAnErrorWritesNothingAndClearsPending) {
  ClipboardShared shared;
  EXPECT_FALSE(remote_data_message(shared, utf16(u"x"), false));
  shared.pending.set(ClipboardKind::Image);
  // The last argument marks a failed answer. It still uses up the pending kind, so a later stray
  // answer finds nothing to match.
  EXPECT_FALSE(remote_data_message(shared, Bytes{1, 2, 3}, true));
  EXPECT_EQ(shared.pending.get(), std::nullopt);
  shared.pending.set(ClipboardKind::Image);
  auto m = remote_data_message(shared, Bytes{1, 2, 3}, false);
  ASSERT_TRUE(m);
  // Three bytes are no valid DIB, yet they pass through unchanged: the image is not checked at
  // this stage.
  EXPECT_EQ(std::get<ClipRemoteImage>(*m).dib, (Bytes{1, 2, 3}));
}

TEST(LocalFormatList, TextGives13AnImage8AndFilesOrNothingNone) {
  ClipboardShared shared;
  EXPECT_TRUE(local_format_list(shared).empty());
  shared.local.set(ClipText{"x"});
  EXPECT_EQ(local_format_list(shared), (std::vector<ClipboardFormat>{{13, {}}}));
  shared.local.set(ClipImage{{1}});
  EXPECT_EQ(local_format_list(shared), (std::vector<ClipboardFormat>{{8, {}}}));
  shared.local.set(ClipFiles{{LocalFile{}}});
  // Files give no plain format here because they are announced by a message of their own,
  // ClipLocalFiles, which carries their descriptors.
  EXPECT_TRUE(local_format_list(shared).empty());
}

TEST(TransferSize, TableOfSizes) {
  // The unit is chosen before rounding, so 1,048,575 bytes read "1024 Ko" and not "1.0 Mo". One
  // byte shows as 1 Ko rather than 0, and the exact halves 1.25 and 1.75 become 1.2 and 1.8.
  const std::vector<std::pair<std::uint64_t, std::string>> cases = {
      {0, "0 Ko"},          {1, "1 Ko"},           {1536, "2 Ko"},           {1048575, "1024 Ko"},
      {1048576, "1.0 Mo"},  {1310720, "1.2 Mo"},   {1835008, "1.8 Mo"},      {1073741824, "1.0 Go"},
      {1073741825, "1.0 Go"}, {5368709120ull, "5.0 Go"}};
  for (const auto& [bytes, text] : cases) EXPECT_EQ(format_transfer_size(bytes), text) << bytes;
}

TEST(Dib, TwoByTwoRgbaGivesTheBottomRowFirstInBlueGreenRedAlpha) {
  const Bytes rgba = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  auto dib = dib_from_rgba(2, 2, rgba);
  ASSERT_TRUE(dib);
  // A 40-byte header plus 2 x 2 pixels of 4 bytes each.
  ASSERT_EQ(dib->size(), 56u);
  EXPECT_EQ((*dib)[0], 40);
  EXPECT_EQ((*dib)[8], 2);   // biHeight
  EXPECT_EQ((*dib)[20], 16);  // biSizeImage
  // The bottom row starts with the pixel 9, 10, 11, 12. Red and blue change places, giving 11, 10,
  // 9, 12.
  EXPECT_EQ(Bytes(dib->begin() + 40, dib->begin() + 48), (Bytes{11, 10, 9, 12, 15, 14, 13, 16}));
  EXPECT_EQ(Bytes(dib->begin() + 48, dib->end()), (Bytes{3, 2, 1, 4, 7, 6, 5, 8}));
  auto back = rgba_from_dib(*dib);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->pixels, rgba);
  EXPECT_FALSE(dib_from_rgba(0, 2, rgba));
  // A 3x2 image needs 24 bytes and only 16 are given, so it is refused instead of read past the
  // end.
  EXPECT_FALSE(dib_from_rgba(3, 2, rgba));
}

// Builds the 40-byte bitmap header with only the fields the tests need; the rest stays zero, the
// image size included. A negative height means the rows run from top to bottom.
Bytes header(std::int32_t w, std::int32_t h, std::uint16_t bits, std::uint32_t compression) {
  Bytes d(40, 0);
  // Writes a 32-bit value lowest byte first at the given offset, so a negative height ends up in
  // two's complement.
  auto put = [&](std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) d[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
  };
  put(0, 40);
  put(4, static_cast<std::uint32_t>(w));
  put(8, static_cast<std::uint32_t>(h));
  d[12] = 1;
  // Only the low byte of the bit count is written, which is enough for the 16 and 32 used here.
  d[14] = static_cast<std::uint8_t>(bits);
  put(16, compression);
  return d;
}

TEST(Dib, AlphaAllZeroIsOpaqueAndAnyAlphaIsKept) {
  Bytes d = header(2, 1, 32, 0);
  // Two pixels in blue, green, red, alpha order, both with alpha 0.
  for (std::uint8_t b : {10, 20, 30, 0, 40, 50, 60, 0}) d.push_back(b);
  auto img = rgba_from_dib(d);
  ASSERT_TRUE(img);
  EXPECT_EQ(img->pixels, (Bytes{30, 20, 10, 255, 60, 50, 40, 255}));
  // Offset 43 is the alpha of the first pixel: 40 header bytes plus 3. One non-zero alpha makes
  // the channel count for the whole image, so the second pixel now keeps its 0.
  d[43] = 7;
  img = rgba_from_dib(d);
  ASSERT_TRUE(img);
  EXPECT_EQ(img->pixels, (Bytes{30, 20, 10, 7, 60, 50, 40, 0}));
}

TEST(Dib, BitfieldsTakeTenBitChannelsAndRefuseSixteenBits) {
  // With compression 3 the red, green and blue masks follow the header, and the pixels follow the
  // masks.
  auto with_masks = [](std::uint16_t bits, std::uint32_t r, std::uint32_t g, std::uint32_t b) {
    Bytes d = header(1, -1, bits, 3);
    for (std::uint32_t m : {r, g, b})
      for (int i = 0; i < 4; ++i) d.push_back(static_cast<std::uint8_t>(m >> (8 * i)));
    return d;
  };
  Bytes d565 = with_masks(16, 0xF800, 0x07E0, 0x001F);
  // One 16-bit pixel padded to a four-byte row. The data is complete, so the refusal is about the
  // depth and not about missing bytes.
  d565.insert(d565.end(), {0, 0, 0, 0});
  EXPECT_FALSE(rgba_from_dib(d565));
  Bytes d10 = with_masks(32, 0x3FF00000, 0x000FFC00, 0x000003FF);
  // Each 10-bit channel keeps its top eight bits: 1020 >> 2 = 255, 512 >> 2 = 128 and 4 >> 2 = 1.
  // Scaling by 255/1023 would give 254 for red. No mask covers alpha, so it comes out as 255.
  const std::uint32_t v = (1020u << 20) | (512u << 10) | 4u;
  for (int i = 0; i < 4; ++i) d10.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  auto img = rgba_from_dib(d10);
  ASSERT_TRUE(img);
  EXPECT_EQ(img->pixels, (Bytes{255, 128, 1, 255}));
  EXPECT_FALSE(rgba_from_dib(Bytes(d10.begin(), d10.end() - 1))) << "truncated";
}

// A scratch folder for each test. "root" inside it has mode 0700 and serves as the place where the
// session puts its copies; the local files to offer lie next to it.
class Folder : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("hz-clip-" + uuid_v4());
    fs::create_directories(dir_ / "root");
    ::chmod((dir_ / "root").c_str(), 0700);
  }
  void TearDown() override { fs::remove_all(dir_); }
  // Creates the parent folders too, so a test can ask for "A/C/d.txt" in one call.
  fs::path file(const std::string& name, std::size_t size, char fill = 'x') {
    fs::path p = dir_ / name;
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << std::string(size, fill);
    return p;
  }
  fs::path dir_;
};

using LocalFiles = Folder;

TEST_F(LocalFiles, AFolderIsWalkedDepthFirstInCodePointOrderAndLinksAreLeftOut) {
  file("A/b.txt", 3);
  file("A/C/d.txt", 5);
  // The link points to a file that is itself listed, so following it would add a fifth entry.
  fs::create_symlink(dir_ / "A" / "b.txt", dir_ / "A" / "link");
  std::vector<LocalFile> list;
  collect_local_files(list, dir_ / "A", std::nullopt);
  ASSERT_EQ(list.size(), 4u);
  EXPECT_EQ(list[0].name, "A");
  EXPECT_TRUE(list[0].is_dir);
  EXPECT_EQ(list[0].rel, std::nullopt);
  // "C" comes before "b.txt" because code point 0x43 is below 0x62; sorting without regard to case
  // would put b.txt first. The content of C follows it directly, before the next sibling.
  EXPECT_EQ(list[1].name, "C");
  EXPECT_EQ(list[1].rel, "A");
  EXPECT_EQ(list[2].name, "d.txt");
  // The relative path names the parent folder, joined with a backslash, and is absent for the
  // copied item itself.
  EXPECT_EQ(list[2].rel, "A\\C");
  EXPECT_EQ(list[2].size, 5u);
  EXPECT_EQ(list[3].name, "b.txt");
  EXPECT_EQ(list[3].rel, "A");
  ASSERT_TRUE(list[3].mtime);
  // Once the offset is subtracted, a second is 10,000,000 units, so a remainder of 0 means no
  // fraction was kept.
  EXPECT_EQ((*list[3].mtime - 116444736000000000ull) % 10'000'000ull, 0u) << "whole seconds";
  std::vector<LocalFile> only_link;
  // A link copied directly is left out as well, not just one met during the walk.
  collect_local_files(only_link, dir_ / "A" / "link", std::nullopt);
  EXPECT_TRUE(only_link.empty());
}

// Drives a ClipboardSession without a channel: messages go in through handle(), and the actions it
// returns are what the test inspects. shared_ holds the state a test can set or read from outside.
class Session : public Folder {
 protected:
  std::shared_ptr<ClipboardShared> shared_ = std::make_shared<ClipboardShared>();
  std::unique_ptr<ClipboardSession> session_;
  void SetUp() override {
    Folder::SetUp();
    session_ = std::make_unique<ClipboardSession>(shared_, dir_ / "root");
  }
  void TearDown() override {
    // The session removes its copies when it is destroyed, so it has to go while the folder still
    // exists.
    session_.reset();
    Folder::TearDown();
  }
  std::vector<ClipboardAction> handle(ClipboardMessage m) { return session_->handle(std::move(m)); }
  static std::vector<std::string> notices(const std::vector<ClipboardAction>& a) {
    std::vector<std::string> out;
    for (const auto& x : a)
      if (auto* n = std::get_if<ActNotice>(&x)) out.push_back(n->text);
    return out;
  }
  // Finds the first file request among the actions, or nullopt when the session asked for nothing.
  static std::optional<FileContentsRequest> request(const std::vector<ClipboardAction>& a) {
    for (const auto& x : a)
      if (auto* r = std::get_if<ActRequestFileContents>(&x)) return r->request;
    return std::nullopt;
  }
  // A file request must give exactly one action, since the server waits for one answer to each
  // stream. at() throws on an empty list instead of reading past it.
  static ActSubmitFileContents answer(const std::vector<ClipboardAction>& a) {
    EXPECT_EQ(a.size(), 1u);
    return std::get<ActSubmitFileContents>(a.at(0));
  }
  // Puts the files into the shared local content and also hands the session their descriptors, in
  // the same order, so an index in a later request means the same file in both.
  void offer(std::vector<LocalFile> files) {
    shared_->local.set(ClipFiles{files});
    std::vector<FileDescriptor> d;
    for (const auto& f : files) d.push_back(descriptor_of(f));
    handle(ClipLocalFiles{d});
  }
  // The stream id is always 7, which lets a test check that the answer repeats it.
  FileContentsRequest range(std::int32_t index, std::uint64_t at, std::uint32_t n,
                            std::optional<std::uint32_t> clip = std::nullopt) {
    return {clip, at, 7, index, kFileContentsRange, n};
  }
};

TEST_F(Session, DataRequestsAreAnsweredFromTheLocalContentOrRefused) {
  auto data = [&](std::uint32_t f) { return std::get<ActSubmitData>(handle(ClipRemoteDataRequest{f}).at(0)); };
  // With nothing on the desktop the request is still answered, with an error, so the server is not
  // left waiting.
  EXPECT_TRUE(data(13).error);
  shared_->local.set(ClipText{"hé"});
  // Two bytes per character, é as E9 00, then the two-byte terminator.
  EXPECT_EQ(data(13).data, (Bytes{'h', 0, 0xE9, 0, 0, 0}));
  EXPECT_TRUE(data(8).error);
  shared_->local.set(ClipImage{{9, 9}});
  EXPECT_TRUE(data(13).error);
  EXPECT_EQ(data(8).data, (Bytes{9, 9}));
}

TEST_F(Session, FileContentsAreServedBySizeAndRangeAndBadRequestsRefused) {
  std::vector<LocalFile> list;
  // Sets the indexes used below: 0 is the empty file, 1 the ten-byte file and 2 a folder.
  collect_local_files(list, file("set/empty", 0), std::nullopt);
  collect_local_files(list, file("set/ten", 10, 'a'), std::nullopt);
  collect_local_files(list, dir_ / "root", std::nullopt);
  offer(list);
  // Indexes are signed, so a negative one has to be refused before it is used to reach into the
  // list.
  EXPECT_TRUE(answer(handle(ClipFileContentsRequest{range(-1, 0, 4)})).error);
  EXPECT_TRUE(answer(handle(ClipFileContentsRequest{range(3, 0, 4)})).error);
  EXPECT_TRUE(answer(handle(ClipFileContentsRequest{range(2, 0, 4)})).error) << "a folder";
  // A size request: the values are lock id, position, stream id, index, kind and byte count.
  auto size = answer(handle(ClipFileContentsRequest{{std::nullopt, 0, 7, 0, kFileContentsSize, 8}}));
  EXPECT_FALSE(size.error);
  // An empty file is a success whose answer is eight zero bytes.
  EXPECT_EQ(size.data, Bytes(8, 0));
  // Only bytes 8 and 9 remain of the ten, so a request for 100 gives two.
  auto part = answer(handle(ClipFileContentsRequest{range(1, 8, 100)}));
  EXPECT_FALSE(part.error);
  EXPECT_EQ(part.data, (Bytes{'a', 'a'}));
  EXPECT_EQ(part.stream_id, 7u);
  // A start beyond the end gives an empty success and not an error, unlike a wrong index.
  auto past = answer(handle(ClipFileContentsRequest{range(1, 50, 100)}));
  EXPECT_FALSE(past.error);
  EXPECT_TRUE(past.data.empty());
}

TEST_F(Session, AHugeRangeIsAnsweredInPiecesOfAtMostEightMegabytes) {
  std::vector<LocalFile> list;
  collect_local_files(list, file("big", std::size_t(kMaxFileContentsAnswer) + 100), std::nullopt);
  offer(list);
  // The request asks for almost 4 GiB, but the answer stops at the cap, so one request cannot make
  // the session read a whole large file into memory. The rest is reached by asking again from the
  // new position.
  auto a = answer(handle(ClipFileContentsRequest{range(0, 0, 0xFFFFFFFF)}));
  EXPECT_EQ(a.data.size(), kMaxFileContentsAnswer);
  auto rest = answer(handle(ClipFileContentsRequest{range(0, kMaxFileContentsAnswer, 0xFFFFFFFF)}));
  EXPECT_EQ(rest.data.size(), 100u);
}

TEST_F(Session, ALockedIdServesTheListOfferedBeforeUntilUnlocked) {
  std::vector<LocalFile> first, second;
  collect_local_files(first, file("one", 3, '1'), std::nullopt);
  collect_local_files(second, file("two", 3, '2'), std::nullopt);
  offer(first);
  // The lock must come between the two offers: it ties id 5 to the list that is current at this
  // moment.
  handle(ClipLock{5});
  offer(second);
  // The same index 0 gives '1' with the lock id and '2' without it, so only the id selects the
  // older list.
  EXPECT_EQ(answer(handle(ClipFileContentsRequest{range(0, 0, 3, 5)})).data, (Bytes{'1', '1', '1'}));
  EXPECT_EQ(answer(handle(ClipFileContentsRequest{range(0, 0, 3)})).data, (Bytes{'2', '2', '2'}));
  handle(ClipUnlock{5});
  // Once unlocked, the id no longer names a list and the request falls back to the current one.
  EXPECT_EQ(answer(handle(ClipFileContentsRequest{range(0, 0, 3, 5)})).data, (Bytes{'2', '2', '2'}));
}

// A size of nullopt stands for a list that does not give it, which makes the session ask the
// server first. rel is the folder inside the copy, absent for a top-level file.
FileDescriptor server_file(std::string name, std::optional<std::uint64_t> size, std::optional<std::string> rel = {}) {
  return {std::nullopt, size, std::move(name), std::move(rel), kAttrArchive};
}
FileDescriptor server_folder(std::string name) { return {std::nullopt, 0, std::move(name), std::nullopt, kAttrDirectory}; }

TEST_F(Session, AMillionByteFileComesInTwoRangesIntoAPrivateFile) {
  // The 3 is the lock id of the offered list, and it must come back in each range request so that
  // the server reads from that list.
  auto a = handle(ClipRemoteFiles{3, {server_file("m.bin", 1'000'000)}});
  EXPECT_EQ(notices(a), (std::vector<std::string>{"Copie de 1 fichier depuis Windows (977 Ko)…"}));
  auto r1 = request(a);
  ASSERT_TRUE(r1);
  EXPECT_EQ(r1->position, 0u);
  EXPECT_EQ(r1->requested, 524'288u);
  EXPECT_EQ(r1->flags, kFileContentsRange);
  EXPECT_EQ(r1->clip_data_id, 3u);
  auto b = handle(ClipFileContentsResponse{r1->stream_id, false, Bytes(524'288, 'a')});
  auto r2 = request(b);
  ASSERT_TRUE(r2);
  EXPECT_EQ(r2->position, 524'288u);
  // What is left after the first range: 1,000,000 - 524,288.
  EXPECT_EQ(r2->requested, 475'712u);
  // One stream id serves the whole file; only the position moves on.
  EXPECT_EQ(r2->stream_id, r1->stream_id);
  // An answer with another stream id is dropped without any action, so its nine bytes must not
  // count towards the file size checked below.
  EXPECT_TRUE(handle(ClipFileContentsResponse{r2->stream_id + 1, false, Bytes(9, 'z')}).empty()) << "another stream";
  auto c = handle(ClipFileContentsResponse{r2->stream_id, false, Bytes(475'712, 'b')});
  EXPECT_EQ(notices(c), (std::vector<std::string>{
                            "1 fichier copié depuis Windows — prêt à coller (⌘V dans le gestionnaire de fichiers)."}));
  // The write for the desktop is fetched separately from the actions, here after the last range
  // has arrived and the files are complete.
  auto write = session_->take_pending_write();
  ASSERT_TRUE(write);
  const auto paths = std::get<WriteFiles>(*write).paths;
  ASSERT_EQ(paths.size(), 1u);
  EXPECT_EQ(fs::file_size(paths[0]), 1'000'000u);
  struct stat st{}, folder{};
  ASSERT_EQ(::lstat(paths[0].c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::lstat(paths[0].parent_path().c_str(), &folder), 0);
  EXPECT_EQ(folder.st_mode & 0777, 0700u);
  EXPECT_EQ(paths[0].parent_path().parent_path(), dir_ / "root");
  // Kept before the session goes, to check that its folder disappears with it.
  const fs::path copy = paths[0].parent_path();
  session_.reset();
  EXPECT_FALSE(fs::exists(copy)) << "removed with the session";
}

TEST_F(Session, ExactlyOneGibibyteIsAcceptedAndOneByteMoreRefused) {
  // Two files of 2^29 bytes make exactly 2^30. The limit is on the sum, so neither file is too
  // large alone.
  auto ok = handle(ClipRemoteFiles{std::nullopt, {server_file("a", 1ull << 29), server_file("b", 1ull << 29)}});
  EXPECT_EQ(notices(ok).at(0), "Copie de 2 fichiers depuis Windows (1.0 Go)…");
  // One more byte is refused although both figures in the notice still read 1.0 Go: the comparison
  // uses bytes, not the rounded text.
  auto refused = handle(ClipRemoteFiles{std::nullopt, {server_file("a", 1ull << 29), server_file("b", (1ull << 29) + 1)}});
  EXPECT_EQ(notices(refused), (std::vector<std::string>{"Fichiers copiés dans Windows trop volumineux pour le "
                                                        "presse-papiers (1.0 Go > 1.0 Go) — utilisez le lecteur partagé."}));
  EXPECT_FALSE(request(refused));
}

TEST_F(Session, FoldersAloneStartNothingAndRefusedNamesCopyNothing) {
  // A list without files gives no notice and no request, as there is nothing to fetch.
  EXPECT_TRUE(handle(ClipRemoteFiles{std::nullopt, {server_folder("d")}}).empty());
  // A name that climbs, one with a drive letter and an empty one. They are counted in the opening
  // notice and refused only when the copy tries to create them.
  auto none = handle(ClipRemoteFiles{std::nullopt, {server_file("..\\x", 1), server_file("c:evil", 1), server_file("", 1)}});
  EXPECT_EQ(notices(none), (std::vector<std::string>{"Copie de 3 fichiers depuis Windows (1 Ko)…",
                                                     "Copie de fichiers interrompue : écriture impossible."}));
  EXPECT_FALSE(session_->take_pending_write()) << "the clipboard stays as it was";
}

TEST_F(Session, ThreeFilesInAFolderGiveOneTopItemAndPluralNotices) {
  // Four shapes in one list: a file of size 0, one of unknown size, one of two bytes, and a folder
  // name with trailing slashes that must still mean "dir". The unknown size adds nothing to the
  // total, so two bytes are shown as 1 Ko.
  auto a = handle(ClipRemoteFiles{std::nullopt,
                                  {server_folder("dir"), server_file("a.txt", 0, "dir"), server_file("b.txt", std::nullopt, "dir"),
                                   server_file("c.txt", 2, "dir//")}});
  EXPECT_EQ(notices(a).at(0), "Copie de 3 fichiers depuis Windows (1 Ko)…");
  auto size_req = request(a);
  ASSERT_TRUE(size_req);
  EXPECT_EQ(size_req->flags, kFileContentsSize) << "b.txt has no size: asked first";
  EXPECT_EQ(size_req->requested, 8u);
  // The index counts the folder at 0 and a.txt at 1. a.txt has no bytes to fetch, so the first
  // request is already for b.txt.
  EXPECT_EQ(size_req->index, 2);
  // A size of 4, lowest byte first, which the next request then asks for in full.
  auto short_answer = handle(ClipFileContentsResponse{size_req->stream_id, false, Bytes{4, 0, 0, 0, 0, 0, 0, 0}});
  auto r = request(short_answer);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->requested, 4u);
  // An empty answer ends the file at once.
  auto next = handle(ClipFileContentsResponse{r->stream_id, false, {}});
  auto r3 = request(next);
  ASSERT_TRUE(r3);
  // b.txt promised four bytes and gave none. The copy goes on with c.txt instead of asking again
  // without end.
  EXPECT_EQ(r3->index, 3);
  auto end = handle(ClipFileContentsResponse{r3->stream_id, false, Bytes{'o', 'k'}});
  EXPECT_EQ(notices(end), (std::vector<std::string>{
                              "3 fichiers copiés depuis Windows — prêts à coller (⌘V dans le gestionnaire de fichiers)."}));
  auto write = session_->take_pending_write();
  ASSERT_TRUE(write);
  const auto paths = std::get<WriteFiles>(*write).paths;
  // The three files share one top folder, so the desktop gets a single path.
  ASSERT_EQ(paths.size(), 1u);
  EXPECT_EQ(paths[0].filename(), "dir");
  // a.txt was never requested, yet it has to exist as an empty file.
  EXPECT_EQ(fs::file_size(paths[0] / "a.txt"), 0u);
  EXPECT_EQ(fs::file_size(paths[0] / "c.txt"), 2u);
}

TEST_F(Session, ServerRefusalsAndShortSizesAbandonTheCopyWithOneNotice) {
  auto a = handle(ClipRemoteFiles{std::nullopt, {server_file("a", std::nullopt)}});
  auto r = request(a);
  ASSERT_TRUE(r);
  // A size answer must have eight bytes; with two the size is unknown, so the copy is abandoned.
  EXPECT_EQ(notices(handle(ClipFileContentsResponse{r->stream_id, false, Bytes{1, 2}})),
            (std::vector<std::string>{"Copie de fichiers : réponse invalide du serveur."}));
  // After a failure the old stream id matches nothing, so a late answer has no effect.
  EXPECT_TRUE(handle(ClipFileContentsResponse{r->stream_id, false, Bytes(8, 0)}).empty()) << "idle now";
  auto b = handle(ClipRemoteFiles{std::nullopt, {server_file("b", 10)}});
  auto rb = request(b);
  // A second list abandons the first copy without a word.
  auto c = handle(ClipRemoteFiles{std::nullopt, {server_file("c", 10)}});
  // Only the opening notice of the new copy appears; the abandoned one is not reported as failed.
  EXPECT_EQ(notices(c).size(), 1u);
  // The late answer for "b" must not land in "c", so stream ids have to differ between copies.
  EXPECT_TRUE(handle(ClipFileContentsResponse{rb->stream_id, false, Bytes(10, 'x')}).empty());
  EXPECT_EQ(notices(handle(ClipFileContentsResponse{request(c)->stream_id, true, {}})),
            (std::vector<std::string>{"Copie de fichiers depuis Windows interrompue par le serveur."}));
}

TEST_F(Session, ServerTextIsRememberedAndHandedToTheWriter) {
  handle(ClipRemoteText{"bonjour"});
  // The text is remembered so that the watcher can recognise it later and not offer it back to the
  // server.
  EXPECT_EQ(shared_->last_remote_text.get(), "bonjour");
  auto w = session_->take_pending_write();
  ASSERT_TRUE(w);
  EXPECT_EQ(std::get<WriteText>(*w).text, "bonjour");
  EXPECT_EQ(handle(ClipReady{}).size(), 1u);
}

TEST(Deadlines, AnUnansweredRequestFailsAfterAMinuteAndIdleOrOldLocksAreReleased) {
  using namespace std::chrono_literals;
  // Takes the time as an argument, so a minute or two hours pass here without any waiting.
  ClipboardDeadlines d;
  const ClipboardDeadlines::Clock::time_point t0{};
  d.request_sent(9, t0);
  d.lock_taken(1, t0);
  d.lock_taken(2, t0);
  auto early = d.due(t0 + 59s);
  EXPECT_FALSE(early.failed_stream);
  EXPECT_TRUE(early.unlock.empty());
  // Using lock 2 restarts its idle time, so one second later only lock 1 has been idle for 60
  // seconds.
  d.lock_used(2, t0 + 59s);
  // The limits are inclusive: exactly 60 seconds is already too late.
  auto late = d.due(t0 + 60s);
  EXPECT_EQ(late.failed_stream, 9u);
  EXPECT_EQ(late.unlock, (std::vector<std::uint32_t>{1}));
  EXPECT_FALSE(d.due(t0 + 61s).failed_stream) << "reported once";
  // A lock in steady use still goes after two hours.
  for (auto t = t0 + 100s; t < t0 + 7200s; t += 30s) {
    // Used every 30 seconds, the lock never reaches the idle limit. The last use is at 7,180
    // seconds, so at 7,200 it has been idle for only 20 and its age alone releases it.
    d.lock_used(2, t);
    ASSERT_TRUE(d.due(t).unlock.empty());
  }
  EXPECT_EQ(d.due(t0 + 7200s).unlock, (std::vector<std::uint32_t>{2}));
  d.request_sent(4, t0);
  // The answer cancels the deadline, so nothing is reported even two minutes after the request.
  d.answered(4);
  EXPECT_FALSE(d.due(t0 + 120s).failed_stream);
}

// A desktop clipboard the test moves by hand.
struct FakeDesktop {
  // The watcher calls the accessors while the test changes the values, so each access takes this
  // lock.
  std::mutex m;
  // The change number of the clipboard; nullopt plays a desktop that cannot give one.
  std::optional<std::uint64_t> seq = 1;
  bool own = false;
  std::optional<ClipboardContent> content = ClipText{"local"};
  // The lambdas keep a pointer to this object, so it must outlive the watcher that holds them.
  LocalClipboardAccess access() {
    LocalClipboardAccess a;
    a.sequence = [this] {
      std::lock_guard l(m);
      return seq;
    };
    a.last_change_own = [this] {
      std::lock_guard l(m);
      return own;
    };
    a.read = [this](bool full) -> std::optional<ClipboardContent> {
      std::lock_guard l(m);
      // A light read returns text only; images and files are handed over only when the full
      // content is asked for.
      if (!full && content && !std::holds_alternative<ClipText>(*content)) return std::nullopt;
      return content;
    };
    return a;
  }
  // All three values change under one lock, so whoever sees the new number also finds the new
  // content and owner.
  void change(std::optional<std::uint64_t> s, ClipboardContent c, bool mine = false) {
    std::lock_guard l(m);
    seq = s;
    content = std::move(c);
    own = mine;
  }
};

TEST(Watcher, AnnouncesOnlyNewForeignChangesOnceTheChannelIsReady) {
  auto queue = std::make_shared<ClipboardQueue>();
  auto shared = std::make_shared<ClipboardShared>();
  FakeDesktop desk;
  // Declared after desk, so it is destroyed first and its accessors never point to a dead object.
  // The 20 ms interval gives about seven checks in each 150 ms wait below.
  ClipboardWatcher w(queue, shared, desk.access(), std::chrono::milliseconds(20));
  // Polls the queue until a message arrives or the limit passes. Short limits are for cases where
  // nothing may come, long ones where a message must.
  auto next = [&](std::chrono::milliseconds limit) -> std::optional<ClipboardMessage> {
    std::optional<ClipboardMessage> m;
    test::wait_until([&] { return (m = queue->pop()).has_value(); }, limit);
    return m;
  };
  EXPECT_FALSE(next(std::chrono::milliseconds(150))) << "not ready";
  shared->ready = true;
  // The content was there before the channel was ready and has not changed since, so a change seen
  // too early must be held back and not lost.
  auto first = next(std::chrono::seconds(2));
  ASSERT_TRUE(first);
  EXPECT_EQ(std::get<ClipLocalFormats>(*first).formats, (std::vector<ClipboardFormat>{{13, {}}}));
  EXPECT_FALSE(next(std::chrono::milliseconds(150))) << "same number";
  desk.change(2, ClipText{"from the server"}, true);
  EXPECT_FALSE(next(std::chrono::milliseconds(150))) << "our own write";
  // Set before the change, so the watcher cannot meet number 3 without its suppression. The change
  // is not marked as own, so the number alone has to stop it.
  shared->suppress_count.set(3);
  desk.change(3, ClipText{"again"});
  EXPECT_FALSE(next(std::chrono::milliseconds(150))) << "the number our write left";
  desk.change(4, ClipImage{{1, 2}});
  auto image = next(std::chrono::seconds(2));
  ASSERT_TRUE(image);
  EXPECT_EQ(std::get<ClipLocalFormats>(*image).formats, (std::vector<ClipboardFormat>{{8, {}}}));
  desk.change(5, ClipFiles{{LocalFile{"/x", "x", std::nullopt, 1, false, std::nullopt}}});
  EXPECT_FALSE(next(std::chrono::milliseconds(150))) << "files need file copy";
  shared->files_ok = true;
  desk.change(6, ClipFiles{{LocalFile{"/x", "x", std::nullopt, 1, false, std::nullopt}}});
  auto files = next(std::chrono::seconds(2));
  ASSERT_TRUE(files);
  // Files arrive as descriptors in ClipLocalFiles, not as a format list.
  EXPECT_EQ(std::get<ClipLocalFiles>(*files).files.at(0).attributes, kAttrArchive);
  // Without a number only text counts, and only text unlike the server's and the last one.
  shared->last_remote_text.set("server");
  // Equal to the last text from the server, so it counts as an echo although there is no number to
  // prove it.
  desk.change(std::nullopt, ClipText{"server"});
  EXPECT_FALSE(next(std::chrono::milliseconds(150)));
  desk.change(std::nullopt, ClipText{"typed"});
  auto typed = next(std::chrono::seconds(2));
  ASSERT_TRUE(typed);
  // The announced content is also stored as the local one, from which the server's later data
  // requests are answered.
  EXPECT_EQ(std::get<ClipText>(*shared->local.get()).text, "typed");
  EXPECT_FALSE(next(std::chrono::milliseconds(150))) << "the same text again";
}

}  // namespace
}  // namespace hz
