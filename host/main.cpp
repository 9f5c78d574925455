// ledgerhubd: serves ledgerhub's classes to remote clients over HTTPS, in the
// step language of lhcall. See --help.
#include <signal.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <iostream>
#include <string>
#include <thread>

#include "host/http_host.h"
#include "platform/install/program_info.h"
#include "host/user_directory.h"

namespace {

namespace fs = std::filesystem;

// The defaults in this text repeat those of HostSettings, for example 67108864 for 64u << 20 and
// 900 for 15 * 60, so a change to one has to be made in both.
constexpr const char* kHelp = R"(usage: ledgerhubd [--config FILE]
       ledgerhubd --add-user NAME --users FILE   (the password on standard input)

Serves the classes LedgerHub.KelCostServer and LedgerHub.KelProj to remote
clients over HTTPS: a client opens a session with HTTP Basic credentials
(POST /v1/sessions), sends lhcall steps as JSON lines
(POST /v1/sessions/TOKEN/steps) and ends it (DELETE /v1/sessions/TOKEN).
Runs in the foreground, logs a line per request on standard error and stops
cleanly on SIGTERM.

options:
  --config FILE      the settings (default: ledgerhubd.conf beside the
                     program when it is there, else /etc/ledgerhub/ledgerhubd.conf)
  --add-user NAME    add NAME to the users file, or give NAME a new password
  --users FILE       the users file that --add-user writes
  --help, --version

settings ([Host] section):
  Listen=127.0.0.1:7311        address:port ([v6]:port); port 0 picks a free one
  TlsCertificate=, TlsKey=     PEM files; required unless Listen is loopback
  Users=FILE                   user names with Argon2id hashes (--add-user)
  DataRoots=DIR;DIR            the only folders whose files clients may name
  MaxConnections=64  MaxRequestBytes=67108864  MaxSessionsPerUser=16
  IdleTimeout=900  RequestTimeout=60   (seconds)

environment:
  LEDGERHUB_REGISTRY           the class registry through which the classes
                               are created (as for every client)
)";

// The link in /proc gives the program's real location even when it was started through PATH or a
// symbolic link; argv[0], taken from the current folder, is the fallback. The error_code overloads
// keep a failed look from throwing.
fs::path DefaultConfig(const char* argv0) {
  std::error_code ec;
  fs::path self = fs::read_symlink("/proc/self/exe", ec);
  if (ec) self = fs::absolute(argv0);
  fs::path beside = self.parent_path() / "ledgerhubd.conf";
  if (fs::exists(beside, ec)) return beside;
  return "/etc/ledgerhub/ledgerhubd.conf";
}

// Returns the exit status: 2 when standard input ends before a line, 1 when the users file cannot
// be updated, 0 on success.
int AddUser(const std::string& name, const fs::path& users) {
  std::string password;
  if (!std::getline(std::cin, password)) {
    std::cerr << "ledgerhubd: no password on standard input\n";
    return 2;
  }
  // Input with Windows line ends leaves a carriage return after getline, which would otherwise
  // become part of the password.
  if (!password.empty() && password.back() == '\r') password.pop_back();
  try {
    // The qualified name is needed: it selects the library function rather than this one.
    lh::host::AddUser(users, name, password);
  } catch (const std::exception& e) {
    std::cerr << "ledgerhubd: " << e.what() << "\n";
    return 1;
  }
  std::cerr << "ledgerhubd: " << name << " can log in\n";
  return 0;
}

int Serve(const fs::path& config) {
  // Signals are taken by one thread of their own; every other thread,
  // started after this, has them blocked.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGINT);
  // New threads inherit the mask, so this has to come before the host and its threads exist.
  // Otherwise a signal could be delivered to one of them and end the process without a clean stop.
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  ::signal(SIGPIPE, SIG_IGN);  // a client gone mid-answer is not the host's end

  std::unique_ptr<lh::host::HttpHost> host;
  int port = 0;
  try {
    lh::host::HostSettings settings = lh::host::LoadHostSettings(config);
    // Copied because settings is moved into the host on the next line, while the message below
    // still needs the address.
    const std::string address = settings.listen.host;
    host = std::make_unique<lh::host::HttpHost>(std::move(settings));
    // The returned port is the real one, so with port 0 configured the message shows the port that
    // was picked.
    port = host->Bind();
    std::cerr << "ledgerhubd: listening on " << address << ":" << port << std::endl;
  } catch (const std::exception& e) {
    std::cerr << "ledgerhubd: " << config.string() << ": " << e.what() << "\n";
    // Settings, certificate and port errors all end here, before the watcher thread is started, so
    // there is nothing to join.
    return 2;
  }
  // sigwait takes a blocked signal as an ordinary return value, so Stop runs in normal thread
  // context and not under the limits of a signal handler. If the watcher has already taken one
  // signal, the SIGTERM sent after Serve just stays pending, as it is blocked everywhere.
  std::thread watcher([&] {
    int signal = 0;
    sigwait(&stop_signals, &signal);
    std::cerr << "ledgerhubd: " << ::strsignal(signal) << ", stopping" << std::endl;
    host->Stop();
  });
  host->Serve();
  // Serve() also ends when the listening socket fails: wake the watcher.
  ::kill(::getpid(), SIGTERM);
  watcher.join();
  // Destroyed only after the join, because the watcher calls Stop on it.
  host.reset();
  std::cerr << "ledgerhubd: stopped" << std::endl;
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (auto answered = lh::install::answer_help_or_version(argc, argv, "ledgerhubd", kHelp, std::cout)) return *answered;
  fs::path config, users;
  std::string add_user;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    // Takes the argument after the option and advances i past it, so the loop does not read the
    // value as an option; with nothing left it exits with status 2.
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) {
        std::cerr << "ledgerhubd: " << arg << " needs a value\n";
        std::exit(2);
      }
      return argv[++i];
    };
    if (arg == "--config") {
      config = value();
    } else if (arg == "--add-user") {
      add_user = value();
    } else if (arg == "--users") {
      users = value();
    } else {
      std::cerr << "ledgerhubd: unknown argument " << arg << " (see --help)\n";
      return 2;
    }
  }
  // Adding a user is a run of its own: no settings are loaded and no port is opened.
  if (!add_user.empty()) {
    if (users.empty()) {
      std::cerr << "ledgerhubd: --add-user needs --users FILE\n";
      return 2;
    }
    return AddUser(add_user, users);
  }
  return Serve(config.empty() ? DefaultConfig(argv[0]) : config);
}
