#pragma once
// Peak resident memory of this process, from the kernel's high-water mark:
// what building a packet really holds, whether its bytes came from new,
// malloc or pages committed as a grown block fills up.
#include <malloc.h>

#include <cstddef>
#include <fstream>
#include <stdexcept>
#include <string>

namespace lh::bench {

// "VmRSS" (now) or "VmHWM" (peak since the last reset) in bytes.
inline std::size_t resident_bytes(const std::string& key) {
  std::ifstream status("/proc/self/status");
  std::string name;
  std::size_t kib = 0;
  std::string unit;
  while (status >> name) {
    if (name == key + ":") {
      status >> kib >> unit;
      return kib * 1024;
    }
    status.ignore(1 << 16, '\n');
  }
  throw std::runtime_error("no " + key + " in /proc/self/status");
}

// Measures the resident bytes `build` adds at its peak. Free heap memory is
// given back first, so that what the build allocates shows as new pages.
template <class F>
std::size_t resident_peak_of(F&& build) {
  ::malloc_trim(0);
  const std::size_t before = resident_bytes("VmRSS");
  std::ofstream("/proc/self/clear_refs") << "5";  // restarts the high-water mark
  build();
  const std::size_t peak = resident_bytes("VmHWM");
  return peak > before ? peak - before : 0;
}

}  // namespace lh::bench
