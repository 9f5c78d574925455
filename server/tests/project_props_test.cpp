// GetProjProp, GetProjPropNoUpdate and SetProjProp of the cost server
// through the real library, on project files the tests create.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "platform/com/error_info.h"
#include "server/tests/packed_project.h"
#include "server/tests/project_props_support.h"
#include "server/tests/server_install.h"

namespace lh::server::testing {
namespace {

using com::Variant;
namespace fs = std::filesystem;

constexpr const char* kEmptyTextDigest = "d41d8cd98f00b204e9800998ecf8427e";

// The columns of PROJPROP as the fixture's row holds them.
constexpr const char* kReadBack =
    "SELECT FILENO, PNAME, PTYPE, CREATENAME, FZNAME, BZNAME, FHNAME, CREATEDATE, LASTEDTTIME, PWD, DBVER, GCLJD "
    "FROM PROJPROP";

// The time of day defaults to midnight, so Date(2025, 3, 4) is the value a query shows as
// 2025-03-04T00:00:00.
com::DATE Date(int y, int mo, int d, int h = 0, int mi = 0, int s = 0) {
  return com::DateFromParts({y, mo, d, h, mi, s, 0});
}

// Each test gets an installation and a cost server of its own. The helpers return the raw HRESULT
// and leave the error text to LastErrorDescription, so a test can expect success or failure
// through the same call.
class ProjectProps : public ::testing::Test {
 protected:
  void SetUp() override { srv_ = install_.NewCostServer(); }
  // Runs before install_ is destroyed, so the server object is released while its installation
  // still exists.
  void TearDown() override { srv_->Release(); }

  // The temporary Bstr lives until the end of the full expression, so the pointer from get() stays
  // valid for the whole call. GetNoUpdate and Set rely on the same rule.
  com::HRESULT Get(const fs::path& file, Variant& ret) { return srv_->GetProjProp(Name(file).get(), &ret); }
  com::HRESULT GetNoUpdate(const fs::path& file, Variant& ret) {
    return srv_->GetProjPropNoUpdate(Name(file).get(), &ret);
  }
  // The return value is checked before the HRESULT goes back to the caller, so it has to be empty
  // after a failed call as well as after a successful one.
  com::HRESULT Set(const fs::path& file, const Variant& props) {
    Variant ret;
    com::HRESULT hr = srv_->SetProjProp(Name(file).get(), props, &ret);
    EXPECT_EQ(ret.vt, com::VT_EMPTY) << "SetProjProp returns nothing";
    return hr;
  }

