#pragma once
// Sessions of the host: each holds one step runner, and with it every object
// its client created; ending a session releases them. A session serves one
// request at a time; sessions run in parallel.
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "tools/lhcall/script_runner.h"

namespace lh::host {

struct Session {
  std::string user;
  std::uint64_t number = 0;  // what the log names: the token is a secret
  std::mutex running;        // held while a request runs its steps
  lhcall::ScriptRunner runner;
  std::chrono::steady_clock::time_point last_used;  // guarded by the table's lock
};

class SessionTable {
 public:
  // Every session's runner checks the file names of its steps with CHECK.
  SessionTable(std::size_t max_per_user, std::chrono::seconds idle_timeout, lhcall::ScriptRunner::PathCheck check)
      : max_per_user_(max_per_user), idle_timeout_(idle_timeout), check_(std::move(check)) {}
  ~SessionTable();

  // A new session of USER and its token; nullopt when the user already holds
  // the most sessions allowed.
  std::optional<std::string> Open(const std::string& user);
  // The session of TOKEN, kept alive for the caller; null when unknown or
  // ended (idle sessions end on the first look after their time).
  std::shared_ptr<Session> Find(const std::string& token);
  // Marks the session used now (at the end of each request).
  void Touch(Session& session);
  // Ends the session; false when unknown. Its objects are released once the
  // request still running in it, if any, is done.
  bool End(const std::string& token);
  // Ends sessions idle past the timeout; returns how many.
  std::size_t EndIdle();
  void EndAll();
  std::size_t size();

 private:
  std::size_t max_per_user_;
  std::chrono::seconds idle_timeout_;
  lhcall::ScriptRunner::PathCheck check_;
  std::mutex mutex_;
  std::map<std::string, std::shared_ptr<Session>> sessions_;  // by the digest of the token
  std::map<std::string, std::size_t> per_user_;
  std::uint64_t next_number_ = 1;

  void EraseLocked(std::map<std::string, std::shared_ptr<Session>>::iterator it);
};

}  // namespace lh::host
