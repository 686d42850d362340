/*
 * Recognises a deep link in a command line and keeps the current one behind a mutex, so threads
 * can replace and read it; readers get a copy.
 */
#include "shell/deep_link.hpp"

#include <glib.h>

#include <memory>

namespace hz::shell {

namespace {
struct UriUnref {
  void operator()(GUri* u) const { g_uri_unref(u); }
};
}  // namespace

std::optional<std::string> deep_link_from_args(const std::vector<std::string>& args) {
  if (args.size() != 2) return std::nullopt;
  const std::string& arg = args[1];
  std::unique_ptr<GUri, UriUnref> uri(g_uri_parse(arg.c_str(), G_URI_FLAGS_NONE, nullptr));
  if (!uri) return std::nullopt;
  const char* scheme = g_uri_get_scheme(uri.get());
  // The scheme's letter case is ignored, and the whole argument is returned as typed.
  if (!scheme || g_ascii_strcasecmp(scheme, std::string(kDeepLinkScheme).c_str()) != 0) return std::nullopt;
  return arg;
}

void DeepLinks::set_current(std::string link) {
  std::lock_guard l(m_);
  current_ = std::move(link);
}

std::optional<std::string> DeepLinks::current() const {
  std::lock_guard l(m_);
  return current_;
}

}  // namespace hz::shell
