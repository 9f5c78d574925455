// ledgerhubd end to end: the real host process, the real library behind it,
// real HTTP(S) clients (the tests' own and lhcall --connect).
#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/socket.h>
#include <netinet/in.h>
#include <arpa/inet.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <thread>

#include "host/tests/host_process.h"
#include "server/tests/server_install.h"

namespace lh::host::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using server::testing::ServerInstall;

// Empty lines are skipped; a line that is not JSON makes json::parse throw, which fails the
// calling test.
std::vector<json> JsonLines(const std::string& text) {
  std::vector<json> out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line))
    if (!line.empty()) out.push_back(json::parse(line));
  return out;
}

// The search goes on behind the inserted text, so a replacement that contains the searched text
// cannot loop: "a" to "aa" in "ba" gives "baa" and ends.
std::string Substituted(std::string text, const std::string& from, const std::string& to) {
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// A ledgerhub installation (library, registry, system database, project file)
// served by a host whose only data root is the installation's folder.
class Host : public ::testing::Test {
 protected:
  // A test may call this again to replace the host from SetUp with one that has other settings.
  // The old host is stopped first, because both use the same folder for their settings and log.
  // The client is made anew too, since the port and perhaps the scheme change.
  void StartHost(std::map<std::string, std::string> extra = {}, bool tls = false) {
    host_.reset();
    host_ = std::make_unique<HostProcess>(
        HostOptions{install_ / "host", install_.folder(), "127.0.0.1:0", tls, std::move(extra)});
    client_ = std::make_unique<httplib::Client>(host_->url());
    // The certificate is self-signed, so it serves as its own authority; without this the client
    // would reject the connection.
    if (tls) client_->set_ca_cert_path(host_->certificate().c_str());
    client_->set_read_timeout(120, 0);
    client_->set_tcp_nodelay(true);
  }
  void SetUp() override {
    install_.MakeFullSystemDatabase();
    project_ = install_.MakeProjectDatabase();
    StartHost();
  }

  httplib::Result OpenSession(const std::string& user = HostProcess::kUser,
                              const std::string& password = HostProcess::kPassword) {
    httplib::Headers auth = {httplib::make_basic_authentication_header(user, password)};
    return client_->Post("/v1/sessions", auth, std::string(), "application/json");
  }
  // Throws instead of asserting, because the ASSERT macros work only in functions that return
  // void. A refused login or a full session limit therefore ends the test here.
  std::string Token() {
    auto r = OpenSession();
    if (!r || r->status != 201) throw std::runtime_error("no session");
    return json::parse(r->body)["token"];
  }
  // The token in the path stands for the login, so no credentials are sent again. The body holds
  // one JSON step per line. An empty Result means that no reply came at all, which is different
  // from a reply with an error status.
  httplib::Result Steps(const std::string& token, const std::string& body) {
    return client_->Post("/v1/sessions/" + token + "/steps", body, "application/x-ndjson");
  }
  httplib::Result End(const std::string& token) { return client_->Delete("/v1/sessions/" + token); }
  // How many attachments the project database has, the test's own included.
  std::int64_t Attachments() { return server::testing::ScalarOf(project_, "SELECT COUNT(*) FROM MON$ATTACHMENTS"); }

  // Members are destroyed in reverse order: first the client, then the host, which is stopped
  // while the installation still exists. Keep install_ ahead of host_.
  ServerInstall install_;
  fs::path project_;
  std::unique_ptr<HostProcess> host_;
  std::unique_ptr<httplib::Client> client_;
};

// ---- The same scripts, in process and through the host ----

TEST_F(Host, RepliesEqualThoseOfTheSameScriptsRunInProcess) {
  install_.InstallUpgradeScript();
  const fs::path work = install_.folder();
  // Called before each of the two runs, so that the second one starts from fresh databases
  // whatever the first one changed. Without that, differing replies could come from the data
  // instead of from the host.
  auto make_data = [&] {
    fs::remove_all(work / "DataBase");
    fs::remove(work / "KELCOSTSYSTEM.FDB");
    fs::create_directories(work / "DataBase");
    Finished made = RunProgram(SAMPLEDATA_BINARY, {(work / "KELCOSTSYSTEM.FDB").string(),
                                                   (work / "DataBase" / "示例项目.fdb").string()});
    ASSERT_EQ(made.status, 0) << made.err;
  };
  // Steps with "regsvr" are dropped because the host refuses them, which would end the remote run
  // early. @WORK@ becomes the installation's folder, so paths built from it are absolute and lie
  // under the host's data root.
  std::ifstream in(std::string(LH_SOURCE_DIR) + "/scripts/demo-data/workflow.jsonl");
  std::string script, line;
  while (std::getline(in, line))
    if (line.find("\"regsvr\"") == std::string::npos) script += Substituted(line, "@WORK@", work.string()) + "\n";
  // A malformed step ends both runs alike, with the script's line number.
  script += "{\"call\": \"srv.Exec\", \"args\": [104, [\"5-1\", 0, 0, 0]]}\n{\"edit\": \"nothing-kept\"}\n{\"release\": \"srv\"}\n";
  std::ofstream(work / "script.jsonl") << script;

  make_data();
  Finished local = RunProgram(LHCALL_BINARY, {"--echo", (work / "script.jsonl").string()});
  make_data();
  Finished remote = RunProgram(LHCALL_BINARY, {"--connect", host_->url(), "--user", HostProcess::kUser,
                                               "--password-file", host_->password_file().string(), "--echo",
                                               (work / "script.jsonl").string()});
  // The malformed step at the end is what makes both runs finish with status 2 instead of 0.
  EXPECT_EQ(local.status, 2) << local.err;
  EXPECT_EQ(remote.status, 2) << remote.err;
  // Guards the comparison below: two runs that both broke off after a few steps would also have
  // equal output.
  EXPECT_GT(std::count(local.out.begin(), local.out.end(), '\n'), 60);
  EXPECT_EQ(remote.out, local.out);
  EXPECT_NE(remote.out.find("\"line\":"), std::string::npos);
}

// ---- What the host refuses, and that it goes on serving ----

TEST_F(Host, RefusesBadRequestsWithTheirStatusAndKeepsServing) {
  const fs::path root = install_.folder();
  // One link leads out of the data root and the other stays within it, so the checks below can
  // tell whether a link's target is judged or the mere presence of a link.
  fs::create_directories(root / "inner");
  fs::create_symlink("/etc", root / "to-etc");
  fs::create_symlink(project_, root / "inner" / "link-to-project.fdb");
  std::string token = Token();
  // These objects are the ones the cases below call. Sending both steps in one request also
  // produces the "steps=create,create" entry looked for in the log at the end.
  ASSERT_EQ(Steps(token, R"({"create": "LedgerHub.KelCostServer", "as": "srv"})" "\n"
                         R"({"create": "LedgerHub.KelProj", "as": "proj"})")->status, 200);

  // Each case gives the request body, the expected HTTP status and a piece of text that the error
  // of the last reply line must contain.
  struct Case {
    std::string what, body;
    int status;
    std::string error;
  };
  // The text starts with the root, so a plain prefix comparison would accept it. With a root of
  // /tmp/x it reads /tmp/x/inner/../../etc/passwd, which resolves to /tmp/etc/passwd, outside the
  // root. The path operator keeps the dots as written.
  const std::string outside_by_dots = (root / "inner" / ".." / ".." / "etc" / "passwd").string();
  // The cases share one session, so each also shows that the refusals before it left the session
  // usable. They reach file names by position, by argument name (spelled in lower case here),
  // through a project object and through load and save. In the NUL case the raw string holds a
  // JSON escape, so the NUL appears only once the host has parsed the step.
  const std::vector<Case> cases = {
      {"malformed JSON", "{\"call\": ", 400, "parse error"},
      {"unknown step", R"({"fly": 1})", 400, "unknown step"},
      {"regsvr", R"({"regsvr": "/tmp/evil.so"})", 403, "not served remotely"},
      {"unregsvr", R"({"unregsvr": "/tmp/evil.so"})", 403, "not served remotely"},
      {"path through ..", R"({"call": "srv.GetProjProp", "args": [")" + outside_by_dots + R"("]})", 403, "outside the data roots"},
      {"path through a link", R"({"call": "srv.GetProjPropNoUpdate", "args": [")" + (root / "to-etc" / "passwd").string() + R"("]})", 403, "outside the data roots"},
      {"named FileName", R"({"call": "srv.GetCondData", "named": {"sSql": "SELECT 1 FROM RDB$DATABASE", "filename": "/etc/passwd"}})", 403, "outside the data roots"},
      {"project object", R"({"call": "proj.OpenProj", "args": ["/etc/passwd"]})", 403, "outside the data roots"},
      {"relative path", R"({"call": "srv.GetProjProp", "args": ["project.fdb"]})", 403, "not an absolute path"},
      {"NUL in a name", R"({"call": "srv.GetProjProp", "args": [")" + project_.string() + R"(\u0000.txt"]})", 403, "NUL"},
      {"name not a text", R"({"call": "srv.GetProjProp", "args": [5]})", 403, "must be a text"},
      {"load outside", R"({"load": "/etc/hostname", "as": "p"})", 403, "outside the data roots"},
      {"save outside", R"({"call": "srv.QrySysData", "args": ["SYSDICT", "SYSID", null], "as": "d"})" "\n"
                       R"({"save": "d", "file": "/tmp/lh-host-escape.xml", "format": "xml"})", 403, "outside the data roots"},
  };
  for (const auto& c : cases) {
    auto r = Steps(token, c.body);
    ASSERT_TRUE(r) << c.what;
    EXPECT_EQ(r->status, c.status) << c.what << ": " << r->body;
    // The refused step is the last line of the reply: the "save outside" case first runs a query
    // that has to succeed, and only its second step is refused.
    auto lines = JsonLines(r->body);
    ASSERT_FALSE(lines.empty()) << c.what;
    EXPECT_EQ(lines.back()["ok"], false) << c.what;
    EXPECT_NE(lines.back()["error"].get<std::string>().find(c.error), std::string::npos) << c.what << ": " << r->body;
  }
  // A 403 alone would not show whether the file had been written before the refusal.
  EXPECT_FALSE(fs::exists("/tmp/lh-host-escape.xml"));

  // Inside the roots, a link that stays inside is followed.
  auto inside = Steps(token, R"({"call": "srv.GetProjPropNoUpdate", "args": [")" +
                                 (root / "inner" / "link-to-project.fdb").string() + R"("]})");
  ASSERT_EQ(inside->status, 200);
  EXPECT_EQ(JsonLines(inside->body)[0]["ok"], true) << inside->body;

  EXPECT_EQ(Steps(std::string(64, 'a'), R"({"release": "srv"})")->status, 404);
  EXPECT_EQ(End(std::string(64, 'b'))->status, 404);
  auto no_credentials = client_->Post("/v1/sessions", std::string(), "application/json");
  EXPECT_EQ(no_credentials->status, 401);
  EXPECT_EQ(no_credentials->get_header_value("WWW-Authenticate"), "Basic realm=\"ledgerhub\"");
  EXPECT_EQ(OpenSession(HostProcess::kUser, "wrong")->status, 401);
  // An unknown name with the right password gets the same status as a known name with a wrong one,
  // so the status does not tell which users exist.
  EXPECT_EQ(OpenSession("mallory", HostProcess::kPassword)->status, 401);
  EXPECT_EQ(client_->Get("/v1/other")->status, 404);

  // The session still works after all of it, and the log holds no secrets.
  auto good = Steps(token, R"({"call": "srv.QrySysData", "args": ["SYSDICT", "SYSID", null]})");
  EXPECT_EQ(good->status, 200);
  EXPECT_EQ(End(token)->status, 204);
  // The first two checks would also pass on an empty log; the two after them prove that the log
  // does record the user and the names of the steps.
  const std::string log = host_->log();
  EXPECT_EQ(log.find(token), std::string::npos);
  EXPECT_EQ(log.find(HostProcess::kPassword), std::string::npos);
  EXPECT_NE(log.find("user=alice"), std::string::npos);
  EXPECT_NE(log.find("steps=create,create"), std::string::npos);
}

