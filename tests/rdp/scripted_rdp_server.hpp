#pragma once
// A small RDP server on FreeRDP's server library, for tests only: TLS (and NLA with a SAM file),
// a desktop painted one solid colour, DesktopResize on demand, the display-control channel with
// the layouts the client sent, and a clipboard channel the test drives. One peer at a time; every
// FreeRDP call of the peer runs on the server's own thread, the test thread only queues work or
// reads what was captured.
#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace hz::test {

struct ScriptedRdpOptions {
  bool nla = false;
  std::filesystem::path sam_file;  // NLA only: user:::NTHASH::: lines
  std::array<std::uint8_t, 3> colour{0x00, 0xff, 0xff};  // red, green, blue; exact at 16 bits too
  // A layout from the display-control channel resizes the desktop to its first monitor.
  bool resize_on_layout = true;
  // The client's file-contents requests go unanswered.
  bool silent_files = false;
};

struct ScriptedLayout {
  std::uint32_t width = 0, height = 0, orientation = 0, desktop_scale = 0, device_scale = 0, flags = 0;
};

struct ScriptedFormat {
  std::uint32_t id = 0;
  std::string name;
};

struct ScriptedFileRequest {  // what the client asked of the server's files, or answered to ours
  std::uint32_t stream_id = 0, index = 0, flags = 0, requested = 0;
  std::uint64_t position = 0;
  std::optional<std::uint32_t> clip_data_id;
};

struct ScriptedFileAnswer {
  std::uint32_t stream_id = 0;
  bool ok = false;
  std::vector<std::uint8_t> data;
};

class ScriptedRdpServer {
 public:
  // Writes a fresh self-signed certificate into `dir` and listens on 127.0.0.1; null on failure.
  static std::unique_ptr<ScriptedRdpServer> start(const std::filesystem::path& dir, ScriptedRdpOptions options = {});
  ~ScriptedRdpServer();
  int port() const;

  // Number of activations so far (the first connection, then one per reactivation).
  int activations() const;
  // Desktop of the current peer.
  std::pair<std::uint32_t, std::uint32_t> desktop() const;
  void set_colour(std::array<std::uint8_t, 3> rgb);
  void resize(std::uint32_t width, std::uint32_t height);
  bool display_control_ready() const;
  std::vector<ScriptedLayout> layouts() const;
  // Ends the session with this error info (1: disconnect by the server's administrator tool).
  void disconnect_with(std::uint32_t error_info);
  // Closes the connection without a word.
  void drop();

  // Clipboard channel.
  bool clipboard_ready() const;  // the client's capabilities arrived
  std::uint32_t client_clipboard_flags() const;
  std::vector<std::vector<ScriptedFormat>> client_format_lists() const;
  void send_format_list(const std::vector<ScriptedFormat>& formats);
  // What the server answers when the client asks for a format (absent: a failure answer).
  void set_format_data(std::uint32_t format, std::vector<std::uint8_t> data);
  std::vector<std::uint32_t> client_data_requests() const;
  void request_format_data(std::uint32_t format);
  // The client's answers to request_format_data, in order (nullopt: a failure answer).
  std::vector<std::optional<std::vector<std::uint8_t>>> client_data_responses() const;
  // Server files served by index to the client's file-contents requests.
  void set_server_files(std::vector<std::vector<std::uint8_t>> files);
  std::vector<ScriptedFileRequest> client_file_requests() const;
  void request_file_contents(const ScriptedFileRequest& request);
  std::vector<ScriptedFileAnswer> client_file_answers() const;
  void lock_clipboard(std::uint32_t clip_data_id);
  // Clip data ids the client locked and released on the server's data.
  std::vector<std::uint32_t> client_locks() const;
  std::vector<std::uint32_t> client_unlocks() const;
  void unlock_clipboard(std::uint32_t clip_data_id);

  struct Impl;

 private:
  explicit ScriptedRdpServer(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// FILEDESCRIPTORW list as the server's "FileGroupDescriptorW" data: count, then 592-byte entries.
struct ScriptedFileEntry {
  std::u16string name;  // may hold "\" separators
  std::uint64_t size = 0;
  bool directory = false;
  bool has_size = true;
};
std::vector<std::uint8_t> file_group_descriptor(const std::vector<ScriptedFileEntry>& entries);
// The client's "FileGroupDescriptorW" answer, read back: name with its folder, size, directory flag.
std::vector<ScriptedFileEntry> read_file_group_descriptor(const std::vector<std::uint8_t>& data);

}  // namespace hz::test