  ServerInstall install_;
  IKelCostServer* srv_ = nullptr;
};

// Thirteen properties for a file the client writes back.
Variant WrittenProperties(Variant ptype = Variant::Int(3), Variant gcljd = Variant::Int(7)) {
  // Indices follow the get packet. Index 9 is the password text, which must not reach the file,
  // and index 10 goes to GCLJD although a get packet holds DBVER there. The two parameters let a
  // test spoil PTYPE (index 2) or GCLJD (index 10) and keep the rest valid.
  return Array({Text(u"GL-2025-009"), Text(u"沪昆高速养护工程"), ptype, Text(u"甲"), Text(u"乙"), Text(u"丙"),
                Text(u"丁"), Variant::Date(Date(2025, 2, 3, 4, 5, 6)), Variant::Date(Date(2025, 3, 4)),
                Text(u"not written anywhere"), gcljd, Variant::Byte(0), Variant::Int(0)});
}

TEST_F(ProjectProps, GetMethodsAnswerTheRowWithExactTypes) {
  auto project = install_.MakeProjectDatabase();
  // Fourteen types serve both methods: GetProjProp stops after index 12, and only
  // GetProjPropNoUpdate has index 13.
  const std::vector<com::VARTYPE> types = {com::VT_BSTR, com::VT_BSTR, com::VT_I4,   com::VT_BSTR, com::VT_BSTR,
                                           com::VT_BSTR, com::VT_BSTR, com::VT_DATE, com::VT_DATE, com::VT_BSTR,
                                           com::VT_I4,   com::VT_UI1,  com::VT_I4,   com::VT_I4};
  for (bool no_update : {false, true}) {
    SCOPED_TRACE(no_update ? "GetProjPropNoUpdate" : "GetProjProp");
    Variant ret;
    ASSERT_EQ(no_update ? GetNoUpdate(project, ret) : Get(project, ret), com::S_OK) << LastErrorDescription();
    auto items = Items(ret);
    // Fatal on purpose, because the checks below index into items without testing the size again.
    ASSERT_EQ(items.size(), no_update ? 14u : 13u);
    for (std::size_t i = 0; i < items.size(); ++i) EXPECT_EQ(items[i].vt, types[i]) << "index " << i;
    EXPECT_EQ(Utf8(items[0]), "GL-2024-001");
    EXPECT_EQ(Utf8(items[1]), "京港高速公路改扩建工程");
    EXPECT_EQ(items[2].lVal, 1);
    // Joining the four names checks their order too: two swapped columns would give a different
    // text.
    EXPECT_EQ(Utf8(items[3]) + Utf8(items[4]) + Utf8(items[5]) + Utf8(items[6]), "张三李四王五赵六");
    // A DATE counts days, with the time as a fraction (10:20:30 is 37230/86400 of a day), so the
    // comparison allows for rounding in the last digits.
    EXPECT_DOUBLE_EQ(items[7].date, Date(2024, 1, 31, 10, 20, 30));
    EXPECT_DOUBLE_EQ(items[8].date, Date(2024, 3, 1, 8));
    EXPECT_EQ(Utf8(items[9]), kEmptyTextDigest) << "no password reads as the digest of the empty text";
    EXPECT_EQ(items[10].lVal, 12);
    EXPECT_EQ(items[11].bVal, 0);
    EXPECT_EQ(items[12].lVal, 0) << "outside the database folder nothing is upgraded";
    if (no_update) {
      EXPECT_EQ(items[13].lVal, 0) << "no script beside the library";
    }
  }

  // Second half: a stored password digest must come back as it is, and nulls in a number, a date
  // and a text column must come back as 0, 0.0 and an empty BSTR of the usual types.
  fixtures::run_script_on(project, "UPDATE PROJPROP SET PWD = 'e10adc3949ba59abbe56e057f20f883e', PTYPE = NULL, "
                                 "CREATEDATE = NULL, FZNAME = NULL;");
  Variant ret;
  ASSERT_EQ(Get(project, ret), com::S_OK) << LastErrorDescription();
  auto items = Items(ret);
  EXPECT_EQ(Utf8(items[9]), "e10adc3949ba59abbe56e057f20f883e");
  EXPECT_EQ(items[2].vt, com::VT_I4) << "a null keeps its element's type";
  EXPECT_EQ(items[2].lVal, 0);
  EXPECT_EQ(items[7].vt, com::VT_DATE);
  EXPECT_EQ(items[7].date, 0.0);
  EXPECT_EQ(Utf8(items[4]), "");
}

TEST_F(ProjectProps, OlderFilesNameTheProjectName) {
  auto project = install_ / "old.fdb";
  fixtures::create_database(project, {"domains.sql"});
  // This PROJPROP has NAME in place of PNAME and lacks GCLJD, so the get methods must take index 1
  // from NAME, while SetProjProp has two columns it cannot write.
  fixtures::run_script_on(project,
                        "CREATE TABLE PROJPROP (FILENO CODE, NAME LNAME, PTYPE CINT, CREATENAME VARCHAR(50), "
                        "FZNAME VARCHAR(50), BZNAME VARCHAR(50), FHNAME VARCHAR(50), CREATEDATE TIMESTAMP, "
                        "LASTEDTTIME TIMESTAMP, PWD VARCHAR(32), DBVER CINT);\n"
                        "INSERT INTO PROJPROP VALUES ('OLD-1', '老项目', 2, '', '', '', '', NULL, NULL, NULL, 3);\n");
  for (bool no_update : {false, true}) {
    Variant ret;
    ASSERT_EQ(no_update ? GetNoUpdate(project, ret) : Get(project, ret), com::S_OK) << LastErrorDescription();
    auto items = Items(ret);
    EXPECT_EQ(Utf8(items[1]), "老项目");
    EXPECT_EQ(Utf8(items[9]), kEmptyTextDigest) << "a null password counts as none";
  }
  EXPECT_EQ(Set(project, WrittenProperties()), com::E_UNEXPECTED) << "no PNAME and no GCLJD to write";
  // rfind with start position 0 can match only at the beginning, so a result of 0 means "starts
  // with". The other tests use the same idiom.
  EXPECT_EQ(LastErrorDescription().rfind("打开文件失败:", 0), 0u) << LastErrorDescription();
  // FILENO does exist in this table, so a write that got part of the way before failing would show
  // here as GL-2025-009.
  EXPECT_EQ(QueryRow(project, "SELECT FILENO FROM PROJPROP"), std::vector<std::string>{"OLD-1"});
}

TEST_F(ProjectProps, FailuresLeaveReturnEmpty) {
  auto empty = fixtures::create_empty_project_database(install_ / "empty.fdb");
  auto no_table = install_ / "no-table.fdb";
  fixtures::create_database(no_table, {"domains.sql"});
  // Every file is tried with both get methods. A missing file has a message of its own, while the
  // other two share the prefix for a file that could not be opened, with or without a database
  // message after it.
  struct Case {
    fs::path file;
    std::string message;  // the whole message, or its start when prefix_only
    bool prefix_only;
  } cases[] = {
      {install_ / "missing.fdb", "没有找到数据库文件！", false},
      {empty, "打开文件失败:", false},  // an empty table: nothing after the colon
      {no_table, "打开文件失败:", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file.filename().string());
    for (bool no_update : {false, true}) {
      // Starts as a number so that VT_EMPTY afterwards proves the failing call cleared the
      // caller's variant and did not merely leave it alone.
      Variant ret = Variant::Int(99);
      EXPECT_EQ(no_update ? GetNoUpdate(c.file, ret) : Get(c.file, ret), com::E_UNEXPECTED);
      std::string message = LastErrorDescription();
      if (c.prefix_only) {
        EXPECT_EQ(message.rfind(c.message, 0), 0u) << message;
        EXPECT_GT(message.size(), c.message.size()) << "the database's message follows";
      } else {
        EXPECT_EQ(message, c.message);
      }
      EXPECT_EQ(ret.vt, com::VT_EMPTY);
    }
  }
  EXPECT_EQ(Set(install_ / "missing.fdb", WrittenProperties()), com::E_UNEXPECTED);
  EXPECT_EQ(LastErrorDescription(), "没有找到数据库文件！");
}

TEST_F(ProjectProps, SetWritesTenColumnsAndLeavesThePassword) {
  auto project = install_.MakeProjectDatabase();
  // Gives PWD a known value first. Of the twelve columns read back, PWD and DBVER must keep
  // theirs, and the other ten take the new values.
  fixtures::run_script_on(project, "UPDATE PROJPROP SET PWD = 'e10adc3949ba59abbe56e057f20f883e';");
  ASSERT_EQ(Set(project, WrittenProperties()), com::S_OK) << LastErrorDescription();
  EXPECT_EQ(QueryRow(project, kReadBack),
            (std::vector<std::string>{"GL-2025-009", "沪昆高速养护工程", "3", "甲", "乙", "丙", "丁",
                                      "2025-02-03T04:05:06", "2025-03-04T00:00:00",
                                      "e10adc3949ba59abbe56e057f20f883e", "12", "7"}));

  // The get packet sent back unchanged writes its DBVer (index 10) into GCLJD.
  Variant got;
  ASSERT_EQ(Get(project, got), com::S_OK);
  // GCLJD holds 7 from the first write, so the 12 read below can only have come from index 10 of
  // the packet.
  ASSERT_EQ(Set(project, got), com::S_OK) << LastErrorDescription();
  EXPECT_EQ(QueryRow(project, "SELECT DBVER, GCLJD, PWD FROM PROJPROP"),
            (std::vector<std::string>{"12", "12", "e10adc3949ba59abbe56e057f20f883e"}));

  auto empty = fixtures::create_empty_project_database(install_ / "empty.fdb");
  ASSERT_EQ(Set(empty, WrittenProperties()), com::S_OK) << LastErrorDescription();
  // The aggregates put the row count and the row's values into one result row: with a single row,
  // MIN is that row's own value.
  EXPECT_EQ(QueryRow(empty, "SELECT COUNT(*), MIN(FILENO), MIN(GCLJD) FROM PROJPROP"),
            (std::vector<std::string>{"1", "GL-2025-009", "7"}))
      << "an empty table gets one row";
}

TEST_F(ProjectProps, SetRefusesValuesThatDoNotConvert) {
  auto project = install_.MakeProjectDatabase();
  // Taken once for all cases, since each of them must leave the row exactly as it was.
  const auto before = QueryRow(project, kReadBack);
  // Each case has one defect. The short array ends at index 9, one element before the GCLJD value,
  // and the emoji is valid UTF-16 that cannot be stored in the database's code page.
  struct Case {
    const char* what;
    Variant props;
  } cases[] = {
      {"text for PTYPE", WrittenProperties(Text(u"三"))},
      {"text for GCLJD", WrittenProperties(Variant::Int(3), Text(u"x"))},
      {"no element 10", Array({Text(u"A"), Text(u"B"), Variant::Int(1), Text(u""), Text(u""), Text(u""), Text(u""),
                               Variant::Date(1.0), Variant::Date(1.0), Text(u"")})},
      {"not an array", Text(u"GL-2025-009")},
      {"a character code page 936 lacks", Array({Text(u"😀"), Text(u""), Variant::Int(1), Text(u""), Text(u""),
                                                 Text(u""), Text(u""), Variant::Date(1.0), Variant::Date(1.0),
                                                 Text(u""), Variant::Int(0)})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Set(project, c.props), com::E_UNEXPECTED);
    EXPECT_EQ(LastErrorDescription().rfind("打开文件失败:", 0), 0u) << LastErrorDescription();
    EXPECT_EQ(QueryRow(project, kReadBack), before) << "nothing written";
  }
}

TEST_F(ProjectProps, OnlySetUnpacksAPackedFile) {
  auto project = install_.MakeProjectDatabase();
  Pack(project);
  // Keeps the packed bytes so that an unpacking done by a get method would show as a difference,
  // even though that method reports failure.
  const std::string packed = ReadAll(project);
  for (bool no_update : {false, true}) {
    Variant ret;
    EXPECT_EQ(no_update ? GetNoUpdate(project, ret) : Get(project, ret), com::E_UNEXPECTED);
    std::string message = LastErrorDescription();
    EXPECT_EQ(message.rfind("打开文件失败:", 0), 0u) << message;
    EXPECT_GT(message.size(), std::string("打开文件失败:").size()) << "the driver's message follows";
  }
  EXPECT_EQ(ReadAll(project), packed) << "the get methods leave the packed file alone";

  ASSERT_EQ(Set(project, WrittenProperties()), com::S_OK) << LastErrorDescription();
  Variant ret;
  // The same call failed on this path above. It works now because SetProjProp left the file on
  // disk unpacked.
  ASSERT_EQ(Get(project, ret), com::S_OK) << LastErrorDescription();
  EXPECT_EQ(Utf8(Items(ret)[0]), "GL-2025-009");

  // A packed file whose content does not inflate: the unpacker's own error,
  // and the file stays as it was.
  auto damaged = install_ / "damaged.fdb";
  std::string bad = lh::testing::PackedFile(lh::testing::SizeField(100) + std::string(40, 'x'));
  // The temporary stream closes at the end of the statement, so all bytes are on disk before
  // SetProjProp opens the file.
  std::ofstream(damaged, std::ios::binary) << bad;
  EXPECT_EQ(Set(damaged, WrittenProperties()), com::E_UNEXPECTED);
  // npos means the message does not start with the prefix, so the error came through without the
  // wrapping that database failures get.
  EXPECT_EQ(LastErrorDescription().rfind("打开文件失败:", 0), std::string::npos)
      << "not wrapped: " << LastErrorDescription();
  EXPECT_EQ(ReadAll(damaged), bad);
}

}  // namespace
}  // namespace lh::server::testing
