/*
 * Keeps a failure count per address under one mutex and returns the delay, which the caller must
 * wait out itself.
 */
#include "host/auth_throttle.h"

#include <algorithm>

namespace lh::host {
namespace {

constexpr auto kForgetAfter = std::chrono::minutes(15);
constexpr std::size_t kMostAddresses = 4096;

}  // namespace

std::chrono::milliseconds AuthThrottle::Failed(const std::string& address) {
  const auto now = std::chrono::steady_clock::now();
  std::lock_guard lock(mutex_);
  if (records_.size() >= kMostAddresses)
    std::erase_if(records_, [&](const auto& entry) { return now - entry.second.last > kForgetAfter; });
  Record& r = records_[address];
  // A quiet spell longer than kForgetAfter starts the count afresh.
  if (now - r.last > kForgetAfter) r.failures = 0;
  r.failures = std::min(r.failures + 1, 6);
  r.last = now;
  // The count is 1 to 6, so six failures give 250 << 5 = 8000.
  return std::chrono::milliseconds(250 << (r.failures - 1));
}

void AuthThrottle::Succeeded(const std::string& address) {
  std::lock_guard lock(mutex_);
  records_.erase(address);
}

}  // namespace lh::host
