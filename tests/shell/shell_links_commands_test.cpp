// Deep-link rule, the capability list and the shell commands, dropped paths.
#include <gtest/gtest.h>

#include "shell/deep_link.hpp"
#include "shell/file_drop.hpp"
#include "shell/shell_commands.hpp"

namespace {

using hz::Json;
using namespace hz::shell;

// A link counts only when the arguments are the program name and exactly one more. An empty list,
// a lone program name and a link followed by anything else all give nullopt.
TEST(DeepLink, OnlyASingleArgumentOfTheSchemeCounts) {
  using Args = std::vector<std::string>;
  const std::pair<Args, std::optional<std::string>> cases[] = {
      {{"prog", "halvex-remote://open/x"}, "halvex-remote://open/x"},
      {{"prog", "halvex-remote://connect?host=h&port=22"}, "halvex-remote://connect?host=h&port=22"},
      {{"prog", "HALVEX-REMOTE://open/x"}, "HALVEX-REMOTE://open/x"},
      {{"prog"}, std::nullopt},
      {{}, std::nullopt},
      {{"prog", "halvex-remote://open/x", "more"}, std::nullopt},
      {{"prog", "https://example.invalid/"}, std::nullopt},
      {{"prog", "halvex-remote-other://x"}, std::nullopt},
      {{"prog", "open/x"}, std::nullopt},
      {{"prog", ""}, std::nullopt},
      {{"prog", "halvex-remote://open/%zz"}, std::nullopt},
  };
  // The message reads args[1] only when it exists, since two of the cases have fewer than two
  // arguments.
  for (auto& [args, want] : cases) EXPECT_EQ(deep_link_from_args(args), want) << (args.size() > 1 ? args[1] : "");
}

TEST(Capabilities, TheWindowIsGrantedExactlyTheListedShellCommands) {
  auto list = granted_shell_commands();
  EXPECT_EQ(list.size(), 101u);
  // Strictly rising order proves both that the list is sorted and that it holds no duplicate.
  for (std::size_t i = 1; i < list.size(); ++i) EXPECT_LT(list[i - 1], list[i]);
  for (const char* yes : {"plugin:dialog|open", "plugin:dialog|save", "plugin:window|set_fullscreen",
                          "plugin:window|is_fullscreen", "plugin:deep-link|get_current", "plugin:app|tauri_version",
                          "plugin:menu|set_as_windows_menu_for_nsapp", "plugin:tray|set_temp_dir_path"})
    EXPECT_TRUE(is_granted_shell_command(yes)) << yes;
  // The last two are edge cases: a plugin prefix with an empty command name, and a name with no
  // plugin prefix.
  for (const char* no : {"plugin:window|set_size", "plugin:dialog|message", "plugin:dialog|ask",
                         "plugin:dialog|confirm", "plugin:shell|open", "plugin:fs|read_file", "plugin:window|",
                         "get_device_id"})
    EXPECT_FALSE(is_granted_shell_command(no)) << no;
  // This check looks at the form of the name only, so a plugin name that was never granted still
  // counts as a shell command.
  EXPECT_TRUE(is_shell_command("plugin:anything"));
  EXPECT_FALSE(is_shell_command("ssh_open"));
}

// Stands in for the window and answers both dialogs inside the call itself, which is what lets
// call() read the answer straight away.
struct FakeServices : ShellServices {
  std::optional<std::string> link;
  bool fullscreen = false;
  int closes = 0;
  std::optional<OpenDialogOptions> opened;
  std::optional<std::string> current_deep_link() override { return link; }
  bool is_fullscreen() override { return fullscreen; }
  void set_fullscreen(bool on) override { fullscreen = on; }
  void close_window() override { ++closes; }
  void open_dialog(OpenDialogOptions o, hz::Reply reply) override {
    opened = o;
    reply(Json("/tmp/chosen"));
  }
  void save_dialog(SaveDialogOptions, hz::Reply reply) override { reply(Json(nullptr)); }
};

// Runs one command and hands back its answer. The callback holds got by reference, so the services
// used here must reply before run_shell_command returns.
hz::Answer call(FakeServices& s, const std::string& name, Json args = Json::object()) {
  std::optional<hz::Answer> got;
  hz::InvokeRequest req{name, std::move(args), {}};
  run_shell_command(s, req, [&](hz::Answer a) { got.emplace(std::move(a)); });
  EXPECT_TRUE(got.has_value());
  // EXPECT_TRUE does not end the function, so a missing answer becomes an error value rather than
  // a read of an empty optional.
  return got ? *got : hz::Answer(hz::make_error("no answer"));
}

TEST(ShellCommands, AnswerRefuseOrSayNotBuilt) {
  FakeServices s;
  EXPECT_EQ(call(s, "plugin:deep-link|get_current").value(), nullptr);
  s.link = "halvex-remote://open/x";
  EXPECT_EQ(call(s, "plugin:deep-link|get_current").value(), Json::array({"halvex-remote://open/x"}));
  EXPECT_EQ(call(s, "plugin:window|set_fullscreen", {{"label", "main"}, {"value", true}}).value(), nullptr);
  EXPECT_TRUE(s.fullscreen);
  EXPECT_EQ(call(s, "plugin:window|is_fullscreen").value(), true);
  // A missing value, a string, the number 1 and null arguments are all errors: only a real boolean
  // is taken.
  for (Json bad : {Json::object(), Json{{"value", "yes"}}, Json{{"value", 1}}, Json(nullptr)})
    EXPECT_FALSE(call(s, "plugin:window|set_fullscreen", bad).ok()) << bad;
  EXPECT_EQ(call(s, "plugin:window|set_size").message(),
            "commande «plugin:window|set_size» non autorisée pour la fenêtre «main»");
  // The text differs from the refusal above, so a command that is not allowed can be told from one
  // that is allowed but not built.
  EXPECT_EQ(call(s, "plugin:tray|new").message(), "commande «plugin:tray|new» non prise en charge par cette application");
  EXPECT_EQ(call(s, "plugin:window|close").value(), nullptr);
  EXPECT_EQ(s.closes, 1);
}

TEST(ShellCommands, DialogOptionsAreReadNestedOrFlat) {
  FakeServices s;
  // The options sit under an "options" key here; the calls further down pass the same fields at
  // the top level.
  Json nested = {{"options",
                  {{"title", "Ouvrir un coffre"},
                   {"defaultPath", "/home"},
                   {"directory", false},
                   {"multiple", true},
                   {"filters", {{{"name", "Coffre"}, {"extensions", {"hxv"}}}}}}}};
  EXPECT_EQ(call(s, "plugin:dialog|open", nested).value(), "/tmp/chosen");
  ASSERT_TRUE(s.opened);
  EXPECT_EQ(s.opened->title, "Ouvrir un coffre");
  EXPECT_TRUE(s.opened->multiple);
  ASSERT_EQ(s.opened->filters.size(), 1u);
  EXPECT_EQ(s.opened->filters[0].extensions, std::vector<std::string>{"hxv"});
  EXPECT_TRUE(parse_open_options(Json{{"directory", true}})->directory);
  EXPECT_TRUE(parse_open_options(Json::object()).ok());
  // A null "options" counts as none given, not as a wrong type.
  EXPECT_TRUE(parse_open_options(Json{{"options", nullptr}}).ok());
  // A field of the wrong type fails the call instead of falling back to a default, even deep
  // inside, as with the number 1 in a filter's extensions.
  for (Json bad : {Json{{"directory", "oui"}}, Json{{"filters", "hxv"}}, Json{{"filters", {{{"extensions", {1}}}}}},
                   Json{{"title", 3}}})
    EXPECT_FALSE(call(s, "plugin:dialog|open", bad).ok()) << bad;
  EXPECT_EQ(call(s, "plugin:dialog|save", Json{{"options", {{"defaultPath", "/tmp/x.hxv"}}}}).value(), nullptr);
  EXPECT_FALSE(parse_save_options(Json{{"defaultPath", false}}).ok());
}

TEST(FileDrop, OnlyLocalFilesGiveAPath) {
  // Seven entries give two paths, in their order: %20 becomes a space and the bytes %C3%A9 become
  // é. Comment lines, other schemes, plain text, a file on a named remote host and an empty entry
  // are dropped without failing the rest.
  std::vector<std::string> uris{"file:///home/user/a%20b.txt", "# comment", "https://example.invalid/x",
                                "file:///tmp/%C3%A9t%C3%A9", "not a uri", "file://remotehost/x", ""};
  EXPECT_EQ(local_paths_from_uris(uris), (std::vector<std::string>{"/home/user/a b.txt", "/tmp/été"}));
}

}  // namespace
