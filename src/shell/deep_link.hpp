#pragma once
// Deep links of the "halvex-remote" scheme: the link that started the program, and links handed over
// by later launches.
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace hz::shell {

inline constexpr std::string_view kDeepLinkScheme = "halvex-remote";
inline constexpr std::string_view kDeepLinkEvent = "deep-link://new-url";

// The link of a command line: only when it holds exactly the program and one argument, and that
// argument parses as a URL of the deep-link scheme.
std::optional<std::string> deep_link_from_args(const std::vector<std::string>& args);

class DeepLinks {
 public:
  void set_current(std::string link);
  // The current link, if any.
  std::optional<std::string> current() const;

 private:
  mutable std::mutex m_;
  std::optional<std::string> current_;
};

}  // namespace hz::shell
