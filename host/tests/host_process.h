#pragma once
// A ledgerhubd of the test's own: its settings, users file and log in a
// folder of the test, started as a real process and stopped with SIGTERM.
#include <sys/types.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace lh::host::testing {

struct HostOptions {
  std::filesystem::path folder;      // settings, users file and log go here
  std::filesystem::path data_root;   // the one data root
  std::string listen = "127.0.0.1:0";
  bool tls = false;                  // a self-signed certificate for 127.0.0.1, made by openssl
  std::map<std::string, std::string> extra;  // more [Host] settings
};

class HostProcess {
 public:
  static constexpr const char* kUser = "alice";
  static constexpr const char* kPassword = "s3cret-Pass";

  explicit HostProcess(HostOptions options);
  ~HostProcess();
  HostProcess(const HostProcess&) = delete;
  HostProcess& operator=(const HostProcess&) = delete;

  int port() const { return port_; }
  std::string url() const;                            // http(s)://127.0.0.1:PORT
  std::filesystem::path certificate() const { return options_.folder / "host.crt"; }
  std::filesystem::path password_file() const { return options_.folder / "password"; }
  std::string log() const;
  bool running() const;
  long resident_kib() const;  // VmRSS of the host process
  // SIGTERM, then the exit status (-1 when it did not end by itself in time).
  int Stop();

 private:
  HostOptions options_;
  pid_t pid_ = -1;
  int port_ = 0;
};

// Runs ledgerhubd with ARGS (and STDIN as its input) to its end: exit status and output.
struct Finished {
  int status = -1;
  std::string out, err;
};
Finished RunProgram(const std::string& program, const std::vector<std::string>& args, const std::string& stdin_text = "");

}  // namespace lh::host::testing
