#pragma once
// lhcall against a ledgerhubd host: one session for the run, each step sent
// as it comes, the host's replies printed as they are.
#include <memory>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <vector>

namespace httplib {
class Client;
}

namespace lh::lhcall {

class RemoteError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct RemoteOptions {
  std::string url;            // https://HOST:PORT, or http:// for loopback only
  std::string user;
  std::string password_file;  // its first line is the password
  std::string ca_file;        // certificates to trust besides the system's
};

struct RemoteReplies {
  std::vector<nlohmann::json> lines;
  bool stopped = false;  // the host refused the step (malformed, a path outside its roots)
};

class RemoteSession {
 public:
  // Opens the session; throws RemoteError with the reason.
  explicit RemoteSession(const RemoteOptions& options);
  ~RemoteSession();  // ends the session
  RemoteSession(const RemoteSession&) = delete;
  RemoteSession& operator=(const RemoteSession&) = delete;

  RemoteReplies Run(const std::string& step_line);

 private:
  std::unique_ptr<httplib::Client> client_;
  std::string token_;
};

}  // namespace lh::lhcall
