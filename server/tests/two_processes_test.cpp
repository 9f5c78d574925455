// Two client processes on one project file at the same time, each with its
// own project object, as two estimators on one machine would have them.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <nlohmann/json.hpp>

#include "server/tests/server_install.h"

// POSIX leaves this declaration to the program. Passing it on gives the child the test's
// environment.
extern char** environ;

namespace lh::server::testing {
namespace {

using nlohmann::json;

// lhcall run as a child, fed one step at a time.
class LhcallProcess {
 public:
  // The pipe in carries steps to the child's standard input, and out carries its answers back. The
  // child closes the parent's ends; if it kept in[1], its own copy would hold its input open and
  // it would never see the end. The parent closes the child's ends for the same reason.
  LhcallProcess(const std::string& registry) {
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
    if (posix_spawn(&pid_, binary.c_str(), &actions, nullptr, argv, environ) != 0) throw std::runtime_error("spawn");
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    to_ = ::fdopen(in[1], "w");
    from_ = ::fdopen(out[0], "r");
  }
  // Closing to_ ends the child's input, and must come before waitpid, which blocks until the child
  // exits.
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

}  // namespace
}  // namespace lh::server::testing
