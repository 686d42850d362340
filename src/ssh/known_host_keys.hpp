#pragma once
// The SSH server host keys accepted at first contact, one fingerprint per (host, port), kept in a
// file of the application data folder so that a changed key is caught across restarts.
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace hz {

class KnownHostKeys {
 public:
  explicit KnownHostKeys(std::filesystem::path file);

  // Atomic per call: no entry -> records the fingerprint and accepts; same -> accepts;
  // different -> refuses with both fingerprints and the file that holds the record. A file that
  // cannot be read refuses every key and is left as it is; each save keeps the previous file as ".bak".
  Status check_and_record(const std::string& host, std::uint16_t port, const std::string& fingerprint);

  const std::filesystem::path& file() const { return file_; }

 private:
  std::mutex m_;
  std::filesystem::path file_;
};

// The process-wide record in hz::app_data_dir().
KnownHostKeys& default_known_host_keys();

inline constexpr std::string_view kKnownHostKeysFileName = "ssh_known_hosts.json";

}  // namespace hz
