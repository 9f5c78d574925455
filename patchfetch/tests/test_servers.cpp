/*
 * Runs FTP servers and helper programs as child processes, and supplies the temporary folders,
 * certificates and file helpers the tests build on. spawn starts each child with its output sent
 * to a file, so a failed server start can be reported with what the child printed. The two
 * factories return only once a port is known: python reads the one its child wrote to a file,
 * while vsftpd picks one, writes it to the configuration and polls it. The returned object owns
 * the child and ends it in stop, which the destructor calls.
 */
#include "patchfetch/tests/test_servers.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <utility>

#include "common/md5.h"
#include "testsupport/loopback_ports.h"

extern char** environ;

namespace lh::patchfetch::test {
namespace fs = std::filesystem;
namespace {

// argv points into copy, because posix_spawnp wants writable strings and a closing null pointer.
// The caller has to wait for the returned pid, or the finished child stays a zombie.
pid_t spawn(const std::vector<std::string>& args, const fs::path& output, const fs::path& dir = {}) {
  std::vector<std::string> copy = args;
  std::vector<char*> argv;
  for (auto& a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  // File actions run in the order they were added: descriptor 1 is the output file by now, so
  // errors land there too.
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  // Comes after the output is opened, so a relative output path is resolved in the caller's folder
  // and not in dir.
  if (!dir.empty()) posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
  pid_t pid = -1;
  int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) throw std::runtime_error("cannot start " + args[0]);
  return pid;
}

// waitpid with WNOHANG gives 0 only while the child runs. It also reaps a child that has ended;
// later calls give -1, which counts as not alive too.
bool alive(pid_t pid) {
  int status = 0;
  return ::waitpid(pid, &status, WNOHANG) == 0;
}

// Applies to each start attempt, so vsftpd with its five attempts can take 75 seconds or more
// before it gives up.
constexpr auto kStartLimit = std::chrono::seconds(15);

}  // namespace

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/patchfetch-test-XXXXXX";
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("cannot create a temporary folder");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ec;
  fs::remove_all(path_, ec);
}

FtpServerProcess FtpServerProcess::python(const fs::path& root, const std::vector<std::string>& extra) {
  FtpServerProcess server;
  const fs::path port_file = server.files_->path() / "port";
  const fs::path output = server.files_->path() / "output";
  server.log_ = server.files_->path() / "commands";
  std::vector<std::string> args = {"/usr/bin/python3", LH_SOURCE_DIR "/patchfetch/tests/ftp_server.py",
                                   "--root", root.string(), "--port-file", port_file.string(),
                                   "--log", server.log_.string()};
  args.insert(args.end(), extra.begin(), extra.end());
  server.pid_ = spawn(args, output);
  auto deadline = std::chrono::steady_clock::now() + kStartLimit;
  while (!fs::exists(port_file)) {
    if (!alive(server.pid_) || std::chrono::steady_clock::now() > deadline) {
      server.pid_ = -1;
      throw std::runtime_error("pyftpdlib did not start: " + read_file(output));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  server.port_ = std::stoi(read_file(port_file));
  return server;
}

FtpServerProcess FtpServerProcess::vsftpd(const fs::path& root, const fs::path& work, const fs::path& certificate,
                                          const fs::path& private_key) {
  FtpServerProcess server;
  // Anonymous sessions run as the user "ftp": the served folder must be
  // readable by others.
  fs::permissions(root, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                            fs::perms::others_read | fs::perms::others_exec);
  fs::create_directories(work / "empty");
  fs::permissions(work / "empty", fs::perms::owner_read | fs::perms::owner_exec);
  for (int attempt = 0; attempt < 5 && server.port_ == 0; ++attempt) {
    int port = testsupport::free_loopback_port();
    std::ostringstream conf;
    // background=NO keeps the listener in the process that spawn started, so pid_ is the one to
    // poll and to stop.
    conf << "listen=YES\nlisten_ipv6=NO\nlisten_address=127.0.0.1\nlisten_port=" << port
         << "\nbackground=NO\nanonymous_enable=YES\nno_anon_password=YES\nlocal_enable=NO\nwrite_enable=NO\n"
         << "anon_root=" << root.string() << "\nsecure_chroot_dir=" << (work / "empty").string()
         << "\npasv_enable=YES\npasv_address=127.0.0.1\nport_enable=YES\nconnect_from_port_20=NO\n"
         << "seccomp_sandbox=NO\nuse_localtime=NO\nxferlog_enable=NO\nrun_as_launching_user=NO\n";
    // The force options are off, so plain sessions are still accepted and the client decides
    // whether to use TLS.
    if (!certificate.empty())
      conf << "ssl_enable=YES\nallow_anon_ssl=YES\nforce_anon_logins_ssl=NO\nforce_anon_data_ssl=NO\n"
           << "require_ssl_reuse=NO\nrsa_cert_file=" << certificate.string()
           << "\nrsa_private_key_file=" << private_key.string() << "\n";
    const fs::path conf_file = work / "vsftpd.conf";
    write_file(conf_file, conf.str());
    server.pid_ = spawn({"/usr/sbin/vsftpd", conf_file.string()}, work / "vsftpd.out");
    auto deadline = std::chrono::steady_clock::now() + kStartLimit;
    while (std::chrono::steady_clock::now() < deadline && alive(server.pid_)) {
      if (testsupport::loopback_port_answers(port)) {
        server.port_ = port;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (server.port_ == 0) server.stop();  // the port was taken meanwhile: another one
  }
  if (server.port_ == 0) throw std::runtime_error("vsftpd did not start: " + read_file(work / "vsftpd.out"));
  return server;
}

FtpServerProcess::FtpServerProcess() : files_(std::make_unique<TempDir>()) {}

// The source's pid_ becomes -1, so its destructor does not kill the server that has moved. The
// folder itself stays where it is, so log_ remains valid.
FtpServerProcess::FtpServerProcess(FtpServerProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)), port_(other.port_), files_(std::move(other.files_)),
      log_(std::move(other.log_)) {}

FtpServerProcess::~FtpServerProcess() { stop(); }

void FtpServerProcess::stop() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  int status = 0;
  while (::waitpid(pid_, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  pid_ = -1;
}

std::string FtpServerProcess::command_log() const { return fs::exists(log_) ? read_file(log_) : ""; }

int run_program(const std::vector<std::string>& args, const fs::path& output, const fs::path& dir) {
  pid_t pid = spawn(args, output, dir);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A child ended by a signal gives 128 plus the signal's number, as shells do: SIGKILL, 9, gives
  // 137.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

void make_certificate(const fs::path& certificate, const fs::path& key) {
  // -nodes leaves the key without a passphrase, which a server started with no terminal could not
  // ask for. The address is also in subjectAltName because that is where clients look when the
  // host is an IP address.
  int status = run_program({"/usr/bin/openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
                     "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1", "-keyout", key.string(),
                     "-out", certificate.string()},
                    certificate.string() + ".out");
  if (status != 0) throw std::runtime_error("openssl could not make a certificate");
}

std::string md5_of(const std::string& bytes) { return Md5Hex(bytes); }

void write_file(const fs::path& file, const std::string& bytes) {
  if (file.has_parent_path()) fs::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << bytes;
  if (!out) throw std::runtime_error("cannot write " + file.string());
}

// A missing file reads as an empty string and not as an error, so callers can poll a file that its
// writer has yet to create.
std::string read_file(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}


}  // namespace lh::patchfetch::test
