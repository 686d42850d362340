// The RDP clipboard end to end: the scripted server on one side, a private X server with xclip as
// the other program on the desktop side, the program's GTK clipboard on its own GTK thread.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <sys/stat.h>

#include <fstream>

#include "common/random.hpp"
#include "rdp/clipboard_dib.hpp"
#include "rdp/rdp_clipboard.hpp"
#include "rdp/scripted_rdp_server.hpp"
#include "support/rdp_rig.hpp"

namespace hz {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

// One X server and one GTK thread for the whole binary: GTK starts once per process.
class Desktop : public ::testing::Environment {
 public:
  // An early return leaves ready_ false, which makes the tests skip instead of fail on a machine
  // without the tools. The environment variables are set before the GTK thread starts, because GTK
  // reads them while it initialises.
  void SetUp() override {
    if (!test::on_path("Xvfb") || !test::on_path("xclip") || !test::on_path("openssl")) return;
    x_ = std::make_unique<test::Xvfb>("800x600x24");
    if (!x_->ok()) return;
    ::setenv("DISPLAY", x_->display().c_str(), 1);
    runtime_ = fs::temp_directory_path() / ("hz-clip-runtime-" + uuid_v4());
    fs::create_directories(runtime_);
    ::chmod(runtime_.c_str(), 0700);
    ::setenv("XDG_RUNTIME_DIR", runtime_.c_str(), 1);
    ::setenv("NO_AT_BRIDGE", "1", 1);  // no at-spi bus left behind
    // Carries the result of GTK's initialisation back from its thread; SetUp blocks on it below,
    // so no test starts before the outcome is known.
    std::promise<bool> up;
    gtk_ = std::thread([&up] {
      if (!gtk_init_check(nullptr, nullptr)) {
        up.set_value(false);
        return;
      }
      up.set_value(true);
      gtk_main();
    });
    ready_ = up.get_future().get();
  }
  void TearDown() override {
    if (gtk_.joinable()) {
      // gtk_main_quit has to run inside the loop it ends, so it is handed to the GTK thread as an
      // idle callback. When initialisation failed there is no loop, the thread has already
      // returned and the join is enough.
      if (ready_) g_idle_add([](gpointer) -> gboolean { gtk_main_quit(); return G_SOURCE_REMOVE; }, nullptr);
      gtk_.join();
    }
    std::error_code ec;
    // The path is still empty when SetUp returned early, and then there is nothing to remove.
    if (!runtime_.empty()) fs::remove_all(runtime_, ec);
  }
  static bool ready() { return ready_; }
  static const fs::path& runtime() { return runtime_; }

