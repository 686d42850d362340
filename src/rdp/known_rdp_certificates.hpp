#pragma once
// The RDP server certificates accepted at first contact, one fingerprint per (host, port), kept in
// a file of the application data folder so that a changed certificate is caught across restarts.
// Each check is one look-up-and-insert under one lock; the file is written by the atomic save.
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace hz {

class KnownRdpCertificates {
 public:
  explicit KnownRdpCertificates(std::filesystem::path file);

  // No entry: records the fingerprint and accepts. Same: accepts. Different: refuses with both
  // fingerprints and the file that holds the record, which is left as it was. A file that cannot
  // be read is refused too, rather than replaced with a record that forgot every other server.
  Status check_and_record(const std::string& host, std::uint16_t port, const std::string& fingerprint);

  const std::filesystem::path& file() const { return file_; }

 private:
  std::mutex m_;
  std::filesystem::path file_;
};

inline constexpr std::string_view kKnownRdpCertificatesFileName = "rdp_known_certificates.json";

// The process-wide record in hz::app_data_dir().
KnownRdpCertificates& default_known_rdp_certificates();

}  // namespace hz
