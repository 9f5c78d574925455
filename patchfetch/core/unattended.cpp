/*
 * Runs one upgrade from the command line and reports it through the exit status. The arguments
 * become a wait limit, the program folder becomes an engine configuration, and the engine then
 * checks, downloads when the check asks for its window, and finishes. While it runs, the engine
 * calls back into the observer, which prints what it is told and answers questions without a
 * person.
 */
#include "patchfetch/core/unattended.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <optional>
#include <string_view>
#include <thread>

#include "patchfetch/core/installation.h"
#include "patchfetch/core/messages.h"

namespace lh::patchfetch {
namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kUsage =
    "usage: patchfetch --unattended [--wait-timeout SECONDS]\n"
    "  checks the upgrade server, downloads and installs what changed, with no window;\n"
    "  waits for the main program to close (at most SECONDS when given).\n"
    "  exit status: 0 up to date or upgraded, 1 failed or incomplete, 2 bad setting or manifest\n";

// Every log line and message goes to standard output as it happens; the
// main-program question is answered by waiting.
class ConsoleObserver : public UpgradeObserver {
 public:
  explicit ConsoleObserver(std::optional<std::chrono::seconds> wait_limit) : wait_limit_(wait_limit) {}

  // Yes/no questions are answered yes, so an unattended run consents to whatever the engine
  // proposes.
  Answer ask(const Message& message) override {
    if (message.id == MessageId::main_program_running) return wait_for_main_program(message);
    print("[" + message.title + "] " + message.text);
    return message.buttons == MessageButtons::yes_no ? Answer::yes : Answer::ok;
  }
  void log_line_added(const std::string& line) override { print(line); }
  // Printed text cannot be taken back, so a replaced line appears as a further line and its index
  // is ignored.
  void log_line_replaced(std::size_t, const std::string& line) override { print(line); }

 private:
  Answer wait_for_main_program(const Message& message) {
    auto now = Clock::now();
    if (!wait_started_) {
      wait_started_ = now;
      print("[" + message.title + "] " + message.text + " (等待主程序退出)");
    }
    // The limit counts from the first question, not from each one. With a limit of 1, questions at
    // 0, 250, 500 and 750 ms are answered ok and one at 1000 ms gives up; a limit of 0 gives up at
    // once.
    if (wait_limit_ && now - *wait_started_ >= *wait_limit_) {
      print("主程序在 " + std::to_string(wait_limit_->count()) + " 秒内没有退出");
      return Answer::give_up;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    return Answer::ok;
  }

  static void print(const std::string& line) { std::cout << line << std::endl; }

  std::optional<std::chrono::seconds> wait_limit_;
  // Empty until the main-program question first comes; it also keeps the notice from being printed
  // again at every poll.
  std::optional<Clock::time_point> wait_started_;
};

int exit_status(Outcome outcome) {
  switch (outcome) {
    case Outcome::upgraded:
    case Outcome::nothing_to_do:
    case Outcome::ignored:
      return 0;
    case Outcome::bad_settings:
    case Outcome::bad_manifest:
      return 2;
    // An outcome not named above counts as failed, including one added to the enum later.
    default:
      return 1;
  }
}

}  // namespace

bool is_unattended(int argc, char** argv) {
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], "--unattended") == 0) return true;
  return false;
}

int run_unattended(int argc, char** argv, const Environment& environment) {
  std::error_code ec;
  std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) {
    std::cerr << "patchfetch: cannot find the program folder: " << ec.message() << "\n";
    return 2;
  }
  return run_unattended(argc, argv, environment, program.parent_path());
}

int run_unattended(int argc, char** argv, const Environment& environment, const std::filesystem::path& program_dir) {
  std::optional<std::chrono::seconds> wait_limit;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--unattended") continue;
    if (arg == "--wait-timeout" && i + 1 < argc) {
      char* end = nullptr;
      long seconds = std::strtol(argv[++i], &end, 10);
      // An empty value, trailing characters as in "5x" or a negative number falls through to the
      // usage text and status 2.
      if (*argv[i] && *end == 0 && seconds >= 0) {
        wait_limit = std::chrono::seconds(seconds);
        continue;
      }
    }
    std::cerr << kUsage;
    return 2;
  }

  // The engine is handed this observer, so it is declared first and outlives the engine.
  ConsoleObserver observer(wait_limit);
  EngineConfig config = installation_config(program_dir);
  config.unattended = true;
  try {
    UpgradeEngine engine(config, environment, observer);
    CheckResult check = engine.CheckUpgrade("S");
    Outcome outcome = check.outcome;
    if (check.show_window) {
      std::cout << "检查到有[" << check.file_count << "]个文件需要升级" << std::endl;
      outcome = engine.DownloadFiles();
    }
    engine.finish();
    return exit_status(outcome);
  } catch (const std::exception& e) {
    std::cout << "在线升级失败: " << e.what() << std::endl;
    return 1;
  }
}

}  // namespace lh::patchfetch