 private:
  std::unique_ptr<test::Xvfb> x_;
  std::thread gtk_;
  // Static, because the fixtures ask through the class and hold no pointer to the environment
  // object.
  static inline bool ready_ = false;
  static inline fs::path runtime_;
};

// Registered during static initialisation, before the tests run. GoogleTest takes ownership of the
// object, so nothing here deletes it.
const auto* const kDesktop = ::testing::AddGlobalTestEnvironment(new Desktop);

// Low byte first, then two zero bytes as terminator: u"é" (0x00E9) becomes E9 00 00 00.
Bytes utf16z(const std::u16string& s) {
  Bytes b;
  for (char16_t c : s) {
    b.push_back(static_cast<std::uint8_t>(c & 0xff));
    b.push_back(static_cast<std::uint8_t>(c >> 8));
  }
  b.push_back(0);
  b.push_back(0);
  return b;
}

class ClipboardLive : public ::testing::Test {
 protected:
  // Starts the server, opens a TLS session with the clipboard on, then attaches the page that
  // pumps its events. It ends only when both sides are ready and the first format list has been
  // counted, so that tests see just their own changes.
  void SetUp() override {
    if (!Desktop::ready()) GTEST_SKIP() << "Xvfb, xclip, openssl or GTK missing";
    dir_ = fs::temp_directory_path() / ("hz-clip-live-" + uuid_v4());
    fs::create_directories(dir_);
    // The options come from a virtual method, as do the limits below. Derived fixtures can change
    // both because SetUp runs on the finished object, not in a constructor.
    server_ = test::ScriptedRdpServer::start(dir_, server_options());
    ASSERT_TRUE(server_);
    test::RdpOpenRequest r;
    r.port = server_->port();
    r.password = "secret";
    r.mode = RdpSecurityMode::Tls;
    r.run_session = true;
    r.clipboard = true;
    r.clipboard_limits = limits();
    auto o = test::open_rdp(r, channel_, sessions_, known_);
    ASSERT_TRUE(o.answer.ok()) << o.answer.message();
    page_.attach((*o.answer)["sessionId"], (*o.answer)["width"], (*o.answer)["height"]);
    ASSERT_TRUE(page_.pump_until([&] { return server_->clipboard_ready() && !status("Presse-papiers").empty(); }));
    // The first list (whatever the desktop held) has gone out: later lists are the test's.
    ASSERT_TRUE(page_.pump_until([&] { return !server_->client_format_lists().empty(); }));
    // Marks where the test's own lists begin; new_lists() skips everything before this count.
    lists_at_start_ = server_->client_format_lists().size();
  }
  // Also runs after a skipped or failed SetUp, hence the checks for an empty page id and folder.
  // The session is closed first and given up to five seconds to report its exit while the server
  // still exists; the server and the files go afterwards.
  void TearDown() override {
    if (!page_.id().empty()) rdp_close(*sessions_, page_.id());
    page_.pump_until([&] { return !page_.of_type("exit").empty(); }, 5s);
    xclip_.stop();
    server_.reset();
    std::error_code ec;
    // This file lies beside dir_, not inside it, so removing the folder would leave it behind.
    fs::remove(known_.file(), ec);
    if (!dir_.empty()) fs::remove_all(dir_, ec);
  }
  virtual test::ScriptedRdpOptions server_options() const { return {}; }
  virtual ClipboardDeadlines::Limits limits() const { return {}; }
  std::vector<nlohmann::json> status(const std::string& phase) const {
    std::vector<nlohmann::json> out;
    for (const auto& e : page_.of_type("status"))
      if (e["phase"] == phase) out.push_back(e);
    return out;
  }
  std::vector<std::string> notices() const {
    std::vector<std::string> out;
    for (const auto& e : page_.of_type("notice")) out.push_back(e["message"]);
    return out;
  }
  // Another program takes the clipboard with this content.
  void xclip_in(const std::string& target, const std::string& content) {
    // A fresh name for each call, so a new copy does not overwrite the file an earlier xclip was
    // given.
    const fs::path f = dir_ / ("in-" + uuid_v4());
    std::ofstream(f, std::ios::binary) << content;
    // With -quiet xclip stays in the foreground, so the child process held here is the one that
    // owns the selection. Stopping or replacing it takes that owner away.
    xclip_ = test::Child({"xclip", "-quiet", "-selection", "clipboard", "-t", target, "-i", f.string()});
  }
  std::optional<std::string> xclip_out(const std::string& target) {
    return test::run_output("xclip -o -selection clipboard -t " + target + " 2>/dev/null");
  }
  // Takes one snapshot of the lists and cuts it, so both iterators belong to the same vector.
  std::vector<std::vector<test::ScriptedFormat>> new_lists() const {
    auto all = server_->client_format_lists();
    return {all.begin() + static_cast<std::ptrdiff_t>(lists_at_start_), all.end()};
  }
  // Processes page events until the condition holds or the limit passes. Tests that must show
  // nothing happens give a condition that stays false, which pumps for the whole limit.
  bool pump(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s) {
    return page_.pump_until(done, limit);
  }

