#pragma once
// One line a request on standard error: time, user, session number, step
// kinds, duration, outcome. Never a password, a token or row data.
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace lh::host {

struct RequestRecord {
  std::string method;
  std::string route;  // the path with the token left out
  std::string user;
  std::uint64_t session = 0;
  std::vector<std::string> kinds;
  std::chrono::steady_clock::time_point start;
  int status = 0;
};

void WriteRequestLine(const RequestRecord& r);

}  // namespace lh::host
