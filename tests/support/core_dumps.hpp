#pragma once
// Whether an address lies in memory that core dumps leave out: "dd" among the VmFlags of its mapping
// in /proc/self/smaps.
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>

namespace hz::test {

inline bool left_out_of_core_dumps(const void* address) {
  const auto a = reinterpret_cast<std::uintptr_t>(address);
  std::ifstream smaps("/proc/self/smaps");
  std::string line;
  bool inside = false;
  while (std::getline(smaps, line)) {
    unsigned long lo = 0, hi = 0;
    if (std::sscanf(line.c_str(), "%lx-%lx ", &lo, &hi) == 2) {
      inside = lo <= a && a < hi;
    } else if (inside && line.rfind("VmFlags:", 0) == 0) {
      return (line.substr(8) + " ").find(" dd ") != std::string::npos;
    }
  }
  return false;
}

}  // namespace hz::test