TEST_F(Host, RefusesARequestOverItsSizeLimit) {
  StartHost({{"MaxRequestBytes", "4096"}});
  std::string token = Token();
  // The object name alone has 5000 characters, which puts the body over the limit of 4096 bytes.
  // The small request afterwards uses the same token, so the refusal must not end the session.
  auto r = Steps(token, R"({"create": "LedgerHub.KelCostServer", "as": ")" + std::string(5000, 'x') + "\"}");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 413);
  EXPECT_TRUE(json::parse(r->body).contains("error"));
  EXPECT_EQ(Steps(token, R"({"create": "LedgerHub.KelCostServer", "as": "srv"})")->status, 200);
}

TEST_F(Host, WrongPasswordsWaitLongerEachTime) {
  // Returns the seconds one failed login took. For the four failures below the lower bounds are
  // 0.25, 0.5, 1 and 2 seconds.
  auto timed_wrong_login = [&](int i) {
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(OpenSession(HostProcess::kUser, "guess" + std::to_string(i))->status, 401);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  };
  // Each failure waits at least twice as long as the one before (the hash
  // check adds its own time on top, more on a loaded machine).
  for (int i = 0; i < 4; ++i) EXPECT_GE(timed_wrong_login(i), 0.25 * (1 << i)) << "failure " << i + 1;
  // A good login clears the count: the next failure waits as little as the first.
  EXPECT_EQ(OpenSession()->status, 201);
  // Had the count gone on, this fifth failure would wait at least 4 seconds. The bound lies below
  // the 2 seconds of the fourth failure, yet leaves room for the hash check on top of the first
  // wait of 0.25.
  EXPECT_LT(timed_wrong_login(4), 1.9);
}

