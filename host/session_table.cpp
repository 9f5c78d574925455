/*
 * Keeps the open sessions in a map by token digest, with a count per user that enforces the limit.
 * One mutex guards the map, the counts and the last-used stamps, while each session's own lock
 * tells whether a request is running in it. Ending a session takes it out of the map under the
 * mutex and drops the table's reference after the mutex is free.
 */
#include "host/session_table.h"

#include <sodium.h>

#include <vector>

namespace lh::host {
namespace {

// 32 random bytes become 64 hex digits, the length the host's routes expect; the extra char holds
// the terminating NUL.
std::string NewToken() {
  unsigned char bytes[32];
  randombytes_buf(bytes, sizeof bytes);
  char hex[sizeof bytes * 2 + 1];
  sodium_bin2hex(hex, sizeof hex, bytes, sizeof bytes);
  return hex;
}

// Sessions are kept under a digest of their token, so the time a lookup takes
// tells nothing about how much of a guessed token was right.
std::string KeyOf(const std::string& token) {
  unsigned char out[32];
  crypto_generichash(out, sizeof out, reinterpret_cast<const unsigned char*>(token.data()), token.size(), nullptr, 0);
  return std::string(reinterpret_cast<char*>(out), sizeof out);
}

}  // namespace

SessionTable::~SessionTable() { EndAll(); }

std::optional<std::string> SessionTable::Open(const std::string& user) {
  auto session = std::make_shared<Session>();
  session->user = user;
  session->runner.set_path_check(check_);
  session->last_used = std::chrono::steady_clock::now();
  std::string token = NewToken();
  std::lock_guard lock(mutex_);
  std::size_t& count = per_user_[user];
  // Check and increment happen under one lock, so two logins at once cannot both take a user's
  // last place.
  if (count >= max_per_user_) return std::nullopt;
  ++count;
  session->number = next_number_++;
  sessions_.emplace(KeyOf(token), std::move(session));
  return token;
}

std::shared_ptr<Session> SessionTable::Find(const std::string& token) {
  std::lock_guard lock(mutex_);
  auto it = sessions_.find(KeyOf(token));
  if (it == sessions_.end()) return nullptr;
  it->second->last_used = std::chrono::steady_clock::now();
  return it->second;
}

void SessionTable::Touch(Session& session) {
  std::lock_guard lock(mutex_);
  session.last_used = std::chrono::steady_clock::now();
}

// The caller holds mutex_. The user's count goes first, because it is reached through the session
// that the erase may destroy; a count of zero is removed so the map does not grow with past users.
void SessionTable::EraseLocked(std::map<std::string, std::shared_ptr<Session>>::iterator it) {
  auto user = per_user_.find(it->second->user);
  if (user != per_user_.end() && --user->second == 0) per_user_.erase(user);
  sessions_.erase(it);
}

bool SessionTable::End(const std::string& token) {
  std::shared_ptr<Session> ended;
  {
    std::lock_guard lock(mutex_);
    auto it = sessions_.find(KeyOf(token));
    if (it == sessions_.end()) return false;
    ended = it->second;
    EraseLocked(it);
  }
  // Released outside the table's lock: releasing objects closes databases.
  std::lock_guard wait(ended->running);
  return true;
}

std::size_t SessionTable::EndIdle() {
  std::vector<std::shared_ptr<Session>> ended;
  const auto now = std::chrono::steady_clock::now();
  {
    std::lock_guard lock(mutex_);
    for (auto it = sessions_.begin(); it != sessions_.end();) {
      // Taken before the erase, which invalidates the current iterator.
      auto next = std::next(it);
      Session& s = *it->second;
      // A session with a request running is not idle, whatever its stamp.
      if (s.running.try_lock()) {
        bool idle = now - s.last_used > idle_timeout_;
        s.running.unlock();
        if (idle) {
          // The vector outlives the locked block, so the sessions are destroyed after the mutex is
          // released.
          ended.push_back(it->second);
          EraseLocked(it);
        }
      }
      it = next;
    }
  }
  return ended.size();
}

void SessionTable::EndAll() {
  std::map<std::string, std::shared_ptr<Session>> all;
  {
    std::lock_guard lock(mutex_);
    all.swap(sessions_);
    per_user_.clear();
  }
  // Waits for each running request in turn; the sessions go when the local map does, at the end of
  // the function.
  for (auto& [key, session] : all) std::lock_guard wait(session->running);
}

std::size_t SessionTable::size() {
  std::lock_guard lock(mutex_);
  return sessions_.size();
}

}  // namespace lh::host
