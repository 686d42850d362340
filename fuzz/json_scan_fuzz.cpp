// Fuzz target for the check of a whole JSON text (the bridge's reading of every page message): it
// takes exactly what the tree parser takes, and each outermost member's text parses to the tree's
// member (the last of a repeated key).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "common/json.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const hz::JsonTextScan scan = hz::scan_json_text(text);
  const auto tree = hz::Json::parse(text, nullptr, false);
  if (scan.valid == tree.is_discarded()) std::abort();
  if (!scan.valid) return 0;
  if (scan.object != tree.is_object()) std::abort();
  if (!scan.object) return 0;
  hz::Json rebuilt = hz::Json::object();
  for (const auto& m : scan.members) {
    if (m.value.empty() || m.value.data() < text.data() || m.value.data() + m.value.size() > text.data() + text.size())
      std::abort();
    const auto value = hz::Json::parse(m.value, nullptr, false);
    if (value.is_discarded()) std::abort();
    rebuilt[m.key] = value;
  }
  if (rebuilt != tree) std::abort();
  return 0;
}