// ---- Sessions and what they hold ----

TEST_F(Host, AnEndedSessionReleasesItsObjects) {
  StartHost({{"MaxSessionsPerUser", "2"}, {"IdleTimeout", "2"}});
  // The count includes the test's own attachment, so only differences from this starting value
  // mean anything.
  const std::int64_t before = Attachments();
  std::string first = Token(), second = Token();
  EXPECT_EQ(OpenSession()->status, 429);
  const std::string open_project = R"({"create": "LedgerHub.KelProj", "as": "p"})" "\n"
                                   R"({"call": "p.OpenProj", "args": [")" + project_.string() + "\"]}";
  ASSERT_EQ(Steps(first, open_project)->status, 200);
  ASSERT_EQ(Steps(second, open_project)->status, 200);
  // Each open project holds one attachment, so two sessions give two more than at the start, and
  // ending one must leave exactly one.
  EXPECT_EQ(Attachments(), before + 2);

  EXPECT_EQ(End(first)->status, 204);
  // Counted right after the 204 without any waiting: the objects must be released before the host
  // answers the DELETE.
  EXPECT_EQ(Attachments(), before + 1);
  EXPECT_EQ(Steps(first, R"({"release": "p"})")->status, 404);
  EXPECT_EQ(End(Token())->status, 204);  // the ended one no longer counts

  // An idle session ends by itself, with its objects (looking at it would
  // keep it alive, so the attachments are watched instead).
  for (int i = 0; i < 100 && Attachments() != before; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  // The loop above gives up after about 10 seconds, so a session that never ends shows up as a
  // failure here and not as a hang.
  EXPECT_EQ(Attachments(), before);
  EXPECT_EQ(Steps(second, "")->status, 404);

  // SIGTERM ends the sessions still open, releasing their objects.
  std::string last = Token();
  ASSERT_EQ(Steps(last, open_project)->status, 200);
  EXPECT_EQ(Attachments(), before + 1);
  // Zero means that the daemon exited by itself; one that had to be killed gives -1. Stop returns
  // only after the process has ended, so the attachments can be counted at once, and the log stays
  // readable because it is a file.
  EXPECT_EQ(host_->Stop(), 0);
  EXPECT_EQ(Attachments(), before);
  EXPECT_NE(host_->log().find("ledgerhubd: stopped"), std::string::npos);
}

