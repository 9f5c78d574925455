#pragma once
// Real FTP servers for the tests and benchmarks, on 127.0.0.1, started and
// stopped by the test that needs them: pyftpdlib (with faults on request) and vsftpd (plain
// or explicit TLS with a certificate made for the test).

#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace lh::patchfetch::test {

// A folder removed with everything in it when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

class FtpServerProcess {
 public:
  // pyftpdlib serving `root` to user "upgrade", password "secret"; extra
  // arguments select faults (see ftp_server.py).
  static FtpServerProcess python(const std::filesystem::path& root, const std::vector<std::string>& extra = {});
  // vsftpd serving `root` to anonymous logins (any password). With a
  // certificate, explicit TLS is offered.
  static FtpServerProcess vsftpd(const std::filesystem::path& root, const std::filesystem::path& work,
                                 const std::filesystem::path& certificate = {},
                                 const std::filesystem::path& private_key = {});
  ~FtpServerProcess();
  FtpServerProcess(FtpServerProcess&& other) noexcept;
  FtpServerProcess& operator=(FtpServerProcess&&) = delete;

  int port() const { return port_; }
  std::string host() const { return "127.0.0.1:" + std::to_string(port_); }
  // Commands the python server received (with --log), one a line.
  std::string command_log() const;
  void stop();

 private:
  FtpServerProcess();
  pid_t pid_ = -1;
  int port_ = 0;
  std::unique_ptr<TempDir> files_;  // port file, output, command log
  std::filesystem::path log_;
};

// Runs a program (found on PATH) without a shell, in `dir` when given, its
// output and errors appended to `output`; returns its exit status.
int run_program(const std::vector<std::string>& args, const std::filesystem::path& output,
                const std::filesystem::path& dir = {});

// A certificate and key for 127.0.0.1, made with openssl.
void make_certificate(const std::filesystem::path& certificate, const std::filesystem::path& key);

std::string md5_of(const std::string& bytes);
void write_file(const std::filesystem::path& file, const std::string& bytes);
std::string read_file(const std::filesystem::path& file);

}  // namespace lh::patchfetch::test