  fs::path dir_;
  std::unique_ptr<test::ScriptedRdpServer> server_;
  std::shared_ptr<RdpSessions> sessions_ = std::make_shared<RdpSessions>();
  KnownRdpCertificates known_{fs::temp_directory_path() / ("hz-clip-live-certs-" + uuid_v4() + ".json")};
  std::shared_ptr<MemoryChannel> channel_ = std::make_shared<MemoryChannel>();
  // Built from channel_ and sessions_, so it must stay declared after them: members are
  // initialised in order of declaration.
  test::RdpPage page_{channel_, sessions_};
  test::Child xclip_;
  std::size_t lists_at_start_ = 0;
};

TEST_F(ClipboardLive, TheClientOffersLongNamesFileCopyAndLocks) {
  // Exact comparison: 0x3E has bits 1 to 5 set, so a flag missing or one too many fails.
  EXPECT_EQ(server_->client_clipboard_flags(), 0x3Eu);
  EXPECT_EQ(status("Presse-papiers").front()["detail"], "actif (texte, images, fichiers)");
}

TEST_F(ClipboardLive, TextCopiedWithXclipIsOfferedToTheServer) {
  xclip_in("UTF8_STRING", "bonjour du poste é");
  ASSERT_TRUE(pump([&] { return !new_lists().empty(); }));
  // Text is offered as a single format, 13, with no second text form beside it.
  ASSERT_EQ(new_lists().back().size(), 1u);
  EXPECT_EQ(new_lists().back()[0].id, 13u);
  server_->request_format_data(13);
  ASSERT_TRUE(pump([&] { return !server_->client_data_responses().empty(); }));
  // The expected bytes include the terminating NUL, so an answer that ends at the last letter
  // would fail.
  EXPECT_EQ(server_->client_data_responses().back(), utf16z(u"bonjour du poste é"));
}

TEST_F(ClipboardLive, ServerTextLandsInXclipAndIsNotAnnouncedBack) {
  server_->set_format_data(13, utf16z(u"texte du serveur"));
  server_->send_format_list({{13, ""}});
  // The text arrives asynchronously, so xclip is run again on each check until it reads the
  // server's text.
  ASSERT_TRUE(pump([&] { return xclip_out("UTF8_STRING") == "texte du serveur"; }))
      << xclip_out("UTF8_STRING").value_or("(rien)");
  // The condition is never true, so this waits the full two seconds; an echo would need that time
  // to show up.
  pump([] { return false; }, 2s);  // several watcher ticks
  EXPECT_TRUE(new_lists().empty()) << "the program's own write came back as an announcement";
  // The user copies the very same text again: a new owner, so it is offered.
  xclip_in("UTF8_STRING", "texte du serveur");
  ASSERT_TRUE(pump([&] { return !new_lists().empty(); }));
}

TEST_F(ClipboardLive, AnImageTravelsBothWays) {
  if (!test::on_path("convert") || !test::on_path("identify")) GTEST_SKIP() << "imagemagick missing";
  const fs::path png = dir_ / "red.png";
  // A plain 3x2 red picture. Its unequal sides would expose swapped width and height.
  ASSERT_TRUE(test::run_output("convert -size 3x2 xc:'#ff0000' png24:" + png.string()));
  // The picture is already a file, so xclip is started directly instead of through xclip_in, which
  // writes its content to a new one.
  xclip_ = test::Child({"xclip", "-quiet", "-selection", "clipboard", "-t", "image/png", "-i", png.string()});
  ASSERT_TRUE(pump([&] { return !new_lists().empty(); }));
  EXPECT_EQ(new_lists().back().at(0).id, 8u);
  server_->request_format_data(8);
  ASSERT_TRUE(pump([&] { return !server_->client_data_responses().empty(); }));
  const auto dib = server_->client_data_responses().back();
  ASSERT_TRUE(dib);
  auto img = rgba_from_dib(*dib);
  ASSERT_TRUE(img);
  EXPECT_EQ(img->width, 3u);
  EXPECT_EQ(img->height, 2u);
  // Red first means the blue-green-red order of the DIB was turned back into RGBA.
  EXPECT_EQ(Bytes(img->pixels.begin(), img->pixels.begin() + 4), (Bytes{255, 0, 0, 255}));

  // From the server: a 2x2 blue image as CF_DIB, read back from the desktop as PNG.
  const Bytes blue = {0, 0, 255, 255, 0, 0, 255, 255, 0, 0, 255, 255, 0, 0, 255, 255};
  // The data is stored under 8 while the list below offers only 17, so the image arrives only if
  // the client asks for 8 in its place.
  server_->set_format_data(8, *dib_from_rgba(2, 2, blue));
  server_->send_format_list({{17, ""}});
  const fs::path out = dir_ / "out.png";
  // The shell empties out.png on each try, and early tries may still read the red 3x2 picture.
  // Waiting for "2x2" tells the server's image from both.
  ASSERT_TRUE(pump([&] {
    test::run_output("xclip -o -selection clipboard -t image/png > " + out.string() + " 2>/dev/null");
    return test::run_output("identify -format '%wx%h' " + out.string() + " 2>/dev/null") == "2x2";
  }));
  EXPECT_EQ(test::run_output("convert " + out.string() + " -format '%[pixel:p{0,0}]' info:"), "srgba(0,0,255,1)");
}

TEST_F(ClipboardLive, LocalFilesAndAFolderAreServedByRange) {
  const fs::path set = dir_ / "set";
  fs::create_directories(set / "sub");
  std::string big(1'000'000, '\0');
  // The pattern repeats every 251 bytes, which does not divide the 524,288-byte range: that offset
  // holds 145 where offset 0 holds 0. Swapped or shifted ranges therefore cannot pass as the right
  // content.
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7 % 251);
  std::ofstream(set / "big.bin", std::ios::binary) << big;
  std::ofstream(set / "sub" / "note.txt") << "note";
  xclip_in("text/uri-list", "file://" + (set / "big.bin").string() + "\r\nfile://" + (set / "sub").string() + "\r\n");
  ASSERT_TRUE(pump([&] { return !new_lists().empty(); }));
  const auto list = new_lists().back();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].name, "FileGroupDescriptorW");
  server_->request_format_data(list[0].id);
  ASSERT_TRUE(pump([&] { return !server_->client_data_responses().empty(); }));
  // A refused answer becomes an empty buffer here, so the entry count below is what reports it.
  const auto entries = test::read_file_group_descriptor(server_->client_data_responses().back().value_or(Bytes{}));
  // Two URIs give three entries, because the folder is followed by its content, named with a
  // backslash path from the copied folder.
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].name, u"big.bin");
  EXPECT_EQ(entries[0].size, 1'000'000u);
  EXPECT_EQ(entries[1].name, u"sub");
  EXPECT_TRUE(entries[1].directory);
  EXPECT_EQ(entries[2].name, u"sub\\note.txt");

  // The values are stream id, entry index, kind, byte count, position and lock id. The two middle
  // requests split big.bin at 524,288, and the last one asks for the folder.
  server_->request_file_contents({1, 0, kFileContentsSize, 8, 0, std::nullopt});
  server_->request_file_contents({2, 0, kFileContentsRange, 524'288, 0, std::nullopt});
  server_->request_file_contents({3, 0, kFileContentsRange, 524'288, 524'288, std::nullopt});
  server_->request_file_contents({4, 1, kFileContentsRange, 10, 0, std::nullopt});
  ASSERT_TRUE(pump([&] { return server_->client_file_answers().size() == 4; }));
  const auto a = server_->client_file_answers();
  // The size comes as eight bytes, lowest first: 1,000,000 is 0x0F4240, hence 40 42 0F and five
  // zeros.
  EXPECT_EQ(a[0].data, (Bytes{0x40, 0x42, 0x0f, 0, 0, 0, 0, 0}));
  EXPECT_EQ(a[1].data.size(), 524'288u);
  // The second range asks for 524,288 bytes but only 1,000,000 - 524,288 = 475,712 are left, so
  // the answer is shorter than the request.
  EXPECT_EQ(a[2].data.size(), 475'712u);
  std::string joined(a[1].data.begin(), a[1].data.end());
  joined.append(a[2].data.begin(), a[2].data.end());
  EXPECT_EQ(joined, big);
  EXPECT_FALSE(a[3].ok) << "a folder has no contents";
  EXPECT_EQ(a[3].stream_id, 4u);
}

class ServerFiles : public ClipboardLive {
 protected:
  // Contents and descriptor are in place before the list goes out, because the client may ask for
  // them as soon as it sees the list. Text is offered next to the files, so the files also have to
  // win over it.
  void offer(const std::vector<test::ScriptedFileEntry>& entries, std::vector<Bytes> contents) {
    server_->set_server_files(std::move(contents));
    server_->set_format_data(0xC0B0, test::file_group_descriptor(entries));
    server_->send_format_list({{0xC0B0, "FileGroupDescriptorW"}, {13, ""}});
  }
};

TEST_F(ServerFiles, LandInThePrivateFolderAndOnTheDesktopAsAUriList) {
  Bytes big(1'000'000);
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<std::uint8_t>(i % 253);
  // The contents run parallel to the entries, so the folder takes an empty slot and b.bin keeps
  // index 2.
  offer({{u"dir", 0, true}, {u"dir\\a.txt", 5}, {u"b.bin", 1'000'000}}, {{}, {'h', 'e', 'l', 'l', 'o'}, big});
  ASSERT_TRUE(pump([&] { return notices().size() == 2; }, 20s)) << (notices().empty() ? "" : notices().front());
  // The folder is not counted as a file, and 1,000,005 bytes are 976.6 Ko, shown as 977.
  EXPECT_EQ(notices()[0], "Copie de 2 fichiers depuis Windows (977 Ko)…");
  EXPECT_EQ(notices()[1], "2 fichiers copiés depuis Windows — prêts à coller (⌘V dans le gestionnaire de fichiers).");
  const auto requests = server_->client_file_requests();
  // The folder itself causes no request, so the first one belongs to a.txt.
  ASSERT_EQ(requests.size(), 3u) << "a.txt in one range, b.bin in two";
  EXPECT_EQ(requests[1].requested, 524'288u);
  EXPECT_EQ(requests[2].position, 524'288u);
  EXPECT_EQ(requests[2].requested, 475'712u);
  ASSERT_TRUE(requests[0].clip_data_id) << "the list was locked";
  std::optional<std::string> uris;
  // The assignment inside the condition keeps the text that met it, so what is parsed below is
  // exactly what was checked.
  ASSERT_TRUE(pump([&] { return (uris = xclip_out("text/uri-list")).has_value() && !uris->empty(); }));
  std::vector<fs::path> paths;
  std::stringstream ss(*uris);
  for (std::string line; std::getline(ss, line);) {
    // getline splits at the line feed only, so the carriage return of a CRLF line would otherwise
    // stay in the path.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.starts_with("file://")) paths.emplace_back(line.substr(7));
  }
  // Only top-level items are listed: "dir" stands for the a.txt inside it.
  ASSERT_EQ(paths.size(), 2u) << *uris;
  EXPECT_EQ(paths[0].filename(), "dir");
  EXPECT_EQ(paths[1].filename(), "b.bin");
  const fs::path copy = paths[0].parent_path();
  EXPECT_EQ(copy.parent_path(), Desktop::runtime() / "halvex-remote-clipboard");
  struct stat st{};
  // lstat reads the mode of the entry itself; stat would follow a link and report its target.
  ASSERT_EQ(::lstat(copy.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::lstat((paths[0] / "a.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(test::read_file(paths[0] / "a.txt"), "hello");
  EXPECT_EQ(fs::file_size(paths[1]), 1'000'000u);
  rdp_close(*sessions_, page_.id());
  ASSERT_TRUE(pump([&] { return !page_.of_type("exit").empty(); }));
  // The folder may go a little after the exit event, so its removal is waited for rather than
  // checked once.
  EXPECT_TRUE(test::wait_until([&] { return !fs::exists(copy); }, 5s)) << "removed when the session ends";
}

TEST_F(ServerFiles, MoreThanOneGibibyteIsRefusedWithItsNotice) {
  // 2^30 + 1 bytes, one over the limit, which is why both figures in the notice round to 1.0 Go.
  // No contents are supplied because none may be requested.
  offer({{u"a.iso", 1ull << 30}, {u"b.txt", 1}}, {});
  ASSERT_TRUE(pump([&] { return !notices().empty(); }));
  EXPECT_EQ(notices()[0], "Fichiers copiés dans Windows trop volumineux pour le presse-papiers (1.0 Go > 1.0 Go) — "
                          "utilisez le lecteur partagé.");
  pump([] { return false; }, 500ms);
  EXPECT_TRUE(server_->client_file_requests().empty());
}

TEST_F(ServerFiles, AListOfRefusedNamesLeavesTheDesktopClipboardAlone) {
  xclip_in("UTF8_STRING", "avant");
  // Waits for both the selection and its announcement, so the starting state has settled before
  // the server offers anything.
  ASSERT_TRUE(pump([&] { return xclip_out("UTF8_STRING") == "avant" && !new_lists().empty(); }));
  // One name climbs out of its folder and the other carries a drive letter. Both are refused
  // before any content is requested, so the copy ends with nothing to put on the clipboard.
  offer({{u"..\\evil", 3}, {u"c:\\x", 3}}, {{'a', 'b', 'c'}, {'a', 'b', 'c'}});
  ASSERT_TRUE(pump([&] { return notices().size() == 2; }));
  EXPECT_EQ(notices()[1], "Copie de fichiers interrompue : écriture impossible.");
  pump([] { return false; }, 500ms);
  EXPECT_EQ(xclip_out("UTF8_STRING"), "avant");
  EXPECT_TRUE(server_->client_file_requests().empty());
}

// A server that never answers file requests, with the pass's time-outs cut to a second.
class SilentServer : public ServerFiles {
 protected:
  test::ScriptedRdpOptions server_options() const override {
    test::ScriptedRdpOptions o;
    o.silent_files = true;
    return o;
  }
  ClipboardDeadlines::Limits limits() const override {
    ClipboardDeadlines::Limits l;
    // Short enough for the tests' waits: the request has to fail within 15 seconds and the lock to
    // go within 10 more.
    l.request = 1s;
    l.lock_idle = 1s;
    return l;
  }
};

TEST_F(SilentServer, AnUnansweredRequestEndsTheCopyAndTheLockIsReleased) {
  offer({{u"a.txt", 10}}, {Bytes(10, 'a')});
  ASSERT_TRUE(pump([&] { return notices().size() == 2; }, 15s));
  EXPECT_EQ(notices()[1], "Copie de fichiers depuis Windows interrompue par le serveur.");
  // A single request: the copy is given up after the time-out, not tried again.
  EXPECT_EQ(server_->client_file_requests().size(), 1u);
  ASSERT_EQ(server_->client_locks().size(), 1u);
  ASSERT_TRUE(pump([&] { return !server_->client_unlocks().empty(); }, 10s));
  // The ids match exactly, so the lock taken for this list is the one released, and released once.
  EXPECT_EQ(server_->client_unlocks(), server_->client_locks());
}

}  // namespace
}  // namespace hz
