/*
 * Formats a finished request's record as one line with a UTC time stamp and writes it to standard
 * error; request threads may call it at the same time.
 */
#include "host/request_log.h"

#include <cstdio>
#include <ctime>
#include <mutex>

namespace lh::host {

void WriteRequestLine(const RequestRecord& r) {
  const auto now = std::chrono::system_clock::now();
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  // The part of the second that strftime cannot print: 1234567 ms since the epoch gives 567.
  const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  std::tm utc{};
  ::gmtime_r(&seconds, &utc);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%S", &utc);
  std::string kinds;
  for (const auto& k : r.kinds) kinds += (kinds.empty() ? "" : ",") + k;
  // Measured on the steady clock, so setting the system time does not distort it.
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - r.start).count();
  static std::mutex mutex;
  std::lock_guard lock(mutex);
  std::fprintf(stderr, "%s.%03dZ %s %s user=%s session=%s steps=%s duration=%.1fms status=%d\n", stamp,
               static_cast<int>(millis), r.method.c_str(), r.route.c_str(), r.user.empty() ? "-" : r.user.c_str(),
               r.session ? std::to_string(r.session).c_str() : "-", kinds.empty() ? "-" : kinds.c_str(), ms, r.status);
}

}  // namespace lh::host