// ---- Starting, TLS and the client's checks ----

TEST(HostStart, RefusesAnAddressOffThisMachineWithoutTls) {
  // A plain TEST without the fixture, since the fixture expects a host that starts. RunProgram
  // fits because the daemon should exit by itself; one that kept running would be killed at the
  // limit and give -1.
  ServerInstall install;
  fs::create_directories(install / "host");
  // Opening the stream is enough to create the file, so the settings name a users file that exists
  // and the missing TLS settings are left as the reason to refuse.
  std::ofstream(install / "host" / "users") << "";
  std::ofstream(install / "host" / "ledgerhubd.conf")
      << "[Host]\nListen=0.0.0.0:0\nUsers=users\nDataRoots=" << install.folder().string() << "\n";
  Finished f = RunProgram(LEDGERHUBD_BINARY, {"--config", (install / "host" / "ledgerhubd.conf").string()});
  EXPECT_EQ(f.status, 2);
  EXPECT_NE(f.err.find("TlsCertificate and TlsKey are required"), std::string::npos) << f.err;
}

TEST_F(Host, LhcallSpeaksHttpsAndChecksTheHostsCertificate) {
  StartHost({}, true);
  std::ofstream(install_ / "s.jsonl") << R"({"create": "LedgerHub.KelCostServer", "as": "srv"})" "\n"
                                         R"({"call": "srv.QrySysData", "args": ["SYSDICT", "SYSID", null]})" "\n";
  // Must come after StartHost, because the port and the https scheme belong to the new host.
  std::vector<std::string> args = {"--connect", host_->url(), "--user", HostProcess::kUser, "--password-file",
                                   host_->password_file().string()};
  // Adds the extra options before the script, which stays the last argument.
  auto with = [&](std::vector<std::string> more) {
    auto all = args;
    all.insert(all.end(), more.begin(), more.end());
    all.push_back((install_ / "s.jsonl").string());
    return RunProgram(LHCALL_BINARY, all);
  };
  Finished trusted = with({"--ca", host_->certificate().string()});
  EXPECT_EQ(trusted.status, 0) << trusted.err;
  auto lines = JsonLines(trusted.out);
  // One reply line for each step; the second holds the result of the query.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1]["result"]["vt"], "PACKET");

  // Without --ca nothing vouches for the self-signed certificate, so the client gives up before
  // any step runs: the output is empty, and the status is 1 rather than the 2 of a failed step.
  Finished untrusted = with({});
  EXPECT_EQ(untrusted.status, 1);
  EXPECT_TRUE(untrusted.out.empty());

  // The address comes from a block reserved for documentation, where no host is expected to
  // answer. The message checked below therefore has to come from the client's own check of the
  // URL.
  Finished plain = RunProgram(LHCALL_BINARY, {"--connect", "http://192.0.2.1:7311", "--user", "a", "--password-file",
                                              host_->password_file().string(), (install_ / "s.jsonl").string()});
  EXPECT_EQ(plain.status, 1);
  EXPECT_NE(plain.err.find("plain http:// is only for a host on this machine"), std::string::npos) << plain.err;
}

}  // namespace
}  // namespace lh::host::testing
