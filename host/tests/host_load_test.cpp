// ledgerhubd under load and at its limits: many clients at once, clients that
// vanish mid-request, a crowd past MaxConnections, many short sessions, and
// two hosts sharing one Firebird server.
#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "host/tests/host_process.h"
#include "server/tests/server_install.h"
#include "testsupport/loopback_ports.h"

namespace lh::host::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using server::testing::ServerInstall;

#ifdef LH_SANITIZED
// Switches off the memory comparison at the end of the short-sessions test.
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

// A client of one host: its own connection and session.
class Client {
 public:
  explicit Client(const HostProcess& host) : http_(host.url()) {
    http_.set_read_timeout(120, 0);
    http_.set_keep_alive(true);  // as lhcall --connect keeps its connection
    http_.set_tcp_nodelay(true);
    // Every client logs in as the same user, so all their sessions count against one
    // MaxSessionsPerUser.
    httplib::Headers auth = {httplib::make_basic_authentication_header(HostProcess::kUser, HostProcess::kPassword)};
    auto r = http_.Post("/v1/sessions", auth, std::string(), "application/json");
    if (!r || r->status != 201) throw std::runtime_error("no session");
    token_ = json::parse(r->body)["token"];
  }
  // Ends the session at once, so it gives back its place under the user's limit without waiting
  // for the idle timeout.
  ~Client() { http_.Delete("/v1/sessions/" + token_); }

  // The replies of the steps; throws unless the host answered 200.
  std::vector<json> Run(const std::string& steps) {
    // A failed step changes the status of the whole answer, so a caller that gets replies back
    // knows that no step stopped the batch.
    auto r = http_.Post("/v1/sessions/" + token_ + "/steps", steps, "application/x-ndjson");
    if (!r || r->status != 200) throw std::runtime_error("steps refused: " + (r ? r->body : httplib::to_string(r.error())));
    std::vector<json> out;
    std::istringstream in(r->body);
    for (std::string line; std::getline(in, line);)
      if (!line.empty()) out.push_back(json::parse(line));
    return out;
  }

 private:
  httplib::Client http_;
  std::string token_;
};

std::string Query(const std::string& code) {
  return json{{"call", "srv.QrySysData"},
              {"args", {"DE_LISTDEDJ", {"CODE", "SYSID"}, "WHERE SYSID=1 AND CODE='" + code + "'"}},
              {"as", "row"}}
      .dump();
}

// IVALUE of the only row of a DE_LISTDEDJ packet reply.
double PriceOf(const json& reply) {
  // Rows are arrays in the order of the fields, so the position of IVALUE among the fields is also
  // its position in the row. An empty result throws through at(0).
  const json& fields = reply.at("result").at("fields");
  for (std::size_t i = 0; i < fields.size(); ++i)
    if (fields[i]["name"] == "IVALUE") return reply["result"]["rows"].at(0).at(i).get<double>();
  throw std::runtime_error("no IVALUE");
}

// Adds one price row per code, IVALUE 0.
void AddRows(Client& c, int count) {
  // The query with WHERE 1=0 returns the columns without rows, the edit inserts codes L0, L1 and
  // so on into that packet, and the upload writes them to the database. All three steps travel in
  // one request.
  std::string inserts;
  for (int i = 0; i < count; ++i)
    inserts += std::string(inserts.empty() ? "" : ",") + R"({"insert": {"CODE": "L)" + std::to_string(i) +
               R"(", "NAME": "负载", "UNIT": "t", "IVALUE": 0.0, "ITYPE": 2, "ISKEY": 0, "SORTID": 1, "SYSID": 1}})";
  auto replies = c.Run(R"({"call": "srv.QrySysData", "args": ["DE_LISTDEDJ", ["CODE", "SYSID"], "WHERE 1=0"], "as": "empty"})"
                       "\n" R"({"edit": "empty", "ops": [)" + inserts + R"(], "as": "added"})" "\n"
                       R"({"call": "srv.UplSysData", "args": ["DE_LISTDEDJ", {"var": "added"}]})");
  // The upload reports success as a NULL result; anything else stops the test with the reply's
  // text.
  if (replies.back()["result"] != json{{"vt", "NULL"}}) throw std::runtime_error("rows not added: " + replies.back().dump());
}

// Adds one to the row's price; false when the host answered any failure.
bool Increment(Client& c, const std::string& code) {
  // Reads the price in one request and writes price + 1 in a second, so an update lost in between
  // shows up as a total that is too low. The edit works on the packet that Query stored as "row"
  // in the session.
  auto queried = c.Run(Query(code));
  double price = PriceOf(queried.at(0));
  auto uploaded = c.Run(R"({"edit": "row", "ops": [{"modify": {"where": {"CODE": ")" + code +
                        R"(", "SYSID": 1}, "set": {"IVALUE": )" + std::to_string(price + 1) + R"(}}}], "as": "d"})" "\n"
                        R"({"call": "srv.UplSysData", "args": ["DE_LISTDEDJ", {"var": "d"}]})");
  return uploaded.at(0)["ok"] == true && uploaded.at(1)["result"] == json{{"vt", "NULL"}};
}

