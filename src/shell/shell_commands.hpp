#pragma once
// The shell's own "plugin:<module>|<command>" commands: the capability list granted to the window
// "main", and the few of them the front end uses.
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "commands/dispatch.hpp"

namespace hz::shell {

inline constexpr std::string_view kPluginPrefix = "plugin:";

// The 101 shell commands the window may call.
std::span<const std::string_view> granted_shell_commands();
bool is_granted_shell_command(std::string_view name);
bool is_shell_command(std::string_view name);  // begins with "plugin:"

struct FileFilter {
  std::string name;
  std::vector<std::string> extensions;
};
struct OpenDialogOptions {
  std::string title;
  std::string default_path;
  std::vector<FileFilter> filters;
  bool directory = false;
  bool multiple = false;
};
struct SaveDialogOptions {
  std::string title;
  std::string default_path;
  std::vector<FileFilter> filters;
};

// What the shell commands act on; implemented by the application over GTK.
class ShellServices {
 public:
  virtual ~ShellServices() = default;
  virtual std::optional<std::string> current_deep_link() = 0;
  virtual bool is_fullscreen() = 0;
  virtual void set_fullscreen(bool on) = 0;
  // The page is done with its work after a close request: the window goes now.
  virtual void close_window() = 0;
  // Answers null when cancelled, else a path (or a list of paths for multiple).
  virtual void open_dialog(OpenDialogOptions options, Reply reply) = 0;
  virtual void save_dialog(SaveDialogOptions options, Reply reply) = 0;
};

Result<OpenDialogOptions> parse_open_options(const Json& args);
Result<SaveDialogOptions> parse_save_options(const Json& args);

// Answers one "plugin:" call, on the main thread.
void run_shell_command(ShellServices& services, const InvokeRequest& request, Reply reply);

}  // namespace hz::shell
