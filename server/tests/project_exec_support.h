#pragma once
// A project object handed out by the cost server, as a client gets one, with
// its Exec called directly and the SQL it runs read back from the trace.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "platform/com/variant.h"
#include "platform/packet/data_packet.h"
#include "platform/sql/connection.h"
#include "platform/text/encoding.h"
#include "server/tests/fixtures/database_fixtures.h"
#include "server/tests/server_install.h"
#include "server/variant_args.h"

namespace lh::server::testing {

// One traced statement of the project object's connection.
struct Traced {
  std::string sql;
  nlohmann::json params;
};

// The outcome of one Exec call.
struct ExecResult {
  com::HRESULT hr = com::E_FAIL;
  com::Variant value;
  std::string error;  // the error description of a failed call
  bool ok() const { return hr == com::S_OK; }
};

// Gives a project file the snapshot table of the version 55 upgrade, with
// the older snapshots of project_rcj_snapshot.sql.
void AddRcjSnapshots(const std::filesystem::path& project);

// A second connection holding an uncommitted change, so the rows it changed
// stay locked until it commits.
class RowLock {
 public:
  RowLock(const std::filesystem::path& database, const std::string& utf8_sql) {
    fixtures::configure_connection(connection_, database);
    desc_.transaction_id = 77;
    connection_.start_transaction(desc_);
    connection_.execute_direct(text::utf8_to_cp936(utf8_sql));
  }
  void commit() { connection_.commit(desc_); }

 private:
  sql::Connection connection_{"conHolder"};
  sql::TransactionDesc desc_;
};

class ProjectExecTest : public ::testing::Test {
 protected:
  void SetUp() override {
    trace_ = install_ / "trace.jsonl";
    ::setenv("LEDGERHUB_TRACE_SQL", trace_.c_str(), 1);
    project_ = install_.MakeProjectDatabase("工程.fdb");
    AddRcjSnapshots(project_);
    srv_ = install_.NewCostServer();
    proj_ = Open(project_);
  }
  void TearDown() override {
    if (proj_) proj_->Release();
    srv_->Release();
    ::unsetenv("LEDGERHUB_TRACE_SQL");
  }

  IKelProj* Open(const std::filesystem::path& file) {
    IKelProj* proj = nullptr;
    com::Bstr name(text::utf8_to_utf16(file.string()));
    EXPECT_EQ(srv_->GetProjInft(name.get(), &proj), com::S_OK) << LastErrorDescription();
    return proj;
  }

  // Calls Exec; the statements it ran are in Ran() afterwards.
  ExecResult Exec(std::int32_t tag, const com::VARIANT& param, IKelProj* on = nullptr) {
    mark_ = TraceSize();
    ExecResult r;
    r.hr = (on ? on : proj_)->Exec(tag, param, &r.value);
    if (!r.ok()) r.error = LastErrorDescription();
    return r;
  }

  std::uintmax_t TraceSize() const {
    std::error_code ec;
    auto size = std::filesystem::file_size(trace_, ec);
    return ec ? 0 : size;
  }
  // The project object's statements since the last Exec began.
  std::vector<Traced> Ran() const {
    std::ifstream in(trace_);
    in.seekg(static_cast<std::streamoff>(mark_));
    std::vector<Traced> out;
    std::string line;
    while (std::getline(in, line)) {
      auto j = nlohmann::json::parse(line);
      if (j["conn"] == "conProj") out.push_back({j["sql"], j["params"]});
    }
    return out;
  }
  std::vector<std::string> RanSql() const {
    std::vector<std::string> out;
    for (const auto& t : Ran()) out.push_back(t.sql);
    return out;
  }
  // Waits until the trace shows the statement (it is then about to run).
  bool WaitForStatement(const std::string& sql) const {
    for (int i = 0; i < 1000; ++i) {
      for (const auto& t : Ran())
        if (t.sql == sql) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  std::int64_t Count(const std::string& sql) const { return ScalarOf(project_, sql); }

  // Runs Exec on a thread while a second connection holds a lock that the
  // statement `blocked` meets; once that statement waits, the holder commits
  // its change, which the waiting statement then conflicts with.
  ExecResult ExecAgainstLock(std::int32_t tag, const com::Variant& param, const std::string& lock_sql,
                             const std::string& blocked) {
    RowLock lock(project_, lock_sql);
    ExecResult r;
    std::thread call([&] { r = Exec(tag, param); });
    bool reached = WaitForStatement(blocked);
    // Long enough for the statement to be waiting on the locked row.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    lock.commit();
    call.join();
    EXPECT_TRUE(reached) << blocked;
    return r;
  }

  ServerInstall install_;
  std::filesystem::path trace_, project_;
  IKelCostServer* srv_ = nullptr;
  IKelProj* proj_ = nullptr;
  std::uintmax_t mark_ = 0;
};

// A packet's column as UTF-8 texts, NULL as "null".
std::vector<std::string> Column(const packet::DataPacket& p, const std::string& field);
// A variant array's elements.
std::vector<com::Variant> Elements(const com::VARIANT& v);

}  // namespace lh::server::testing
