#pragma once
// Slows down password guessing: each failed login from one address waits
// longer than the last (0.25 s, doubling, at most 8 s); a good login clears it.
#include <chrono>
#include <map>
#include <mutex>
#include <string>

namespace lh::host {

class AuthThrottle {
 public:
  // How long to hold the answer to a failure from ADDRESS (counts it).
  std::chrono::milliseconds Failed(const std::string& address);
  void Succeeded(const std::string& address);

 private:
  struct Record {
    int failures = 0;
    std::chrono::steady_clock::time_point last;
  };
  std::mutex mutex_;
  std::map<std::string, Record> records_;
};

}  // namespace lh::host