// Connects and sends the start of a request, then goes: a client killed mid-request.
void VanishMidRequest(int port, const std::string& start) {
  const int fd = testsupport::connect_loopback(port);
  if (fd < 0) return;
  // MSG_NOSIGNAL keeps a connection the host has already closed from raising SIGPIPE in the test;
  // the result does not matter, as the client is meant to vanish.
  [[maybe_unused]] auto sent = ::send(fd, start.data(), start.size(), MSG_NOSIGNAL);
  ::close(fd);
}

class HostUnderLoad : public ::testing::Test {
 protected:
  // Starts a host with default settings on a free port. A test that needs other settings replaces
  // it, and the new host is started before the old one goes, so each gets a path of its own.
  void SetUp() override {
    install_.MakeFullSystemDatabase();
    host_ = std::make_unique<HostProcess>(HostOptions{install_ / "host", install_.folder(), "127.0.0.1:0", false, {}});
  }
  // Declared before host_ so that it is destroyed after it: the host process still uses the
  // installation.
  ServerInstall install_;
  std::unique_ptr<HostProcess> host_;
};

TEST_F(HostUnderLoad, FiftyClientsAtOnceLoseNoUpdateWhileOthersVanishMidRequest) {
  constexpr int kClients = 50;
  // Fifty sessions of one user would not fit the default limit of 16.
  host_ = std::make_unique<HostProcess>(
      HostOptions{install_ / "crowd", install_.folder(), "127.0.0.1:0", false, {{"MaxSessionsPerUser", "60"}}});
  const char* seconds_setting = std::getenv("LH_HOST_LOAD_SECONDS");
  const auto duration = std::chrono::seconds(seconds_setting ? std::atoi(seconds_setting) : 30);
  {
    // The scope ends the setup session before the crowd arrives.
    Client setup(*host_);
    setup.Run(R"({"create": "LedgerHub.KelCostServer", "as": "srv"})");
    AddRows(setup, kClients);
  }
  std::atomic<int> failures{0};
  // Each thread changes only its own element and the vector is never resized, so no lock is
  // needed; the counts are read after the joins.
  std::vector<int> done(kClients, 0);
  std::atomic<bool> running{true};
  const auto until = std::chrono::steady_clock::now() + duration;
  std::vector<std::thread> clients;
  for (int i = 0; i < kClients; ++i)
    clients.emplace_back([&, i] {
      try {
        Client c(*host_);
        c.Run(R"({"create": "LedgerHub.KelCostServer", "as": "srv"})");
        while (std::chrono::steady_clock::now() < until) {
          // Each client works on its own row, so the number of its successful increments has to
          // equal the final price.
          if (Increment(c, "L" + std::to_string(i)))
            ++done[i];
          else
            ++failures;
        }
      } catch (const std::exception& e) {
        // An exception must not leave the thread, as that would terminate the whole test program;
        // it is recorded as a failure instead.
        ADD_FAILURE() << "client " << i << ": " << e.what();
        ++failures;
      }
    });
  std::thread vandal([&] {
    int n = 0;
    while (running) {
      // Alternates between two cuts: odd rounds announce a body of 900 bytes and send 9 of them,
      // even rounds stop inside the request line. The 64 letters fit the token pattern but belong
      // to no session.
      VanishMidRequest(host_->port(), ++n % 2 ? "POST /v1/sessions/" + std::string(64, 'c') +
                                                    "/steps HTTP/1.1\r\nContent-Length: 900\r\n\r\n{\"create\""
                                              : "POST /v1/sess");
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  });
  // The vandal keeps going until the last client is done, so the whole measured time is disturbed.
  for (auto& t : clients) t.join();
  running = false;
  vandal.join();

  EXPECT_EQ(failures, 0);
  Client check(*host_);
  check.Run(R"({"create": "LedgerHub.KelCostServer", "as": "srv"})");
  int total = 0;
  for (int i = 0; i < kClients; ++i) {
    // The rows started at 0, so a price below the count is a lost update and a higher one is an
    // increment that was applied but not reported as done.
    EXPECT_EQ(PriceOf(check.Run(Query("L" + std::to_string(i))).at(0)), done[i]) << "client " << i;
    total += done[i];
  }
  // Guards against an empty pass: with no increments at all, the comparisons above would hold as 0
  // == 0.
  EXPECT_GT(total, kClients);
  EXPECT_TRUE(host_->running());
}

TEST_F(HostUnderLoad, AConnectionPastTheLimitIsAnswered503) {
  host_ = std::make_unique<HostProcess>(HostOptions{install_ / "host2", install_.folder(), "127.0.0.1:0", false,
                                                    {{"MaxConnections", "2"}, {"RequestTimeout", "3"}}});
  // Two connections that send nothing hold both serving threads.
  std::vector<int> idle;
  for (int i = 0; i < 2; ++i) {
    const int fd = testsupport::connect_loopback(host_->port());
    ASSERT_GE(fd, 0);
    idle.push_back(fd);
  }
  // Gives the host time to accept both connections; it is far shorter than the 3 second request
  // timeout, so they are still held when the third arrives.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  httplib::Client http(host_->url());
  // Sent without credentials: a 503 in place of a 401 shows that the limit is applied before the
  // login is looked at.
  auto refused = http.Post("/v1/sessions", std::string(), "application/json");
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 503);
  EXPECT_TRUE(json::parse(refused->body).contains("error"));
  for (int fd : idle) ::close(fd);
  // Once they are gone, the host serves again.
  int status = 0;
  // The host may notice the closed sockets a little later, so this tries for up to 50 times 100
  // ms, each time on a new connection. A 401 proves that the request reached the login handler.
  for (int i = 0; i < 50 && status != 401; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    httplib::Client again(host_->url());
    auto r = again.Post("/v1/sessions", std::string(), "application/json");
    status = r ? r->status : 0;
  }
  EXPECT_EQ(status, 401);
}

