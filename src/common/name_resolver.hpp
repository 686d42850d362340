#pragma once
// Name look-ups on threads of their own, apart from the blocking pool. getaddrinfo cannot be
// cancelled, so a look-up past its deadline keeps its thread until the system answers: threads are
// capped (abandoned ones included), and background look-ups (the reachability probe) may hold only
// a share of them, so an interactive open never queues behind a probe over slow names.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <asio.hpp>

#include "common/result.hpp"

namespace hz {

using Endpoints = std::vector<asio::ip::tcp::endpoint>;
// Blocking look-up of one name; the seam tests replace.
using NameLookup = std::function<Result<Endpoints>(const std::string& host, std::uint16_t port)>;

// The texts of the two failures a caller may tell apart from the resolver's own.
inline constexpr std::string_view kLookupTimedOutText = "délai dépassé";
inline constexpr std::string_view kLookupNoAddressText = "aucune adresse trouvée";

// getaddrinfo; the text of a failure is the resolver's (kLookupNoAddressText for an empty answer).
Result<Endpoints> system_name_lookup(const std::string& host, std::uint16_t port);

enum class LookupUse { interactive, background };

struct NameLookupLimits {
  std::size_t threads = 16;    // look-up threads at most, those of abandoned look-ups included
  std::size_t background = 8;  // of which background look-ups may hold at most this many
};

class NameResolver {
 public:
  explicit NameResolver(NameLookup lookup = system_name_lookup, NameLookupLimits limits = {});
  ~NameResolver();
  NameResolver(const NameResolver&) = delete;
  NameResolver& operator=(const NameResolver&) = delete;

  // Waits for a free thread of its use and the answer, both within limit (kLookupTimedOutText after).
  asio::awaitable<Result<Endpoints>> resolve(std::string host, std::uint16_t port, LookupUse use,
                                             std::chrono::steady_clock::duration limit);
  // Threads running a look-up now, abandoned ones included.
  std::size_t threads_in_use() const;

  struct Shared;

 private:
  std::shared_ptr<Shared> shared_;
};

}  // namespace hz
