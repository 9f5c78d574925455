// Objects whose Firebird server went away and came back: the next call
// outside a transaction attaches again and runs; while the server is away
// the message says that it cannot be reached. Each test runs a server of its
// own (the suite's shared one must not be stopped under the other suites).
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include "platform/packet/client_data_set.h"
#include "platform/text/encoding.h"
#include "server/tests/fixtures/temp_folder.h"
#include "server/tests/server_install.h"
#include "testsupport/loopback_ports.h"

namespace lh::server::testing {
namespace {

namespace fs = std::filesystem;
using com::Variant;

constexpr const char* kPassword = "lh-lost-password";

// A Firebird server on a free loopback port, from the package that the
// suite's own server unpacked.
class OwnServer {
 public:
  OwnServer() : port_(testsupport::free_loopback_port()) {
    fs::create_directories(root_.path());
    fs::create_directory_symlink(fs::path(LH_FB_SERVER_ROOT) / "package", root_ / "package");
  }
  ~OwnServer() { stop(); }
  static bool available() { return fs::exists(fs::path(LH_FB_SERVER_ROOT) / "package" / "usr/sbin/firebird"); }

  void start() {
    run("start " + root_.path().string() + " " + std::to_string(port_) + " " + kPassword);
  }
  // Returns once the server's process has ended and its port no longer
  // answers; a server that does not end on the script's request is killed,
  // so none outlives the test.
  void stop() {
    pid_t pid = 0;
    std::ifstream(root_ / "server.pid") >> pid;
    run("stop " + root_.path().string());
    auto wait = [](const auto& done) {
      for (int i = 0; i < 200 && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
      return done();
    };
    if (pid > 0 && !wait([&] { return ::kill(pid, 0) != 0; })) {
      ::kill(pid, SIGKILL);
      wait([&] { return ::kill(pid, 0) != 0; });
    }
    wait([&] { return !testsupport::loopback_port_answers(port_); });
  }
  std::string address() const { return "127.0.0.1/" + std::to_string(port_); }

 private:
  static void run(const std::string& args) {
    std::string command = std::string(LH_SOURCE_DIR) + "/scripts/firebird-server " + args;
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
  }
  fixtures::TempFolder root_{"lh-fb-lost"};
  int port_;
};

class LostConnection : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!OwnServer::available()) GTEST_SKIP() << "no Firebird server package under " << LH_FB_SERVER_ROOT;
    server_.start();
    // The fixtures and the objects both reach the databases through it.
    ::setenv("LEDGERHUB_DB_SERVER", server_.address().c_str(), 1);
    ::setenv("LEDGERHUB_DB_PASSWORD", kPassword, 1);
    install_ = std::make_unique<ServerInstall>();
    install_->MakeSystemDatabase();
    project_ = install_->MakeProjectDatabase();
    srv_ = install_->NewCostServer();
  }
  void TearDown() override {
    if (srv_) srv_->Release();
    install_.reset();
    for (const char* v : {"LEDGERHUB_DB_SERVER", "LEDGERHUB_DB_PASSWORD"}) {
      if (const char* before = saved_[v].empty() ? nullptr : saved_[v].c_str()) ::setenv(v, before, 1);
      else ::unsetenv(v);
    }
  }

  com::HRESULT QuerySys(std::u16string_view table) {
    Variant ret;
    return srv_->QrySysData(com::Bstr(table).get(), Text(u"SYSID"), Variant(), &ret);
  }

  std::map<std::string, std::string> saved_ = [] {
    std::map<std::string, std::string> m;
    for (const char* v : {"LEDGERHUB_DB_SERVER", "LEDGERHUB_DB_PASSWORD"})
      if (const char* value = std::getenv(v)) m[v] = value;
    return m;
  }();
  OwnServer server_;
  std::unique_ptr<ServerInstall> install_;
  fs::path project_;
  IKelCostServer* srv_ = nullptr;
};

TEST_F(LostConnection, TheNextCallAfterARestartAttachesAgainAndRuns) {
  ASSERT_EQ(QuerySys(u"SYSDICT"), com::S_OK) << LastErrorDescription();
  IKelProj* proj = nullptr;
  ASSERT_EQ(srv_->GetProjInft(com::Bstr(text::utf8_to_utf16(project_.string())).get(), &proj), com::S_OK)
      << LastErrorDescription();
  Variant rows;
  ASSERT_EQ(proj->QryData(com::Bstr(u"LIST_V").get(), Text(u"ID"), Variant(), &rows), com::S_OK);

  server_.stop();
  EXPECT_EQ(QuerySys(u"SYSDICT"), com::E_UNEXPECTED);
  const std::string away = LastErrorDescription();
  EXPECT_NE(away.find("无法连接数据库服务器"), std::string::npos) << away;
  EXPECT_NE(away.find(server_.address()), std::string::npos) << away;

  server_.start();
  EXPECT_EQ(QuerySys(u"SYSDICT"), com::S_OK) << LastErrorDescription();
  EXPECT_EQ(QuerySys(u"DE_LIST"), com::S_OK) << LastErrorDescription();
  // The project object has lost its attachment too, without a call while
  // the server was away.
  EXPECT_EQ(proj->QryData(com::Bstr(u"LIST_V").get(), Text(u"ID"), Variant(), &rows), com::S_OK)
      << LastErrorDescription();
  EXPECT_EQ(DecodePacket(rows).rows.size(), 2u);

  // A batch starts its transaction on a fresh attachment as well.
  server_.stop();
  server_.start();
  packet::ClientDataSet cds;
  cds.load(DecodePacket(rows));
  cds.append();
  cds.set_value("ID", packet::Value::integer(30));
  cds.post();
  Variant ret;
  EXPECT_EQ(proj->UplBatchData(Array({Text(u"LIST_V")}), Array({EncodePacket(cds.delta())}), &ret), com::S_OK)
      << LastErrorDescription();
  EXPECT_EQ(ScalarOf(project_, "SELECT COUNT(*) FROM LIST_V WHERE ID = 30"), 1);
  proj->Release();
}

}  // namespace
}  // namespace lh::server::testing
