#pragma once
// One running instance per user: the first launch holds a lock file and listens on a Unix socket in
// a private folder of $XDG_RUNTIME_DIR; a later launch hands it its arguments and working folder and
// ends. Works without a session bus; only peers of the same uid are heard.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "common/result.hpp"

namespace hz::shell {

struct LaunchRequest {
  std::vector<std::string> args;  // the program's own path first
  std::string cwd;
};

class SingleInstance {
 public:
  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  // Starts hearing later launches; on_launch runs on the listener's own thread.
  void listen(std::function<void(LaunchRequest)> on_launch);

  SingleInstance(int lock_fd, int listen_fd, std::filesystem::path socket_path);

 private:
  void serve();
  void handle(int fd);

  int lock_fd_;
  int listen_fd_;
  int wake_fd_ = -1;
  std::filesystem::path socket_path_;
  std::function<void(LaunchRequest)> on_launch_;
  std::thread thread_;
};

struct HandedOver {};  // another instance runs and now has this launch
using InstanceClaim = std::variant<std::unique_ptr<SingleInstance>, HandedOver>;

// The private folder of the guard: $XDG_RUNTIME_DIR/<identifier>.
Result<std::filesystem::path> instance_dir();

// Becomes the running instance, or hands `me` to the one that runs. dir is created 0700 and refused
// when it is not a real folder of this user that only this user can enter.
Result<InstanceClaim> claim_single_instance(const std::filesystem::path& dir, const LaunchRequest& me,
                                            std::chrono::milliseconds handover_wait = std::chrono::seconds(5));

}  // namespace hz::shell
