/*
 * Runs programs as child processes with their standard streams bound to files, and keeps one
 * ledgerhubd alive for a test. Both uses share the same spawn helper and timed wait: RunProgram
 * waits for the end and hands back the captured output, while the HostProcess constructor adds a
 * user, writes the settings, starts the daemon and polls its log for the port. url() needs that
 * port, and Stop or the destructor ends the child.
 */
#include "host/tests/host_process.h"

#include <signal.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

extern char** environ;

namespace lh::host::testing {
namespace fs = std::filesystem;
namespace {

std::string ReadAll(const fs::path& p) {
  std::ifstream in(p);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

pid_t Spawn(const std::string& program, const std::vector<std::string>& args, const fs::path& in, const fs::path& out,
            const fs::path& err) {
  // Plain files take the place of pipes, so a child can write any amount without blocking on a
  // reader; the parent can read them after the child ended.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, in.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // argv points into these strings, so the vector must be complete before the pointers are taken:
  // a later insertion could move the strings and leave argv dangling.
  std::vector<std::string> all{program};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) throw std::runtime_error("cannot start " + program);
  return pid;
}

int WaitFor(pid_t pid, std::chrono::seconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  int status = 0;
  while (std::chrono::steady_clock::now() < until) {
    pid_t done = ::waitpid(pid, &status, WNOHANG);
    // Death by a signal is told apart from an exit as a shell does it: signal 9 becomes 137. A
    // child still running at the limit is killed and reaped, and its real status is replaced by
    // -1.
    if (done == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, &status, 0);
  return -1;
}

void MakeCertificate(const fs::path& folder) {
  std::string command = "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=127.0.0.1 "
                        "-addext subjectAltName=IP:127.0.0.1 -keyout '" +
                        (folder / "host.key").string() + "' -out '" + (folder / "host.crt").string() +
                        "' >/dev/null 2>&1";
  if (std::system(command.c_str()) != 0) throw std::runtime_error("openssl cannot make a certificate");
}

}  // namespace

Finished RunProgram(const std::string& program, const std::vector<std::string>& args, const std::string& stdin_text) {
  static int counter = 0;
  // The pid keeps test processes running side by side apart, the counter keeps calls within one
  // process apart.
  fs::path base = fs::temp_directory_path() / ("lh-host-run-" + std::to_string(::getpid()) + "-" + std::to_string(++counter));
  // The temporary stream closes at the end of this statement, so the text is on file before the
  // child opens it.
  std::ofstream(base.string() + ".in") << stdin_text;
  pid_t pid = Spawn(program, args, base.string() + ".in", base.string() + ".out", base.string() + ".err");
  Finished f;
  f.status = WaitFor(pid, std::chrono::seconds(300));
  f.out = ReadAll(base.string() + ".out");
  f.err = ReadAll(base.string() + ".err");
  for (const char* ext : {".in", ".out", ".err"}) fs::remove(base.string() + ext);
  return f;
}

HostProcess::HostProcess(HostOptions options) : options_(std::move(options)) {
  const fs::path& dir = options_.folder;
  fs::create_directories(dir);
  std::ofstream(password_file()) << kPassword << "\n";
  Finished added = RunProgram(LEDGERHUBD_BINARY, {"--add-user", kUser, "--users", (dir / "users").string()},
                              std::string(kPassword) + "\n");
  if (added.status != 0) throw std::runtime_error("--add-user failed: " + added.err);
  std::ofstream conf(dir / "ledgerhubd.conf");
  conf << "[Host]\nListen=" << options_.listen << "\nUsers=users\nDataRoots=" << options_.data_root.string() << "\n";
  if (options_.tls) {
    MakeCertificate(dir);
    conf << "TlsCertificate=host.crt\nTlsKey=host.key\n";
  }
  for (const auto& [key, value] : options_.extra) conf << key << "=" << value << "\n";
  // Closing flushes the settings; the daemon started next could otherwise read a partial file.
  conf.close();
  pid_ = Spawn(LEDGERHUBD_BINARY, {"--config", (dir / "ledgerhubd.conf").string()}, "/dev/null", dir / "stdout",
               dir / "host.log");
  // With port 0 the system picks a free port, so the log (the child's stderr) is where it is
  // learned: a line ending in ":40123" gives 40123.
  const std::regex listening("listening on [^ ]*:([0-9]+)");
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < until) {
    std::smatch m;
    std::string text = log();
    if (std::regex_search(text, m, listening)) {
      port_ = std::stoi(m[1]);
      return;
    }
    int status = 0;
    // A daemon that ended early is reported at once with its log instead of after the full 30
    // seconds.
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      throw std::runtime_error("ledgerhubd ended at start: " + text);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  throw std::runtime_error("ledgerhubd did not start: " + log());
}

HostProcess::~HostProcess() {
  if (pid_ > 0) Stop();
}

std::string HostProcess::url() const {
  return std::string(options_.tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_);
}

std::string HostProcess::log() const { return ReadAll(options_.folder / "host.log"); }

bool HostProcess::running() const { return pid_ > 0 && ::kill(pid_, 0) == 0; }

long HostProcess::resident_kib() const {
  std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
  std::string line;
  // stol skips the blanks and stops at the unit, so "VmRSS:   5120 kB" gives 5120. Without such a
  // line the result is -1.
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

int HostProcess::Stop() {
  if (pid_ <= 0) return -1;
  ::kill(pid_, SIGTERM);
  int status = WaitFor(pid_, std::chrono::seconds(60));
  // Forgetting the pid makes a second Stop, or the destructor after Stop, do nothing; the system
  // may have given that number to another process by then.
  pid_ = -1;
  return status;
}

}  // namespace lh::host::testing