TEST_F(HostUnderLoad, TenThousandShortSessionsLeaveTheResidentMemoryFlat) {
  // One connection, as a script that opens session after session keeps it;
  // every tenth session also creates and releases an object.
  httplib::Client http(host_->url());
  http.set_keep_alive(true);
  http.set_tcp_nodelay(true);
  httplib::Headers auth = {httplib::make_basic_authentication_header(HostProcess::kUser, HostProcess::kPassword)};
  long warm = 0;
  for (int i = 1; i <= 10000; ++i) {
    auto opened = http.Post("/v1/sessions", auth, std::string(), "application/json");
    ASSERT_TRUE(opened && opened->status == 201) << "session " << i;
    const std::string session = "/v1/sessions/" + json::parse(opened->body)["token"].get<std::string>();
    // One object in ten sessions makes 1,000 over the run, 900 of them after the baseline is
    // taken.
    if (i % 10 == 0) {
      auto ran = http.Post(session + "/steps", R"({"create": "LedgerHub.KelCostServer", "as": "srv"})" "\n"
                                               R"({"release": "srv"})", "application/x-ndjson");
      ASSERT_TRUE(ran && ran->status == 200) << "session " << i;
    }
    // Without this the user's limit on open sessions would be reached and logins refused with 429.
    auto ended = http.Delete(session);
    ASSERT_TRUE(ended && ended->status == 204) << "session " << i;
    // The baseline is taken after 1,000 sessions so that caches and pools filled at the start do
    // not count as growth.
    if (i == 1000) warm = host_->resident_kib();
  }
  const long after = host_->resident_kib();
  ASSERT_GT(warm, 0);
  // The sanitizers' quarantine keeps freed memory on purpose.
  if (!kSanitized) {
    // 8 MiB over the remaining 9,000 sessions allows less than 1 KiB each, so a small leak per
    // session is enough to fail.
    EXPECT_LT(after - warm, 8 * 1024) << "resident KiB after 1,000 sessions " << warm << ", after 10,000 " << after;
  }
  EXPECT_TRUE(host_->running());
}

// Several hosts can serve one Firebird server: what a client of one commits,
// a client of the other reads.
TEST(TwoHosts, ShareOneFirebirdServer) {
  // Two host processes have to open the same database at once, so the test runs only when the
  // server is configured.
  if (!std::getenv("LEDGERHUB_DB_SERVER")) GTEST_SKIP() << "runs against the tests' Firebird server";
  ServerInstall install;
  install.MakeFullSystemDatabase();
  HostProcess first(HostOptions{install / "first", install.folder(), "127.0.0.1:0", false, {}});
  HostProcess second(HostOptions{install / "second", install.folder(), "127.0.0.1:0", false, {}});
  Client a(first), b(second);
  a.Run(R"({"create": "LedgerHub.KelCostServer", "as": "srv"})");
  b.Run(R"({"create": "LedgerHub.KelCostServer", "as": "srv"})");
  AddRows(a, 1);
  EXPECT_EQ(PriceOf(b.Run(Query("L0")).at(0)), 0.0);
  // The hosts take turns: the second one writes 1 and the first reads it, then the first writes 2
  // and the second reads it, then the roles change back for 3. Each write also builds on the value
  // the other host committed.
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(Increment(i % 2 ? a : b, "L0"));
    EXPECT_EQ(PriceOf((i % 2 ? b : a).Run(Query("L0")).at(0)), i + 1.0);
  }
}

}  // namespace
}  // namespace lh::host::testing
