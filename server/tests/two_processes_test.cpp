// Two client processes on one project file at the same time, each with its
// own project object, as two estimators on one machine would have them.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string_view>
#include <vector>
#include <nlohmann/json.hpp>

#include "server/tests/server_install.h"

// POSIX leaves this declaration to the program. Passing it on gives the child the test's
// environment.
extern char** environ;

namespace lh::server::testing {
namespace {

using nlohmann::json;

// lhcall run as a child, fed one step at a time, in this process's
// environment changed by `env`: "NAME=value" puts a value in place, "NAME"
// alone takes the variable away.
class LhcallProcess {
 public:
  explicit LhcallProcess(const std::string& registry, const std::vector<std::string>& env = {}) {
    int in[2], out[2];
    if (::pipe(in) != 0 || ::pipe(out) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, in[1]);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::string binary = LHCALL_BINARY;
    char* argv[] = {binary.data(), const_cast<char*>("--registry"), const_cast<char*>(registry.c_str()), nullptr};
    std::vector<std::string> variables;
    auto name_of = [](std::string_view v) { return v.substr(0, v.find('=')); };
    for (const auto& e : env)
      if (e.find('=') != std::string::npos) variables.push_back(e);
    for (char** e = environ; *e; ++e) {
      bool changed = std::any_of(env.begin(), env.end(), [&](const std::string& v) { return name_of(v) == name_of(*e); });
      if (!changed) variables.emplace_back(*e);
    }
    std::vector<char*> envp;
    for (auto& v : variables) envp.push_back(v.data());
    envp.push_back(nullptr);
    if (posix_spawn(&pid_, binary.c_str(), &actions, nullptr, argv, envp.data()) != 0) throw std::runtime_error("spawn");
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    to_ = ::fdopen(in[1], "w");
    from_ = ::fdopen(out[0], "r");
  }
  ~LhcallProcess() {
    std::fclose(to_);
    std::fclose(from_);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }

  // One line out, one line back, so a step must not contain a line break. The flush is needed
  // because the text would otherwise stay in the buffer while fgets waits. If the child has ended,
  // the caller gets an ordinary answer with ok false.
  json Step(const std::string& step) {
    std::fputs((step + "\n").c_str(), to_);
    std::fflush(to_);
    char line[1 << 16];
    if (!std::fgets(line, sizeof line, from_)) return json{{"ok", false}, {"error", "lhcall ended"}};
    return json::parse(line);
  }

 private:
  pid_t pid_ = -1;
  FILE* to_ = nullptr;
  FILE* from_ = nullptr;
};

TEST(TwoProcesses, OpenTheSameProjectFileAtOnce) {
  ServerInstall install;
  auto project = install.MakeProjectDatabase("共用.fdb").string();
  std::string registry = (install / "classes.reg").string();
  // The second child inherits the first one's open pipe ends. Locals are destroyed in reverse, so
  // b exits before a waits for its end of input; keep that order.
  LhcallProcess a(registry), b(registry);
  for (LhcallProcess* p : {&a, &b}) {
    ASSERT_EQ(p->Step(R"({"create": "LedgerHub.KelCostServer", "as": "srv"})")["ok"], true);
    json opened = p->Step(R"({"call": "srv.GetProjInft", "args": [")" + project + R"("], "as": "proj"})");
    ASSERT_EQ(opened["ok"], true) << opened.dump();
    ASSERT_EQ(opened["result"]["class"], "KelProj");
  }
  // Both hold the file open now; each reads and writes through its own attachment.
  json rows = a.Step(R"({"call": "proj.QryData", "args": ["LIST_V", "ID", null], "as": "list"})");
  ASSERT_EQ(rows["ok"], true) << rows.dump();
  EXPECT_EQ(rows["result"]["rows"].size(), 2u);
  ASSERT_EQ(a.Step(R"({"edit": "list", "ops": [{"insert": {"ID": 7, "NAME": "防护工程"}}], "as": "d"})")["ok"], true);
  json uploaded = a.Step(R"({"call": "proj.UplData", "args": ["LIST_V", {"var": "d"}]})");
  ASSERT_EQ(uploaded["ok"], true) << uploaded.dump();

  // Process b opened the file before the insert, so finding the row shows that it reads current
  // data and not a state from opening time.
  json seen = b.Step(R"({"call": "proj.QryData", "args": ["LIST_V", null, "WHERE ID = 7"]})");
  ASSERT_EQ(seen["ok"], true) << seen.dump();
  ASSERT_EQ(seen["result"]["rows"].size(), 1u) << "the other process sees the committed row";
  EXPECT_EQ(seen["result"]["rows"][0][2], "防护工程");
  for (LhcallProcess* p : {&a, &b}) {
    EXPECT_EQ(p->Step(R"({"release": "proj"})")["ok"], true);
    EXPECT_EQ(p->Step(R"({"release": "srv"})")["ok"], true);
  }
}

// The installation's lock folder, named in ledgerhub.conf or by the
// environment, serves both classes of a process that starts without one:
// a project object created directly, the cost server's system calls and the
// project objects it hands out all take their lock files there.
TEST(TwoProcesses, BothClassesUseTheInstallationsLockFolder) {
  for (bool by_conf : {true, false}) {
    SCOPED_TRACE(by_conf ? "ledgerhub.conf" : "LEDGERHUB_DB_LOCK_FOLDER");
    ServerInstall install;
    install.MakeSystemDatabase();
    const std::string project = install.MakeProjectDatabase("锁.fdb").string();
    const std::filesystem::path locks = install / "locks";
    // Embedded whatever the suite's server, so the engine's lock table is
    // used, and no FIREBIRD_LOCK, which would take precedence.
    std::vector<std::string> env = {"LEDGERHUB_DB_SERVER=", "FIREBIRD_LOCK"};
    if (by_conf) {
      std::ofstream(install / "ledgerhub.conf") << "[Database]\nLockFolder=" << locks.string() << "\n";
      env.push_back("LEDGERHUB_DB_LOCK_FOLDER");
    } else {
      env.push_back("LEDGERHUB_DB_LOCK_FOLDER=" + locks.string());
    }
    LhcallProcess child((install / "classes.reg").string(), env);
    for (const std::string& step : {
             // The project object first: the engine starts with its choice.
             std::string(R"({"create": "LedgerHub.KelProj", "as": "own"})"),
             R"({"call": "own.OpenProj", "args": [")" + project + R"("]})",
             std::string(R"({"call": "own.QryData", "args": ["LIST_V", "ID", null]})"),
             std::string(R"({"create": "LedgerHub.KelCostServer", "as": "srv"})"),
             std::string(R"({"call": "srv.QrySysData", "args": ["SYSDICT", "SYSID", null]})"),
             R"({"call": "srv.GetProjInft", "args": [")" + project + R"("], "as": "handed"})",
             std::string(R"({"call": "handed.QryData", "args": ["LIST_V", "ID", null]})")}) {
      json answer = child.Step(step);
      ASSERT_EQ(answer["ok"], true) << step << "\n" << answer.dump();
    }
    std::error_code ec;
    EXPECT_FALSE(std::filesystem::is_empty(locks, ec)) << "no lock file in " << locks;
    EXPECT_FALSE(ec) << ec.message();
  }
}

}  // namespace
}  // namespace lh::server::testing
