// GetCondData and the project-file convention, and the choice of the system
// database from the client's settings file, through the real library.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <functional>
#include <fstream>

#include "platform/packet/packet_file.h"
#include "platform/text/encoding.h"
#include "server/tests/fixtures/database_fixtures.h"
#include "server/tests/server_install.h"

namespace lh::server::testing {
namespace {

using com::Variant;
namespace fs = std::filesystem;

// Gives each test its own installation and server object. The server is released in TearDown,
// before the installation it works in is destroyed as a member.
class ProjectFileCalls : public ::testing::Test {
 protected:
  void SetUp() override { srv_ = install_.NewCostServer(); }
  void TearDown() override { srv_->Release(); }

  // Takes a UTF-8 path and turns it into the UTF-16 string the interface expects. Both strings
  // live until the call has returned.
  com::HRESULT CondData(const fs::path& file, std::u16string_view sql, Variant& ret) {
    com::Bstr name(text::utf8_to_utf16(file.string()));
    com::Bstr query(sql);
    return srv_->GetCondData(name.get(), query.get(), &ret);
  }

  ServerInstall install_;
  IKelCostServer* srv_ = nullptr;
};

TEST_F(ProjectFileCalls, GetCondDataRunsTheClientsQueryOnTheNamedFile) {
  auto project = install_.MakeProjectDatabase("项目一.fdb");
  Variant ret;
  // ORDER BY fixes which row comes first, and the two ASSERTs below make sure that a second field
  // and a first row exist before they are read.
  ASSERT_EQ(CondData(project, u"SELECT ID, NAME, QUANTITY FROM LIST_V ORDER BY ID", ret), com::S_OK)
      << LastErrorDescription();
  auto packet = DecodePacket(ret);
  ASSERT_EQ(packet.fields.size(), 3u);
  ASSERT_FALSE(packet.rows.empty());
  EXPECT_EQ(text::cp936_to_utf8(packet.rows[0].values[1].as_text()).empty(), false);

  // The same result variant is used again, so the call has to replace the packet of the previous
  // query.
  ASSERT_EQ(CondData(project, u"SELECT * FROM LIST_V WHERE 1=0", ret), com::S_OK);
  auto empty = DecodePacket(ret);
  EXPECT_TRUE(empty.rows.empty()) << "no rows, but the metadata";
  EXPECT_EQ(empty.fields.size(), 7u);
}

TEST_F(ProjectFileCalls, FailuresFollowTheConvention) {
  auto first = install_.MakeProjectDatabase("a.fdb");
  auto second = install_.MakeProjectDatabase("b.fdb");
  // Shared by all the calls below, so each failure meets whatever the call before it left there.
  Variant ret;

  // A file that does not exist has its own message, without the prefix that the other failures in
  // this test carry.
  EXPECT_EQ(CondData(install_ / "missing.fdb", u"SELECT * FROM LIST_V", ret), com::E_UNEXPECTED);
  EXPECT_EQ(LastErrorDescription(), "没有找到数据库文件！");
  EXPECT_EQ(ret.vt, com::VT_BOOL) << "Return keeps the boolean false";
  EXPECT_EQ(ret.boolVal, com::VARIANT_FALSE);

  EXPECT_EQ(CondData(first, u"SELECT * FROM NO_SUCH_TABLE", ret), com::E_UNEXPECTED);
  std::string message = LastErrorDescription();
  // rfind with position 0 can match only at the start, so this tests for a prefix; the engine's
  // own text, with the table name, has to follow it.
  EXPECT_EQ(message.rfind("打开文件失败:", 0), 0u) << message;
  EXPECT_NE(message.find("NO_SUCH_TABLE"), std::string::npos) << message;

  EXPECT_EQ(CondData(first, u"UPDATE LIST_V SET QUANTITY = 0", ret), com::E_UNEXPECTED)
      << "a statement without a result set";
  EXPECT_EQ(LastErrorDescription().rfind("打开文件失败:", 0), 0u);

  // Both files are counted, the one the UPDATE named and the one it did not. Every QUANTITY would
  // be 0 had it run, so a count of 0 rows shows that it changed nothing.
  ASSERT_EQ(CondData(second, u"SELECT COUNT(*) FROM LIST_V WHERE QUANTITY = 0", ret), com::S_OK)
      << LastErrorDescription();
  EXPECT_EQ(DecodePacket(ret).rows[0].values[0].as_integer(), 0) << "the failed UPDATE ran nowhere";

  ASSERT_EQ(CondData(first, u"SELECT COUNT(*) FROM LIST_V WHERE QUANTITY = 0", ret), com::S_OK)
      << LastErrorDescription();
  EXPECT_EQ(DecodePacket(ret).rows[0].values[0].as_integer(), 0);

  // The file exists, so it passes the search for the file and fails only when it is opened as a
  // database, which gives the prefixed message.
  std::ofstream(install_ / "not-a-database.fdb") << "plain text";
  EXPECT_EQ(CondData(install_ / "not-a-database.fdb", u"SELECT 1 FROM RDB$DATABASE", ret), com::E_UNEXPECTED);
  EXPECT_EQ(LastErrorDescription().rfind("打开文件失败:", 0), 0u);
}

// A name with a NUL inside would be cut there by every file call and reach
// another file: each method that takes a path refuses it, touching nothing.
TEST_F(ProjectFileCalls, ANameWithANulCharacterIsRefusedWhereverAPathComesIn) {
  auto project = install_.MakeProjectDatabase("示例项目.fdb");
  // What SetProjProp and SetProjPwd would change.
  auto properties = [&] {
    // Folds both columns into one number that is easy to compare. COALESCE is needed because a
    // NULL in a concatenation makes the whole result NULL, which would hide a change in the other
    // column.
    return ScalarOf(project, "SELECT HASH(COALESCE(PWD, '-') || COALESCE(CAST(LASTEDTTIME AS VARCHAR(30)), '-')) "
                             "FROM PROJPROP");
  };
  const std::int64_t before = properties();
  std::u16string cut = text::utf8_to_utf16(project.string());
  // Added as a single character, since a literal with the NUL inside would end there. The part
  // before it is the path of a real project, so a call that cut the name would succeed and be
  // noticed.
  cut += u'\0';
  cut += u".txt";
  com::Bstr name(cut), sql(u"SELECT * FROM LIST_V"), pwd(u"secret");
  IKelProj* own = nullptr;
  // OpenProj is a method of the project object, so a valid one is opened first under the full
  // name.
  ASSERT_EQ(srv_->GetProjInft(com::Bstr(text::utf8_to_utf16(project.string())).get(), &own), com::S_OK);
  struct Case {
    const char* method;
    // The methods differ in arguments and result type; wrapping each in a function without
    // arguments lets one loop check them all.
    std::function<com::HRESULT()> call;
  } cases[] = {
      {"GetCondData", [&] { Variant r; return srv_->GetCondData(name.get(), sql.get(), &r); }},
      {"GetProjProp", [&] { Variant r; return srv_->GetProjProp(name.get(), &r); }},
      {"GetProjPropNoUpdate", [&] { Variant r; return srv_->GetProjPropNoUpdate(name.get(), &r); }},
      {"SetProjProp", [&] { Variant r; return srv_->SetProjProp(name.get(), Array({Text(u"x")}), &r); }},
      {"SetProjPwd", [&] { com::VARIANT_BOOL r = 0; return srv_->SetProjPwd(name.get(), pwd.get(), &r); }},
      {"GeProjLock", [&] { com::VARIANT_BOOL r = 0; return srv_->GeProjLock(name.get(), &r); }},
      {"GetProjInft", [&] {
         IKelProj* p = nullptr;
         com::HRESULT hr = srv_->GetProjInft(name.get(), &p);
         // Should a call hand out an object in spite of the name, it is released here so that the
         // failed test does not also leak it.
         if (p) p->Release();
         return hr;
       }},
      {"OpenProj", [&] { return own->OpenProj(name.get()); }},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.call(), com::E_UNEXPECTED) << c.method;
    EXPECT_NE(LastErrorDescription().find("空字符"), std::string::npos) << c.method << ": " << LastErrorDescription();
  }
  own->Release();
  EXPECT_EQ(properties(), before) << "the file before the NUL is untouched";
}

// The client's settings file lies beside the host program, so the host is a
// copy of lhcall in the installation folder.
std::vector<std::string> RunLhcall(const ServerInstall& install, const std::string& script) {
  fs::path host = install / "lhcall";
  // Copied on the first call for an installation and used again afterwards.
  if (!fs::exists(host)) fs::copy_file(LHCALL_BINARY, host);
  // The unnamed stream closes at the end of the statement, so the script is completely written
  // before the host starts to read it.
  std::ofstream(install / "script.jsonl") << script;
  std::string command = host.string() + " --registry " + (install / "classes.reg").string() + " " +
                        (install / "script.jsonl").string();
  std::vector<std::string> lines;
  FILE* out = ::popen(command.c_str(), "r");
  // Holds 64 KiB; a longer output line would arrive as several entries. Each entry keeps its line
  // break.
  char line[1 << 16];
  while (std::fgets(line, sizeof line, out)) lines.emplace_back(line);
  ::pclose(out);
  return lines;
}

// The flag counts when it reads as a number other than 0: 1 and 2 do, 0 and the word true do not.
// Section and key are found in any letter case and with blanks around the equals sign, but a key
// in another section has no effect.
TEST(SystemDatabaseChoice, FollowsTheClientsEditionFlag) {
  struct Case {
    const char* ini;
    bool ygz;
  } cases[] = {
      {"[FDBVer]\nisYgz=1\n", true},   {"[fdbver]\nISYGZ = 2\n", true}, {"[FDBVer]\nisYgz=true\n", false},
      {"[FDBVer]\nisYgz=0\n", false},  {"[Other]\nisYgz=1\n", false},   {nullptr, false},
  };
  for (const auto& c : cases) {
    // A fresh installation for each case keeps the settings file of one from reaching the next,
    // above all the case that has none.
    ServerInstall install;
    // Only this database is made, so the query works just when the flag selects it. In the other
    // cases it has to fail, and the message shows which file was wanted instead.
    install.MakeSystemDatabase("KELCOSTSYSTEMYGZ.FDB");
    if (c.ini) std::ofstream(install / "KelCostClient.ini") << c.ini;
    auto lines = RunLhcall(install,
                           "{\"create\": \"LedgerHub.KelCostServer\", \"as\": \"srv\"}\n"
                           "{\"call\": \"srv.QrySysData\", \"args\": [\"SYSDICT\", null, null]}\n");
    // The host answers each script line with one output line, so the second belongs to the query.
    ASSERT_EQ(lines.size(), 2u);
    bool ok = lines[1].find("\"ok\":true") != std::string::npos;
    EXPECT_EQ(ok, c.ygz) << (c.ini ? c.ini : "no settings file") << lines[1];
    if (!c.ygz) {
      EXPECT_NE(lines[1].find("KELCOSTSYSTEM.FDB"), std::string::npos) << lines[1];
    }
  }
}

}  // namespace
}  // namespace lh::server::testing
