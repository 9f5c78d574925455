// IKelCostServer.Exec through the real library, called through IDispatch as
// a dispatch client calls it: each tag's statement checked against the SQL
// trace, its result against the rows of the full system database.
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "platform/com/guid.h"
#include "platform/text/encoding.h"
#include "server/tests/fixtures/database_fixtures.h"
#include "server/tests/server_install.h"
#include "server/module/type_library.h"

namespace lh::server::testing {
namespace {

using com::Variant;
using nlohmann::json;
using packet::DataPacket;
using Strings = std::vector<std::string>;

// The code starts as a failure, so a result that Invoke never filled in cannot pass for a success.
struct ExecResult {
  com::HRESULT hr = com::E_FAIL;
  Variant value;
  std::string error;  // the exception's description, UTF-8
};

// One traced statement: its text and its parameters.
struct Statement {
  // An expected statement written with {} for its parameters arrives here as a JSON null. It is
  // turned into an empty object so that it equals a traced statement whose params are an empty
  // object; a traced null is evened out the same way.
  Statement(std::string text, json bound = json::object())
      : sql(std::move(text)), params(bound.is_null() ? json::object() : std::move(bound)) {}
  std::string sql;
  json params;
  bool operator==(const Statement&) const = default;
};
// GoogleTest finds this function by its name and uses it to show both statement lists when a
// comparison fails.
void PrintTo(const Statement& s, std::ostream* os) { *os << s.sql << " " << s.params.dump(); }

Variant Int(std::int32_t v) { return Variant::Int(v); }
// The literals in the tests are UTF-8, while a BSTR holds UTF-16, hence the conversion.
Variant Txt(std::string_view utf8) { return Variant::Text(text::utf8_to_utf16(utf8)); }
Variant Bool(bool v) { return Variant::Bool(v); }

// A column of a packet as UTF-8 texts (numbers in decimal, NULL as "<null>").
Strings Column(const DataPacket& p, std::string_view name) {
  int i = p.field_index(name);
  // A misspelt or missing column ends the test with an exception instead of giving an empty list,
  // which could be mistaken for a packet without rows.
  if (i < 0) throw std::runtime_error("no field " + std::string(name));
  Strings out;
  for (const auto& row : p.rows) {
    const auto& v = row.values[i];
    // NULL gets a text of its own so that it stays distinct from an empty text in the expected
    // lists.
    if (v.is_null()) out.push_back("<null>");
    else if (v.kind() == packet::ValueKind::text) out.push_back(text::cp936_to_utf8(v.as_text()));
    else {
      std::ostringstream s;
      // The stream's default format drops trailing zeros and keeps six significant digits: 0.000
      // becomes "0" and 106.28 stays "106.28".
      s << v.to_double();
      out.push_back(s.str());
    }
  }
  return out;
}

// The elements of a variant array, by index from its low bound.
std::vector<Variant> Elements(const com::VARIANT& v) {
  std::vector<Variant> out;
  // A value that is no array yields an empty list, so callers have to check the size before they
  // index into it.
  if (!(v.vt & com::VT_ARRAY)) return out;
  // These starting bounds describe an empty range: unless both are read from the array, the loop
  // has nothing to visit.
  std::int32_t lo = 0, hi = -1;
  com::SafeArrayGetLBound(v.parray, 1, &lo);
  com::SafeArrayGetUBound(v.parray, 1, &hi);
  for (std::int32_t i = lo; i <= hi; ++i) {
    // A fresh variant is used for each element because the previous one has been moved into the
    // list.
    Variant e;
    com::SafeArrayGetElement(v.parray, &i, &e);
    out.push_back(std::move(e));
  }
  return out;
}

// Reads the string member without looking at the type, so the caller must already know that the
// value is a BSTR.
std::string Utf8(const com::VARIANT& v) { return text::utf16_to_utf8(com::BstrView(v.bstrVal)); }

// A Return as its values with their types: {"BSTR 人工", "I4 2", "R8 1.05"};
// a value array gives one entry per element.
Strings Typed(const com::VARIANT& v) {
  // Each element goes through the same function and contributes its single entry. An array nested
  // inside an element would be cut to its first entry, and an empty one would throw; the expected
  // results here are flat.
  if (v.vt == (com::VT_ARRAY | com::VT_VARIANT)) {
    Strings out;
    for (const auto& e : Elements(v)) out.push_back(Typed(e).at(0));
    return out;
  }
  std::ostringstream s;
  switch (v.vt) {
    case com::VT_EMPTY: s << "EMPTY"; break;
    case com::VT_BSTR: s << "BSTR " << Utf8(v); break;
    case com::VT_I4: s << "I4 " << v.lVal; break;
    case com::VT_R8: s << "R8 " << v.dblVal; break;
    // A type that no test expects is shown by its number, so the comparison fails with the actual
    // type in the message.
    default: s << "vt " << v.vt;
  }
  return {s.str()};
}

// Each test gets its own installation folder, database copy and server object, so tests may delete
// rows or add tables without touching one another. Calls go in through Exec and its wrappers; what
// they did is then read back from two independent sides, the SQL trace (TakeStatements) and the
// database file itself (Count).
class CostServerExec : public ::testing::Test {
 protected:
  void SetUp() override {
    // The trace variable and the database file are both in place before the server object is
    // created, so the object never meets a half-prepared installation.
    trace_ = install_ / "trace.jsonl";
    ::setenv("LEDGERHUB_TRACE_SQL", trace_.c_str(), 1);
    system_db_ = install_ / "KELCOSTSYSTEM.FDB";
    std::filesystem::copy_file(template_->path() / "system.fdb", system_db_);
    IKelCostServer* srv = install_.NewCostServer();
    ASSERT_EQ(srv->QueryInterface(com::IID_IDispatch, reinterpret_cast<void**>(&disp_)), com::S_OK);
    // disp_ holds a reference of its own from QueryInterface, so giving up the first one leaves
    // the object alive until TearDown.
    srv->Release();
    std::u16string name = u"Exec";
    com::OLECHAR* names[] = {name.data()};
    // The dispatch id is looked up by name, as a late-bound client does, so the tests depend on
    // the name "Exec" and not on a number.
    ASSERT_EQ(disp_->GetIDsOfNames(com::IID_NULL, names, 1, 0, &exec_id_), com::S_OK);
  }
  void TearDown() override {
    // TearDown also runs when an ASSERT has ended SetUp early, and then disp_ may still be null.
    if (disp_) disp_->Release();
    ::unsetenv("LEDGERHUB_TRACE_SQL");
  }
  // The full system database is made once and copied for each test.
  static void SetUpTestSuite() {
    // Held by a pointer so that the folder is created when the suite starts and deleted when it
    // ends, rather than during the program's static initialization and destruction.
    template_ = new fixtures::TempFolder("lh-exec-template");
    fixtures::create_full_system_database(template_->path() / "system.fdb");
  }
  static void TearDownTestSuite() {
    delete template_;
    template_ = nullptr;
  }
  static fixtures::TempFolder* template_;

  // Exec(Tag, Param) through IDispatch::Invoke.
  ExecResult Exec(std::int32_t tag, const Variant& param) {
    // For Exec(104, p) rgvarg[0] is p and rgvarg[1] is 104. The array has to outlive Invoke, since
    // params only points to it.
    Variant args[2] = {param, Variant::Int(tag)};  // last argument first
    com::DISPPARAMS params;
    params.rgvarg = args;
    params.cArgs = 2;
    com::EXCEPINFO info;
    ExecResult r;
    // A failure inside Exec comes back as DISP_E_EXCEPTION with its text in info, not as the
    // method's own HRESULT. A test that needs that HRESULT has to call the interface directly.
    r.hr = disp_->Invoke(exec_id_, com::IID_NULL, 0, com::DISPATCH_METHOD, &params, &r.value, &info, nullptr);
    // The description is copied out first, because the next call frees the strings in info.
    if (info.bstrDescription) r.error = text::utf16_to_utf8(com::BstrView(info.bstrDescription));
    com::ClearExcepInfo(info);
    return r;
  }
  // A call that must succeed.
  Variant Ok(std::int32_t tag, const Variant& param) {
    ExecResult r = Exec(tag, param);
    // This check does not stop the test: after a failed call the value is returned as it is, and
    // the checks that follow may fail as well.
    EXPECT_EQ(r.hr, com::S_OK) << "tag " << tag << ": " << r.error;
    return std::move(r.value);
  }
  DataPacket OkPacket(std::int32_t tag, const Variant& param) {
    Variant v = Ok(tag, param);
    // An empty result becomes a packet with neither fields nor rows. A check for no rows therefore
    // passes on it, while Column throws for want of the field, so tests that must tell the two
    // apart also look at the fields.
    return v.vt == com::VT_EMPTY ? DataPacket{} : DecodePacket(v);
  }
  // Element 0 and 1 of a packet pair (an element left empty decodes to
  // nullopt).
  std::pair<DataPacket, std::optional<DataPacket>> OkPair(std::int32_t tag, const Variant& param) {
    Variant v = Ok(tag, param);
    EXPECT_EQ(v.vt, com::VT_ARRAY | com::VT_VARIANT);
    auto items = Elements(v);
    // The size is checked before the elements are used; a wrong size is recorded as a failure and
    // answered with an empty packet and no second one.
    if (items.size() != 2) {
      ADD_FAILURE() << "a packet pair has two elements";
      return {};
    }
    std::optional<DataPacket> second;
    if (items[1].vt != com::VT_EMPTY) second = DecodePacket(items[1]);
    // Element 0 is decoded without a test for empty: a successful paged call is expected to fill
    // it even when no sub-item matches.
    return {DecodePacket(items[0]), second};
  }

  // The statements run on conSys since the last call of this function.
  std::vector<Statement> TakeStatements() {
    std::vector<Statement> out;
    std::ifstream in(trace_);
    std::string line;
    while (std::getline(in, line)) {
      json j = json::parse(line);
      // Statements of other connections are left out, so an expected list speaks of the system
      // database's connection alone.
      if (j["conn"] == "conSys") out.push_back({j["sql"], j["params"]});
    }
    in.close();
    // Opening the file with trunc empties it, which is what makes the next call return only newer
    // statements. The reading stream is closed before that.
    std::ofstream(trace_, std::ios::trunc);
    return out;
  }

  // Reads the database file through the fixtures' helper instead of Exec, so the result does not
  // depend on the code under test.
  std::int64_t Count(const std::string& sql) { return ScalarOf(system_db_, sql); }

  // A tag with the Param it gets and the statements it must run, in order.
  struct StatementCase {
    std::int32_t tag;
    Variant param;
    std::vector<Statement> statements;
  };
  void ExpectStatements(const std::vector<StatementCase>& cases) {
    for (const auto& c : cases) {
      // Drops whatever earlier calls have traced, so that the comparison below covers this case
      // alone.
      TakeStatements();
      ExecResult r = Exec(c.tag, c.param);
      EXPECT_EQ(r.hr, com::S_OK) << "tag " << c.tag << ": " << r.error;
      // The whole lists are compared: an extra statement, a missing one, a different order or one
      // blank too many fails the case.
      EXPECT_EQ(TakeStatements(), c.statements) << "tag " << c.tag;
    }
  }

  ServerInstall install_;
  std::filesystem::path trace_, system_db_;
  com::IDispatch* disp_ = nullptr;
  com::DISPID exec_id_ = 0;
};

fixtures::TempFolder* CostServerExec::template_ = nullptr;

TEST_F(CostServerExec, TagsOutsideTheTableRunNothingAndReturnEmpty) {
  TakeStatements();
  // The list holds neighbours of served tags, such as 998 and 1000 around 999, and 65636, which is
  // 65536 + 100 and would act as tag 100 if the tag were cut to 16 bits. The Param is a valid
  // select, so a tag wrongly taken for 999 would run it and show up in the trace.
  for (std::int32_t tag : {0, 101, 121, 126, 998, 1000, 1110, 1005, -1, 65636}) {
    ExecResult r = Exec(tag, Txt("SELECT * FROM SYSDICT"));
    EXPECT_EQ(r.hr, com::S_OK) << tag;
    EXPECT_EQ(r.value.vt, com::VT_EMPTY) << tag;
  }
  EXPECT_TRUE(TakeStatements().empty());
}

TEST_F(CostServerExec, ParamsOfTheWrongShapeFailBeforeAnyStatementNamingTagAndElement) {
  // Element numbers and character positions in the messages count from 0. Tag 104 reads elements 0
  // and 6, so an array of four lacks Param[6]; in "ab ✓" the character that cannot be converted
  // stands at position 3.
  struct Case {
    std::int32_t tag;
    Variant param;
    std::string message;
  } cases[] = {
      {104, Array({Txt("5-1"), Int(0), Int(0), Int(0)}), "Exec 标记 104：参数 Param[6] 缺失"},
      {108, Array({Int(5)}), "Exec 标记 108：参数 Param[1] 缺失"},
      {100, Int(1), "Exec 标记 100：参数 Param（类型为 3 的值）不是数组"},
      {105, Array({Int(4), Txt("40-101")}), "Exec 标记 105：参数 Param[1]（文本 \"40-101\"）不能转换为整数"},
      {122, Array({Int(9)}), "Exec 标记 122：参数 Param（数组）不能转换为整数"},
      {125, Txt("一"), "Exec 标记 125：参数 Param（文本 \"一\"）不能转换为整数"},
      {125, Txt("1.5"), "Exec 标记 125：参数 Param（文本 \"1.5\"）不能转换为整数"},
      {112, Txt("maybe"), "Exec 标记 112：参数 Param（文本 \"maybe\"）不能转换为布尔值"},
      {107, Array({Int(3), Int(1), Txt("ab"), Int(0), Int(20)}), "Exec 标记 107：参数 Param[5] 缺失"},
      {1111, Array({Int(3), Int(1), Txt("ab"), Txt("x"), Int(20), Bool(false)}),
       "Exec 标记 1111：参数 Param[3]（文本 \"x\"）不能转换为整数"},
      {118, Array({Txt(""), Txt(""), Txt(""), Txt(""), Txt(""), Int(2)}), "Exec 标记 118：参数 Param[6] 缺失"},
      // A page is cut by counts that cannot be negative.
      {107, Array({Int(3), Int(1), Txt("ab"), Int(-1), Int(20), Bool(true)}),
       "Exec 标记 107：参数 Param[3]（-1）不能为负数"},
      {1111, Array({Int(3), Int(1), Txt("ab"), Int(0), Txt("-20"), Bool(false)}),
       "Exec 标记 1111：参数 Param[4]（-20）不能为负数"},
      // Texts the databases' code page cannot hold.
      {116, Txt("钢筋😀"), "Exec 标记 116：参数 Param 含有代码页 936 无法表示的字符（位置 2）"},
      {107, Array({Int(3), Int(1), Txt("ab ✓"), Int(0), Int(20), Bool(true)}),
       "Exec 标记 107：参数 Param[2] 含有代码页 936 无法表示的字符（位置 3）"},
      {999, Txt("SELECT * FROM DE_LIST WHERE NAME = '🚧'"), "Exec 标记 999：参数 Param 含有代码页 936 无法表示的字符"},
  };
  TakeStatements();
  for (auto& c : cases) {
    ExecResult r = Exec(c.tag, c.param);
    EXPECT_EQ(r.hr, com::DISP_E_EXCEPTION) << c.tag;
    // Only the beginning of the description is compared, so a case may give a shortened message,
    // as the one for tag 999 does by leaving out the position.
    EXPECT_EQ(r.error.rfind(c.message, 0), 0u) << r.error;
    // Conversion has to be complete before the first statement; otherwise a bad later element
    // would leave a call half done.
    EXPECT_TRUE(TakeStatements().empty()) << c.tag << " ran a statement";
  }
}

TEST_F(CostServerExec, DatabaseFailuresPassTheDatabasesMessageOn) {
  ExecResult r = Exec(999, Txt("SELECT NOSUCHCOLUMN FROM DE_LIST"));
  EXPECT_EQ(r.hr, com::DISP_E_EXCEPTION);
  // The column's name can only have come from the database's own message, so finding it shows that
  // the message was passed on.
  EXPECT_NE(r.error.find("NOSUCHCOLUMN"), std::string::npos) << r.error;
  // A code that is no decimal integer meets the integer ordering of the page's wastage rows.
  fixtures::run_script_on(system_db_, "INSERT INTO DE_WASTAGEVALUE VALUES (3001, 'X1', 9, 1.0, 3);");
  // Selector 0 searches the code column, and "3-01" finds one sub-item. The final true asks for
  // its wastage rows, whose statement sorts by the entry code cast to an integer and so fails on
  // 'X1'.
  Variant param = Array({Int(3), Int(0), Txt("3-01"), Int(0), Int(5), Bool(true)});
  r = Exec(107, param);
  EXPECT_EQ(r.hr, com::DISP_E_EXCEPTION);
  EXPECT_NE(r.error.find("conversion"), std::string::npos) << r.error;
  // Through the interface itself the pair made before the first statement
  // comes back with its page filled.
  IKelCostServer* srv = nullptr;
  ASSERT_EQ(disp_->QueryInterface(IID_IKelCostServer, reinterpret_cast<void**>(&srv)), com::S_OK);
  Variant partial;
  // The direct call gives the method's own HRESULT and still hands back the pair, which the
  // dispatch call above could only report as an exception.
  EXPECT_EQ(srv->Exec(107, param, &partial), com::E_UNEXPECTED);
  srv->Release();
  auto items = Elements(partial);
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(Column(DecodePacket(items[0]), "CODE"), (Strings{"3-01"}));
  // The page's statement had succeeded and filled element 0; the wastage statement failed, so
  // element 1 is still as it was created.
  EXPECT_EQ(items[1].vt, com::VT_EMPTY);
  // The object still serves.
  EXPECT_EQ(OkPacket(114, Int(1)).rows.size(), 1u);
}

// ---- Quota item and sub-item lookups ----

TEST_F(CostServerExec, LookupStatementsAreExactAndBindByName) {
  // The text ends in a blank and the condition starts with one, so the filtered form has two
  // blanks before WHERE. The trace is compared character by character, so neither may be tidied
  // away.
  const std::string library_sub_items =
      "SELECT A.*, B.NAME AS ITEMNAME, C.STYPE FROM DE_SUBLIST A  INNER JOIN DE_List B ON A.DEXMID = B.Code and "
      "a.sysid = b.sysid INNER JOIN SYSDICT C ON C.SYSID=B.SYSID ";
  // Tag 111 binds library 1 with "413%" for selector 0 and library 5 with "411%" for selector 1.
  // For another selector both parameters are NULL: the statement still runs, but a comparison with
  // NULL is not true for a row, so it finds none.
  const std::string prefix = "SELECT CODE, NAME FROM DE_SUBLIST WHERE SYSID=:SYSID AND CODE LIKE :CODE";
  // Some cases pin down how a Param is converted. Tag 113 takes a library only from a number,
  // rounding 3.6 to 4, and writes it into the text; with the text "3" or an empty Param it asks
  // for every library. Tag 114 keeps the low 16 bits of its selector: 65539 is 65536 + 3 and gives
  // the group (1,3). Tags 106 and 109 take code and number in opposite orders.
  ExpectStatements({
      {103, Txt("1-1-1"),
       {{"SELECT A.CODE, A.NAME AS SUBNAME, A.UNIT , B.Name FROM DE_SUBLIST A INNER JOIN  DE_LIST B ON B.CODE = "
         "A.DEXMID WHERE B.ISZB=1 AND A.CODE=:CODE",
         {{"CODE", "1-1-1"}}}}},
      // Both elements given as texts: the code is bound as an integer all the same.
      {105, Array({Txt("4"), Txt("40101")}),
       {{"SELECT CONTEXT FROM DE_TIPTEXT A INNER JOIN DE_LIST B ON  A.CODE = B.CODE INNER JOIN DE_SUBLIST C ON DEXMID "
         "= B.CODE and b.sysid = a.sysid  WHERE A.SYSID = :SYSID AND C.CODE = :CODE ",
         {{"SYSID", 4}, {"CODE", 40101}}}}},
      {106, Array({Txt("1-2-1"), Int(1)}),
       {{"SELECT DEXMID FROM DE_SUBLIST WHERE CODE=:CODE AND SYSID=:SYSID", {{"CODE", "1-2-1"}, {"SYSID", 1}}}}},
      {109, Array({Int(65537), Txt("2-1-1")}),
       {{"SELECT * FROM DEFAULTFZDE WHERE DEZMCode=:DEZMCode AND PTYPE=:PTYPE", {{"DEZMCode", "2-1-1"}, {"PTYPE", 1}}}}},
      {110, Array({Int(1), Txt("1-1-2")}),
       {{"SELECT A.PBCode, B.NAME, A.iValue FROM DEPB_SJ A  INNER JOIN DE_SUBLIST B ON A.PBCode=CODE WHERE A.SYSID "
         "=:SYSID AND A.DECode=:DECode",
         {{"SYSID", 1}, {"DECode", "1-1-2"}}}}},
      {111, Int(0), {{prefix, {{"SYSID", 1}, {"CODE", "413%"}}}}},
      {111, Txt("1"), {{prefix, {{"SYSID", 5}, {"CODE", "411%"}}}}},
      {111, Int(7), {{prefix, {{"SYSID", nullptr}, {"CODE", nullptr}}}}},
      {113, Int(3), {{library_sub_items + " WHERE A.SYSID=3", {}}}},
      {113, Variant::Double(3.6), {{library_sub_items + " WHERE A.SYSID=4", {}}}},
      {113, Txt("3"), {{library_sub_items, {}}}},
      {113, Variant(), {{library_sub_items, {}}}},
      {114, Int(65539), {{"SELECT SYSID AS FID, NAME, USERNAME, STYPE FROM SYSDICT WHERE STYPE IN (1,3)", {}}}},
      {115, Int(65537), {{"SELECT A.*, 0 AS Selected FROM REPORTLIST A WHERE A.SYSID=:SYSID", {{"SYSID", 1}}}}},
      {116, Txt("1-2-1"), {{"SELECT NAME, UNIT FROM DE_SUBLIST WHERE CODE=:CODE", {{"CODE", "1-2-1"}}}}},
      {120, Array({Int(1), Txt("1-2-1")}),
       {{"SELECT A.NAME, A.UNIT, B.NAME AS ITEMNAME, A.DEFAULTFLNO  ,A.DE999 FROM DE_SUBLIST A INNER JOIN DE_LIST B  "
         "ON A.DEXMID = B.CODE WHERE A.CODE=:CODE AND A.SYSID=:SYSID",
         {{"CODE", "1-2-1"}, {"SYSID", 1}}}}},
      {123, Array({Txt("2-1-1"), Int(1)}),
       {{"SELECT A.DECODE, A.PARAMNAME, A.STANT1, A.DECODE1,  A.BJ1, B.NAME AS DENAME, A.INCREMENT, A.MINVALUE, "
         "A.MAXVALUE, A.TIPS FROM FZDETZ A INNER JOIN DE_SUBLIST B  ON A.DECODE1 = B.CODE AND A.SYSID = B.SYSID  "
         "WHERE A.DECODE=:DECODE AND A.SYSID =:SYSID",
         {{"DECODE", "2-1-1"}, {"SYSID", 1}}}}},
      {124, Array({Int(1), Txt("1-2-1")}),
       {{"SELECT A.CODE, A.NAME, A.UNIT, B.NAME AS SUBITEMNAME,  A.DEFAULTFLNO, A.SYSID FROM DE_SUBLIST A INNER JOIN  "
         "DE_LIST B ON A.DEXMID = B.CODE WHERE A.CODE=:CODE AND A.SYSID=:SYSID",
         {{"CODE", "1-2-1"}, {"SYSID", 1}}}}},
  });
}

TEST_F(CostServerExec, LookupPacketsHoldWhatTheDatabaseAnswers) {
  // The item joins by code alone: library 1's and library 2's item 101 meet
  // both libraries' sub-item 1-1-1. An unflagged item's sub-item gives nothing.
  EXPECT_EQ(OkPacket(103, Txt("1-1-1")).rows.size(), 4u);
  // This sub-item exists, as tag 105 is asked about it elsewhere, so the empty answer comes from
  // the ISZB=1 condition and not from a missing code.
  EXPECT_TRUE(OkPacket(103, Txt("40201")).rows.empty());
  // DEFAULTFZDE by 16-bit project type: 65537 acts as 1, 65535 as -1.
  EXPECT_EQ(Column(OkPacket(109, Array({Int(65537), Txt("2-1-1")})), "ID"), (Strings{"1"}));
  EXPECT_EQ(Column(OkPacket(109, Array({Int(65535), Txt("2-1-1")})), "ID"), (Strings{"3"}));
  // The linked sub-item's name comes once per library that has its code.
  DataPacket depb = OkPacket(110, Array({Int(1), Txt("1-1-2")}));
  EXPECT_EQ(Column(depb, "PBCODE"), (Strings{"1-1-1", "1-1-1"}));
  auto names = Column(depb, "NAME");
  // The statement has no ORDER BY, so the names are sorted here before they are compared.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (Strings{"2.0m3以内挖掘机挖装土方", "人工挖运普通土第一个20m"}));
  // Fixed libraries and prefixes; another selector finds nothing.
  auto codes = Column(OkPacket(111, Int(0)), "CODE");
  std::sort(codes.begin(), codes.end());
  EXPECT_EQ(codes, (Strings{"4131", "4132"}));
  EXPECT_EQ(Column(OkPacket(111, Int(1)), "NAME"), (Strings{"履带式推土机"}));
  // This is the case with two NULL parameters: an empty packet and a successful call, not an
  // error.
  EXPECT_TRUE(OkPacket(111, Int(2)).rows.empty());
  // A number picks the library; a text holding digits picks none.
  DataPacket library3 = OkPacket(113, Int(3));
  EXPECT_EQ(library3.rows.size(), 48u);
  // The count alone would not notice rows of a wrong library, so each row's library is checked
  // too.
  for (const auto& sysid : Column(library3, "SYSID")) EXPECT_EQ(sysid, "3");
  EXPECT_EQ(Column(library3, "ITEMNAME")[0], "土方工程");
  EXPECT_EQ(Column(library3, "STYPE")[0], "3");
  // The expected number comes from the same join counted directly in the file, so it stays right
  // when the fixture gains sub-items.
  EXPECT_EQ(static_cast<std::int64_t>(OkPacket(113, Txt("3")).rows.size()),
            Count("SELECT COUNT(*) FROM DE_SUBLIST A JOIN DE_LIST B ON B.CODE = A.DEXMID AND B.SYSID = A.SYSID"));
  // Reports of library 1 (65537 acts as 1), each with Selected 0.
  DataPacket reports = OkPacket(115, Int(65537));
  EXPECT_EQ(Column(reports, "REPORTNAME"), (Strings{"建设项目总预算表", "人工、材料、机械台班单价汇总表"}));
  EXPECT_EQ(Column(reports, "SELECTED"), (Strings{"0", "0"}));
  // FZDETZ rows whose second sub-item the library lacks are dropped.
  DataPacket fzdetz = OkPacket(123, Array({Txt("2-1-1"), Int(1)}));
  EXPECT_EQ(Column(fzdetz, "PARAMNAME"), (Strings{"厚度(cm)"}));
  EXPECT_EQ(Column(fzdetz, "DENAME"), (Strings{"人工挖运硬土第一个20m"}));
}

// Selectors that have no group of their own, here 0, 2, -3 and 11, fall back to one common list.
// Library 2 appears in none of the lists although it has sub-items. 65539 acts as 3, its low 16
// bits.
TEST_F(CostServerExec, LibrariesByKindFollowTheSelectorsGroups) {
  struct Case {
    std::int32_t selector;
    Strings libraries;
  } cases[] = {
      {1, {"1"}},        {3, {"1", "3"}},  {4, {"1", "4"}}, {5, {"1", "5"}},      {6, {"6"}},
      {7, {"6", "7"}},   {8, {"7", "8"}},  {9, {"8", "9"}}, {10, {"1", "4", "5"}}, {65539, {"1", "3"}},
      {0, {"1", "3", "4", "5", "6", "7", "8", "9"}},       {2, {"1", "3", "4", "5", "6", "7", "8", "9"}},
      {-3, {"1", "3", "4", "5", "6", "7", "8", "9"}},      {11, {"1", "3", "4", "5", "6", "7", "8", "9"}},
  };
  for (const auto& c : cases) {
    DataPacket p = OkPacket(114, Int(c.selector));
    auto fids = Column(p, "FID");
    // The rows come in no fixed order. They are sorted by value because as texts a two-digit
    // library such as "10" would precede "9".
    std::sort(fids.begin(), fids.end(), [](const auto& a, const auto& b) { return std::stoi(a) < std::stoi(b); });
    EXPECT_EQ(fids, c.libraries) << "selector " << c.selector;
  }
}

TEST_F(CostServerExec, SingleValueLookupsHaveTheirVariantTypes) {
  // The expected texts carry the variant type because clients can see the difference. A lookup
  // that finds nothing answers in three ways: tags 116 and 119 give empty strings, 106 and 125
  // give a zero, and 105, 120 and 124 give an empty value. The price of one entry is a text from
  // tag 119 ("BSTR 106.28") but a double from tag 125 ("R8 106.28").
  struct Case {
    std::int32_t tag;
    Variant param;
    Strings values;
  } cases[] = {
      {105, Array({Int(4), Int(40101)}), {"BSTR 养护定额按年计算。"}},
      {105, Array({Int(4), Int(40201)}), {"EMPTY"}},  // the item has no tip
      {106, Array({Txt("1-2-1"), Int(1)}), {"I4 102"}},
      {106, Array({Txt("1-2-1"), Int(2)}), {"I4 0"}},  // a code the library lacks gives 0, not empty
      {116, Txt("1-2-1"), {"BSTR 机械打眼开炸软石", "BSTR 1000m3"}},
      {116, Txt("no-such-code"), {"BSTR ", "BSTR "}},
      {120, Array({Int(1), Txt("1-2-1")}),
       {"BSTR 机械打眼开炸软石", "BSTR 1000m3", "BSTR 机械打眼开炸石方", "I4 2", "R8 1.05"}},
      {120, Array({Int(2), Txt("1-2-1")}), {"EMPTY"}},
      {124, Array({Int(1), Txt("1-2-1")}),
       {"BSTR 1-2-1", "BSTR 1-2-1", "BSTR 机械打眼开炸软石", "BSTR 1000m3", "BSTR 机械打眼开炸石方", "I4 2", "I4 1"}},
      {124, Array({Int(5), Txt("1-2-1")}), {"EMPTY"}},
      {119, Array({Bool(true), Txt("2062")}), {"BSTR 型钢", "BSTR t", "BSTR 12.5"}},
      {119, Array({Bool(false), Txt("1")}), {"BSTR 人工", "BSTR 工日", "BSTR 106.28"}},
      {119, Array({Bool(true), Txt("1")}), {"BSTR 人工", "BSTR 工日", "BSTR 120"}},
      {119, Array({Bool(false), Txt("no-such-entry")}), {"BSTR ", "BSTR ", "BSTR "}},
      {125, Int(1), {"R8 106.28"}},
      {125, Int(8), {"R8 0"}},  // no entry 1 reads as 0
  };
  for (const auto& c : cases) EXPECT_EQ(Typed(Ok(c.tag, c.param)), c.values) << "tag " << c.tag;
}

// ---- Priced entries and wastage rows ----

const std::string kSubItemWastage =
    "SELECT a.decode, a.rcjcode, a.iwastagevalue,  B.Name, B.iValue, B.Unit , B.ITYPE, B.ISKEY  FROM DE_WASTAGEVALUE A "
    "INNER JOIN DE_LISTDEDJ B  ON A.RCJCODE = B.CODE AND A.SYSID = B.SYSID WHERE A.SYSID = :SYSID AND a.decode =  "
    "(select dezmid from de_sublist where code = :Code and SYSID=:SYSID1)  AND a.rcjcode <> ";
// The trailing blank is part of the expected text. Each further condition of tag 118 starts with a
// line break, so it follows that blank directly.
const std::string kPricedEntries = "SELECT * FROM DE_LISTDEDJ WHERE SYSID=:SYSID AND ITYPE =:ITYPE ";

// Builds the Param of tag 118: elements 0 and 1 are the lowest and highest code, 2 to 4 are
// fragments the name must contain, 5 is the entry type and 6 the library. An empty text adds no
// condition.
Variant PricedEntryParam(const char* low, const char* high, const char* n1, const char* n2, const char* n3,
                         std::int32_t type, std::int32_t sysid) {
  return Array({Txt(low), Txt(high), Txt(n1), Txt(n2), Txt(n3), Int(type), Int(sysid)});
}

TEST_F(CostServerExec, EntryAndWastageStatementsAreExact) {
  // Put in places that the tag must ignore. It converts to no number, so code that began to read
  // such an element as one would fail the case.
  Variant unread = Txt("not read");
  // The parameter names follow the element's place, not a running count: with the first name
  // empty, the other two are still NAME2 and NAME3. Tags 104 and 108 bind the library twice, as
  // SYSID and SYSID1, because the statement uses it in the outer query and in the subselect. Tag
  // 112 accepts the integer 0 as false, and tag 119 binds the integer code 1 as the text "1".
  ExpectStatements({
      {100, Array({Int(1), Int(101)}),
       {{"select a.decode, a.rcjcode, a.sortID, a.sysid, a.iwastagevalue, c.name,  c.ivalue, c.unit, c.itype, c.iskey "
         "  from de_wastagevalue a  inner join de_sublist b on a.decode = b.dezmid and a.sysid = b.sysid and dexmid = "
         "101 and a.sysid = 1  left join DE_Listdedj c on a.rcjcode = c.code and a.sysid = c.sysid order by a.decode,"
         "  a.rcjcode",
         {}}}},
      {102, unread,
       {{"select cast(B.CODE as varchar(100)) AS DECODE,  cast(a.rcjcode as integer) as rcjcode, a.iwastagevalue, "
         "c.name,  c.ivalue, c.unit, c.itype, c.iskey   from de_wastagevalue a  inner join de_sublist b on a.decode = "
         "b.dezmid  inner join de_list e on e.code = b.DEXMID and e.ISZB = 1 left join DE_Listdedj c on a.rcjcode = "
         "c.code order by a.decode,  cast(a.rcjcode as integer)",
         {}}}},
      {104, Array({Txt("5-1"), unread, unread, unread, unread, unread, Int(5)}),
       {{kSubItemWastage + "'999' ORDER BY A.RCJCODE", {{"SYSID", 5}, {"Code", "5-1"}, {"SYSID1", 5}}}}},
      {108, Array({Int(-2), Txt("5-1")}),
       {{kSubItemWastage + "'1999' ORDER BY A.RCJCODE", {{"SYSID", -2}, {"Code", "5-1"}, {"SYSID1", -2}}}}},
      {112, Bool(true),
       {{"SELECT CODE,NAME,UNIT,IVALUE,0.000 as YSPRICE FROM DE_LISTDEDJ WHERE SYSID = 5 AND ((CAST(CODE as INTEGER) "
         ">=2011 and CAST(CODE as INTEGER) <=2062)  OR (CAST(CODE AS INTEGER) >=2095 and CAST(CODE AS INTEGER) "
         "<=2096)) ORDER BY SORTID ",
         {}}}},
      {112, Int(0),
       {{"SELECT CODE,NAME,UNIT,IVALUE,0.000 as YSPRICE FROM DE_LISTDEDJ WHERE SYSID = 1 AND ((CAST(CODE as INTEGER) "
         ">=11 and CAST(CODE as INTEGER) <=62)  OR (CAST(CODE AS INTEGER) >=95 and CAST(CODE AS INTEGER) <=96)) "
         "ORDER BY SORTID ",
         {}}}},
      {117, Int(65538), {{"SELECT CODE FROM DE_LISTDEDJ WHERE itype = :Itype and sysid = 1", {{"Itype", 2}}}}},
      {118, PricedEntryParam("", "", "", "", "", 2, 6), {{kPricedEntries, {{"SYSID", 6}, {"ITYPE", 2}}}}},
      // Each condition goes on a line of its own; earlier values survive.
      {118, PricedEntryParam("2", "3", "", "", "", 2, 6),
       {{kPricedEntries + "\r\n AND CODE >=:CODE1\r\n AND CODE <=:CODE2",
         {{"SYSID", 6}, {"ITYPE", 2}, {"CODE1", "2"}, {"CODE2", "3"}}}}},
      {118, PricedEntryParam("", "", "", "HRB", "钢'筋", 2, 6),
       {{kPricedEntries + "\r\n AND NAME LIKE :NAME2\r\n AND NAME LIKE :NAME3",
         {{"SYSID", 6}, {"ITYPE", 2}, {"NAME2", "%HRB%"}, {"NAME3", "%钢'筋%"}}}}},
      {119, Array({Bool(true), Txt("2062")}),
       {{"SELECT * FROM DE_LISTDEDJ WHERE SYSID=5 AND CODE=:CODE", {{"CODE", "2062"}}}}},
      {119, Array({Bool(false), Int(1)}), {{"SELECT * FROM DE_LISTDEDJ WHERE SYSID=1 AND CODE=:CODE", {{"CODE", "1"}}}}},
      {125, Int(1),
       {{"SELECT IVALUE FROM DE_LISTDEDJ WHERE SYSID=:SYSID AND CODE=:CODE", {{"SYSID", 1}, {"CODE", "1"}}}}},
  });
}

TEST_F(CostServerExec, WastageRowsOfItemsAndSubItems) {
  DataPacket item = OkPacket(100, Array({Int(1), Int(101)}));
  EXPECT_EQ(Column(item, "DECODE"), (Strings{"1001", "1001", "1002"}));
  EXPECT_EQ(Column(item, "RCJCODE"), (Strings{"1", "7777", "1"}));
  EXPECT_EQ(Column(item, "NAME"), (Strings{"人工", "<null>", "人工"})) << "an entry that is missing leaves its columns empty";
  for (const auto& f : item.fields) {
    // These three columns together identify a wastage row. Their key flags travel in the packet,
    // and the loop also checks that no other column carries them.
    bool key = f.name() == "DECODE" || f.name() == "SYSID" || f.name() == "RCJCODE";
    EXPECT_EQ(f.provider_flags(), key ? packet::kKeyFieldFlags : packet::kDefaultProviderFlags) << f.name();
  }
  DataPacket no_sub_items = OkPacket(100, Array({Int(1), Int(1)}));
  EXPECT_TRUE(no_sub_items.rows.empty());
  // A result without rows still describes its columns, ten as in the select list, so a client can
  // set up its grid from it.
  EXPECT_EQ(no_sub_items.fields.size(), 10u);

  // Library 5 leaves out entry 999, libraries 4 and 9 leave out 1999.
  EXPECT_EQ(Column(OkPacket(108, Array({Int(5), Txt("5-1")})), "RCJCODE"), (Strings{"1", "1999"}));
  // Compare with library 5 above: there 999 is left out and 1999 stays, here it is the other way
  // round. Using one exclusion for both would drop a genuine row in one of them.
  EXPECT_EQ(Column(OkPacket(108, Array({Int(4), Txt("40101")})), "RCJCODE"), (Strings{"1", "999"}));
  Variant by104 = Ok(104, Array({Txt("5-1"), Variant(), Variant(), Variant(), Variant(), Variant(), Int(5)}));
  Variant by108 = Ok(108, Array({Int(5), Txt("5-1")}));
  // Tag 104 takes the library from element 6 and the code from element 0, tag 108 the reverse
  // order from two elements; both must arrive at the same rows.
  EXPECT_EQ(DecodePacket(by104).rows, DecodePacket(by108).rows);
  // Rows without a priced entry stay out (inner join).
  EXPECT_EQ(Column(OkPacket(108, Array({Int(3), Txt("3-42")})), "RCJCODE"), Strings{});

  // Flagged items of every library: DECODE holds the sub-item code, rcjcode an integer.
  DataPacket flagged = OkPacket(102, Variant());
  int decode = flagged.field_index("DECODE"), rcj = flagged.field_index("RCJCODE");
  ASSERT_GE(decode, 0);
  // The cast in the statement changes the column's type in the packet. In the other wastage
  // results the entry code stays a text.
  EXPECT_EQ(flagged.fields[rcj].type(), packet::FieldType::ftInteger);
  auto sub_items = Column(flagged, "DECODE");
  EXPECT_NE(std::find(sub_items.begin(), sub_items.end(), "5-1"), sub_items.end());
  EXPECT_EQ(std::find(sub_items.begin(), sub_items.end(), "40201"), sub_items.end()) << "its item is not flagged";
}

TEST_F(CostServerExec, PricedEntriesByRangeTypeAndName) {
  struct Case {
    Variant param;
    Strings codes;
  } cases[] = {
      {PricedEntryParam("", "", "", "", "", 2, 6), {"19", "2", "25", "3", "30"}},
      // Codes compare as texts: "25" and "3" lie within "2" to "3", "30" does not.
      {PricedEntryParam("2", "3", "", "", "", 2, 6), {"2", "25", "3"}},
      {PricedEntryParam("", "", "HRB", "400", "", 2, 6), {"19", "3", "30"}},
      {PricedEntryParam("", "", "", "", "hrb", 2, 6), {"2"}},
      {PricedEntryParam("", "25", "钢筋", "", "", 2, 6), {"19", "2", "25"}},
      {PricedEntryParam("", "", "", "", "", 3, 6), {"40"}},
  };
  for (auto& c : cases) {
    auto codes = Column(OkPacket(118, c.param), "CODE");
    // Tag 118 names no order, so both sides are compared in text order, in which "19" precedes
    // "2".
    std::sort(codes.begin(), codes.end());
    EXPECT_EQ(codes, c.codes);
  }

  DataPacket library1 = OkPacket(112, Bool(false));
  // Not sorted here, because this statement orders by SORTID. Library 1 also has the codes 10, 63
  // and 97, which lie just outside the ranges 11 to 62 and 95 to 96, so the four results test the
  // limits.
  EXPECT_EQ(Column(library1, "CODE"), (Strings{"11", "62", "95", "96"}));
  EXPECT_EQ(Column(library1, "YSPRICE"), (Strings{"0", "0", "0", "0"}));
  EXPECT_EQ(Column(OkPacket(112, Bool(true)), "CODE"), (Strings{"2011", "2062", "2095", "2096"}));

  // 65538 is 65536 + 2, so the entry type is taken from the low 16 bits as well.
  auto of_type2 = Column(OkPacket(117, Int(65538)), "CODE");
  std::sort(of_type2.begin(), of_type2.end());
  EXPECT_EQ(of_type2, (Strings{"10", "11", "231", "62", "63", "832", "95", "96", "97"}));
}

// ---- The client's query and the deletion of a library ----

TEST_F(CostServerExec, QrySqlRunsTheClientsSelectOnlyAndUnchanged) {
  // The double blank and the lower-case keywords are deliberate: they would reveal a statement
  // that had been trimmed or rewritten on its way.
  ExpectStatements({{999, Txt("select CODE, NAME from DE_LIST  where 1=0"), {{"select CODE, NAME from DE_LIST  where 1=0", {}}}}});
  DataPacket none = OkPacket(999, Txt("SELECT CODE, NAME FROM DE_LIST WHERE 1=0"));
  EXPECT_TRUE(none.rows.empty());
  // Fields without rows tell this result apart from an empty value, which would decode to a packet
  // with no fields at all.
  EXPECT_EQ(none.fields.size(), 2u);
  EXPECT_EQ(Column(OkPacket(999, Txt("SELECT NAME FROM SYSDICT WHERE SYSID = 9")), "NAME"), (Strings{"临时定额"}));
  // A statement without a result set fails and is not run.
  std::int64_t before = Count("SELECT COUNT(*) FROM DE_LIST");
  ExecResult r = Exec(999, Txt("DELETE FROM DE_LIST"));
  EXPECT_EQ(r.hr, com::DISP_E_EXCEPTION);
  EXPECT_NE(r.error.find("no result set"), std::string::npos) << r.error;
  // The error text alone would not prove that the deletion was stopped in time, so the rows are
  // counted again in the file.
  EXPECT_EQ(Count("SELECT COUNT(*) FROM DE_LIST"), before);
}

TEST_F(CostServerExec, DelLibraryEmptiesFiveTablesTogetherOrNotAtAll) {
  // Counts the library's rows in eight tables. The first five are those the deletion empties; the
  // last three, SYSDICT, REPORTLIST and FZDETZ, are there to show that it leaves them alone.
  auto rows_of = [&](std::int32_t sysid) {
    std::vector<std::int64_t> n;
    for (const char* table : {"DE_LIST", "DE_LISTDEDJ", "DE_SUBLIST", "DE_TIPTEXT", "DE_WASTAGEVALUE", "SYSDICT",
                              "REPORTLIST", "FZDETZ"})
      n.push_back(Count("SELECT COUNT(*) FROM " + std::string(table) + " WHERE SYSID = " + std::to_string(sysid)));
    return n;
  };
  // The statement list starts empty and is filled in the loop, in the order in which the tables
  // must be emptied. The same order decides below which deletions precede the failure.
  std::vector<StatementCase> deletion = {{122, Int(9), {}}};
  for (const char* table : {"DE_LIST", "DE_LISTDEDJ", "DE_SUBLIST", "DE_TIPTEXT", "DE_WASTAGEVALUE"})
    deletion[0].statements.push_back({"DELETE FROM " + std::string(table) + " WHERE SYSID=:SYSID", {{"SYSID", 9}}});
  auto library1 = rows_of(1);
  // Each table must hold a row of library 9 beforehand; otherwise a zero afterwards would prove
  // nothing.
  ASSERT_EQ(rows_of(9), (std::vector<std::int64_t>{1, 3, 1, 1, 1, 1, 1, 1}));
  ExpectStatements(deletion);
  EXPECT_EQ(rows_of(9), (std::vector<std::int64_t>{0, 0, 0, 0, 0, 1, 1, 1})) << "SYSDICT and other tables stay";
  // Another library's rows are unchanged, so the deletions were limited to the one that was asked
  // for.
  EXPECT_EQ(rows_of(1), library1);
  EXPECT_EQ(Ok(122, Int(42)).vt, com::VT_EMPTY) << "a library without rows";

  // A failure on the third table rolls back the first two.
  fixtures::run_script_on(system_db_,
                          "CREATE TABLE SUBLIST_GUARD (SYSID INTEGER NOT NULL, CODE VARCHAR(20) NOT NULL, "
                          "FOREIGN KEY (SYSID, CODE) REFERENCES DE_SUBLIST (SYSID, CODE));\n"
                          "INSERT INTO SUBLIST_GUARD VALUES (7, '7-1');");
  // The guard table's foreign key points at sub-item 7-1, so deleting from DE_SUBLIST fails after
  // DE_LIST and DE_LISTDEDJ have already been emptied inside the transaction.
  auto library7 = rows_of(7);
  ExecResult r = Exec(122, Int(7));
  EXPECT_EQ(r.hr, com::DISP_E_EXCEPTION);
  // The constraint's table is named in the error, which shows that the call failed for the
  // intended reason.
  EXPECT_NE(r.error.find("SUBLIST_GUARD"), std::string::npos) << r.error;
  EXPECT_EQ(rows_of(7), library7);
  fixtures::run_script_on(system_db_, "DELETE FROM SUBLIST_GUARD;");
  // With the guard row gone the same object deletes the library, so the failed attempt left no
  // open transaction in its way. The two zeros at the end of the next line are tables that the
  // deletion does not touch.
  Ok(122, Int(7));
  EXPECT_EQ(rows_of(7), (std::vector<std::int64_t>{0, 0, 0, 0, 0, 1, 0, 0}));
}

// ---- Paged sub-item searches ----

const std::string kPageHead =
    "SELECT FIRST %D SKIP %D A.*, B.NAME AS ITEMNAME FROM DE_SUBLIST A INNER JOIN DE_List B  ON A.DEXMID = B.Code AND "
    "A.SYSID = B.SYSID ";
// The page, 10 rows from the start, and library 7 are written into this text, so it suits only
// cases with those values. The parenthesis of the subselect is left open; each case closes it
// after its own conditions.
const std::string kByEntries =
    "SELECT FIRST 10 SKIP 0 A.*, B.NAME AS ITEMNAME FROM DE_SUBLIST A INNER JOIN DE_List B  ON A.DEXMID = B.Code AND "
    "A.SYSID = B.SYSID  where a.sysid = 7 and a.DEZMID in (select decode from de_listdedj c inner join "
    "DE_WASTAGEVALUE d  on c.code = d.rcjcode and c.sysid=d.sysid ";

std::string Head(int first, int skip) {
  std::string head = kPageHead;
  // Each replacement takes the first "%D" still present, so the row limit has to be filled in
  // before the offset. Swapping the two lines would swap the numbers.
  head.replace(head.find("%D"), 2, std::to_string(first));
  head.replace(head.find("%D"), 2, std::to_string(skip));
  return head;
}
// The codes are passed ready quoted and separated by commas. A page without sub-items passes '' so
// that the IN list stays valid and matches no real code.
std::string WastageOf(int sysid, const std::string& codes) {
  return "SELECT A.DeCode, a.rcjcode, a.sysid, a.iwastagevalue, c.name,  c.ivalue, c.unit, c.itype, c.iskey   from "
         "de_wastagevalue a  inner join de_sublist b on a.decode = b.dezmid AND a.SYSID = B.SYSID  left join "
         "DE_Listdedj c on a.rcjcode = c.code AND a.SYSID = c.SYSID   WHERE A.SYSID = " +
         std::to_string(sysid) + " and b.code in (" + codes + ")  order by a.decode,  cast(a.rcjcode as integer) ";
}
// The elements are library, selector, words, page index from 0, page size, and whether wastage
// rows are wanted. Selectors 0 to 3 search the code, name, unit and NAMEJP columns, 4 searches the
// names of the priced entries, and -1, used with tag 1111, looks for each word in several columns.
Variant PageParam(std::int32_t sysid, std::int32_t selector, std::string_view words, std::int32_t index,
                  std::int32_t size, bool wastage) {
  return Array({Int(sysid), Int(selector), Txt(words), Int(index), Int(size), Bool(wastage)});
}

// Index and size become an offset: page 2 of 20 rows is FIRST 20 SKIP 40. The wastage statement
// depends on the page before it, as its IN list holds the codes just found.
TEST_F(CostServerExec, PageStatementsAreExact) {
  // In the subselect of selector -1, alias a is the sub-item of the outer query. The words are
  // thus matched against the sub-item itself, while the join still demands a wastage row with a
  // priced entry. Name and NAMEJP are compared in upper case, code and unit as typed, hence '%A%'
  // beside '%a%'. The inner "order by A.CODE" is part of the expected text too.
  ExpectStatements({
      {107, PageParam(3, 1, "ab cd", 2, 20, true),
       {{Head(20, 40) + " WHERE A.SYSID = 3 AND UPPER(A.NAME) LIKE :Param0 AND UPPER(A.NAME) LIKE :Param1 order by A.CODE",
         {{"Param0", "%AB%"}, {"Param1", "%CD%"}}},
        {WastageOf(3, "'3-41','3-42','3-43','3-44','3-45','3-46'"), {}}}},
      // A leading blank and a double blank give empty words; a trailing one adds nothing.
      {107, PageParam(3, 0, " ab  cd ", 0, 5, false),
       {{Head(5, 0) + " WHERE A.SYSID = 3 AND UPPER(A.CODE) LIKE :Param0 AND UPPER(A.CODE) LIKE :Param1 AND "
                      "UPPER(A.CODE) LIKE :Param2 AND UPPER(A.CODE) LIKE :Param3 order by A.CODE",
         {{"Param0", "%%"}, {"Param1", "%AB%"}, {"Param2", "%%"}, {"Param3", "%CD%"}}}}},
      {107, PageParam(3, 2, "m3", 0, 5, false),
       {{Head(5, 0) + " WHERE A.SYSID = 3 AND UPPER(A.UNIT) LIKE :Param0 order by A.CODE", {{"Param0", "%M3%"}}}}},
      {107, PageParam(3, 3, "wf4", 1, 3, false),
       {{Head(3, 3) + " WHERE A.SYSID = 3 AND UPPER(A.NAMEJP) LIKE :Param0 order by A.CODE", {{"Param0", "%WF4%"}}}}},
      {107, PageParam(3, 7, "ab cd", 0, 100, false), {{Head(100, 0) + " WHERE A.SYSID = 3 order by A.CODE", {}}}},
      {107, PageParam(3, 1, "no match", 0, 20, true),
       {{Head(20, 0) + " WHERE A.SYSID = 3 AND UPPER(A.NAME) LIKE :Param0 AND UPPER(A.NAME) LIKE :Param1 order by A.CODE",
         {{"Param0", "%NO%"}, {"Param1", "%MATCH%"}}},
        {WastageOf(3, "''"), {}}}},
      {107, PageParam(7, 4, "钢 材", 0, 10, false),
       {{kByEntries + " WHERE c.SYSID = 7 AND UPPER(C.Name) LIKE :Param0 AND UPPER(C.Name) LIKE :Param1) order by A.CODE",
         {{"Param0", "%钢%"}, {"Param1", "%材%"}}}}},
      // The search by words spans every library for the column selectors.
      {1111, PageParam(7, 2, "t", 0, 10, false),
       {{Head(10, 0) + " AND UPPER(A.UNIT) LIKE :Param0 order by A.CODE", {{"Param0", "%T%"}}}}},
      {1111, PageParam(7, 9, "t", 0, 10, false), {{Head(10, 0) + " order by A.CODE", {}}}},
      {1111, PageParam(7, 4, "钢", 0, 10, false),
       {{kByEntries + " WHERE c.SYSID = 7 AND UPPER(C.Name) LIKE :Param0) order by A.CODE", {{"Param0", "%钢%"}}}}},
      {1111, PageParam(7, -1, "a \"b c\"", 0, 10, false),
       {{kByEntries + " WHERE c.SYSID = 7 and ((UPPER(a.Name) Like '%A%' or a.code Like '%a%' or UPPER(a.namejp) like "
                      "'%A%' or a.Unit like '%a%') and (UPPER(a.Name) Like '%B C%' or a.code Like '%b c%' or "
                      "UPPER(a.namejp) like '%B C%' or a.Unit like '%b c%')) order by A.CODE) order by A.CODE",
         {}}}},
      // Quotes are doubled inside the literals; "%%" becomes "%".
      {1111, PageParam(7, -1, "12'钢 %", 0, 10, false),
       {{kByEntries + " WHERE c.SYSID = 7 and ((UPPER(a.Name) Like '%12''钢%' or a.code Like '%12''钢%' or "
                      "UPPER(a.namejp) like '%12''钢%' or a.Unit like '%12''钢%') and (UPPER(a.Name) Like '%%' or "
                      "a.code Like '%%' or UPPER(a.namejp) like '%%' or a.Unit like '%%')) order by A.CODE) order by "
                      "A.CODE",
         {}}}},
      // No word at all: the page is not filtered by words.
      {1111, PageParam(7, -1, "  ", 0, 10, false),
       {{kByEntries + " WHERE c.SYSID = 7 order by A.CODE) order by A.CODE", {}}}},
  });
}

TEST_F(CostServerExec, PagesAreCutByTheDatabaseWithTheirWastageRows) {
  auto [page2, wastage] = OkPair(107, PageParam(3, 1, "ab cd", 2, 20, true));
  // Forty matches are skipped and six remain, so this is also the case of a last page that is not
  // full.
  EXPECT_EQ(Column(page2, "CODE"), (Strings{"3-41", "3-42", "3-43", "3-44", "3-45", "3-46"}));
  EXPECT_EQ(Column(page2, "ITEMNAME")[0], "土方工程");
  ASSERT_TRUE(wastage);
  EXPECT_EQ(Column(*wastage, "DECODE"), (Strings{"3041", "3041", "3041", "3042", "3046"}));
  // As texts, "10" would come before "9"; the integer cast in the ORDER BY prevents that. Entry
  // 8888 has no priced entry, and the left join keeps its row with a NULL name.
  EXPECT_EQ(Column(*wastage, "RCJCODE"), (Strings{"1", "9", "10", "8888", "1"})) << "entry codes order as numbers";
  EXPECT_EQ(Column(*wastage, "NAME"), (Strings{"人工", "原木", "锯材", "<null>", "人工"}));
  std::vector<std::string> names;
  for (const auto& f : wastage->fields) names.push_back(f.name());
  // The order of the fields is checked as well as their names, since a client may read the values
  // by position.
  EXPECT_EQ(names, (Strings{"DECODE", "RCJCODE", "SYSID", "IWASTAGEVALUE", "NAME", "IVALUE", "UNIT", "ITYPE", "ISKEY"}));

  auto [first, no_wastage] = OkPair(107, PageParam(3, 1, "AB", 0, 20, false));
  EXPECT_EQ(first.rows.size(), 20u);
  // The codes have two digits after the dash, so text order equals number order and the twentieth
  // row is 3-20.
  EXPECT_EQ(Column(first, "CODE")[19], "3-20");
  EXPECT_FALSE(no_wastage) << "element 1 stays empty without wastage rows";

  // Unfiltered apart from the library: empty keywords, or a selector without a column.
  for (const char* words : {"", "zz"}) {
    // The empty text goes with selector 1 and "zz" with selector 7, so the two passes reach the
    // unfiltered page in different ways.
    auto [all, unused] = OkPair(107, PageParam(3, words[0] ? 7 : 1, words, 0, 100, false));
    EXPECT_EQ(all.rows.size(), 48u) << words;
  }
  auto [empty, empty_wastage] = OkPair(107, PageParam(3, 1, "no match", 0, 20, true));
  EXPECT_TRUE(empty.rows.empty());
  ASSERT_TRUE(empty_wastage);
  EXPECT_TRUE(empty_wastage->rows.empty());
  // The wastage statement ran with the '' list and answered with its nine columns. This differs
  // from an element left empty because no wastage rows were asked for.
  EXPECT_EQ(empty_wastage->fields.size(), 9u);

  // Selector 4: sub-items with a wastage row whose entry's name holds every word.
  auto [by_entry, none] = OkPair(107, PageParam(7, 4, "钢 材", 0, 10, false));
  EXPECT_EQ(Column(by_entry, "CODE"), (Strings{"7-1", "7-2", "7-3", "7-5", "7-6"}));
}

TEST_F(CostServerExec, SearchByWordsSpansLibrariesAndMatchesSeveralColumns) {
  // Selector 1 pages through every library, and each sub-item on the page
  // comes with its own library's wastage rows, also where another library
  // has a sub-item of the same code.
  fixtures::run_script_on(system_db_,
                          "INSERT INTO DE_SUBLIST VALUES ('3-41', 'ab同码cd', '台班', 'TM', 209, 2941, 1, 1.0, NULL, "
                          "NULL, 2);\n"
                          "INSERT INTO DE_WASTAGEVALUE VALUES (2941, '5', 1, 2.0, 2);");
  // The Param names library 3, but tag 1111 does not filter by it for selector 1, so the added
  // sub-item of library 2 must turn up as well.
  auto [page, wastage] = OkPair(1111, PageParam(3, 1, "ab", 0, 100, true));
  auto codes = Column(page, "CODE");
  EXPECT_EQ(codes.front(), "2-9-1");
  EXPECT_EQ(Column(page, "SYSID").front(), "2");
  // The page size of 100 exceeds the number of matches, so this counts everything found.
  EXPECT_EQ(codes.size(), 49u);  // 2-9-1, 3-01 to 3-46 and 3-41 of library 2, 3-50
  ASSERT_TRUE(wastage);
  // Sub-item code, entry and library are joined into one text per row. Code 3-41 exists in
  // libraries 2 and 3; the rows 2941/5/2 and 3041/1/3 show that each was looked up in its own
  // library.
  Strings rows;
  for (std::size_t i = 0; i < wastage->rows.size(); ++i)
    rows.push_back(Column(*wastage, "DECODE")[i] + "/" + Column(*wastage, "RCJCODE")[i] + "/" +
                   Column(*wastage, "SYSID")[i]);
  EXPECT_EQ(rows, (Strings{"2901/1/2", "2941/5/2", "3041/1/3", "3041/9/3", "3041/10/3", "3042/8888/3", "3046/1/3"}));

  // A quoted part of the words counts as one word, blank included, and every word must match some
  // column. With no words the result still leaves out 7-4, because the subselect requires a
  // wastage row.
  struct Case {
    std::string words;
    Strings codes;
  } cases[] = {
      {"a \"b c\"", {"7-1", "7-3"}},  // 7-2 lacks "b c", 7-4 has no wastage row
      {"x", {"7-1", "7-2"}},  // upper-cased NAMEJP
      {"", {"7-1", "7-2", "7-3", "7-5", "7-6"}},
      {"12'钢", {"7-5"}},
      {"\"12'钢筋_50%\"", {"7-5"}},
      {"kg", {"7-6"}},
      {"KG", {}},  // the unit is matched as it is

      {"7-1", {"7-1"}},
      {"癮", {"7-6"}},
  };
  // The page holds ten rows, more than library 7 has sub-items, so a difference comes from the
  // search and not from the paging.
  for (const auto& c : cases) {
    auto [found, unused] = OkPair(1111, PageParam(7, -1, c.words, 0, 10, false));
    EXPECT_EQ(Column(found, "CODE"), c.codes) << c.words;
  }
}

TEST_F(CostServerExec, KeywordTextsAreBoundOrQuotedNeverSpliced) {
  // The apostrophe cases would break a statement that had the words pasted into it. For 癮 the
  // second byte 61 is an ASCII "a" and becomes 41 in upper case, so the bound pattern must be
  // changed byte by byte in the same way or it would no longer match the name.
  struct Case {
    std::int32_t selector;
    std::string words;
    Strings codes;
  } cases[] = {
      {1, "12'钢筋", {"7-5"}},
      {1, "'", {"7-5"}},
      {1, "50%", {"7-5"}},  // % and _ keep their LIKE meaning inside the bound pattern
      {1, "钢筋_5", {"7-5"}},
      {1, "涂料", {"7-6"}},
      // The database upper-cases the name byte by byte, the second byte of 癮 (B0 61) included.
      {1, "癮", {"7-6"}},
      {1, "a'; DELETE FROM DE_SUBLIST; --", {}},
  };
  for (const auto& c : cases) {
    auto [found, unused] = OkPair(107, PageParam(7, c.selector, c.words, 0, 10, false));
    EXPECT_EQ(Column(found, "CODE"), c.codes) << c.words;
  }
  // All six sub-items are still there, so the DELETE among the words was only ever searched for.
  EXPECT_EQ(Count("SELECT COUNT(*) FROM DE_SUBLIST WHERE SYSID = 7"), 6);
  // Selector -1 writes its patterns into the statement as literals instead of binding them, so the
  // same text is tried again on that path, where doubling the quotes matters.
  auto [quoted, unused] = OkPair(1111, PageParam(7, -1, "a'; DELETE FROM DE_SUBLIST; --", 0, 10, false));
  EXPECT_TRUE(quoted.rows.empty());
  EXPECT_EQ(Count("SELECT COUNT(*) FROM DE_SUBLIST WHERE SYSID = 7"), 6);
}

// ---- As a script client calls it ----

TEST(CostServerExecScript, LhcallRunsTagsOfEachFamily) {
  // Does not use the fixture: the server is created by a separate program through the registry
  // file, so the class registration and the conversion of JSON arguments are covered too.
  ServerInstall install;
  install.MakeFullSystemDatabase();
  // One JSON command per line, run in order on the same object. Exec's arguments stand in their
  // natural order here, tag first.
  std::ofstream(install / "exec.jsonl") << R"({"create": "LedgerHub.KelCostServer", "as": "srv"}
{"call": "srv.Exec", "args": [116, "1-2-1"]}
{"call": "srv.Exec", "args": [125, 1]}
{"call": "srv.Exec", "args": [107, [3, 1, "ab cd", 2, 20, true]]}
{"call": "srv.Exec", "args": [1111, [7, -1, "a \"b c\"", 0, 10, false]]}
{"call": "srv.Exec", "args": [122, 9]}
{"call": "srv.Exec", "args": [999, "SELECT COUNT(*) AS N FROM DE_SUBLIST WHERE SYSID = 9"]}
{"call": "srv.Exec", "args": [104, ["5-1", 0, 0, 0]]}
{"call": "srv.Exec", "args": [121, "x"]}
)";
  std::string command = std::string(LHCALL_BINARY) + " --registry " + (install / "classes.reg").string() + " " +
                        (install / "exec.jsonl").string();
  std::vector<json> answers;
  FILE* out = ::popen(command.c_str(), "r");
  // One read must take in a whole answer line, since each is parsed as a complete JSON text; the
  // buffer has room for 65535 characters.
  char line[1 << 16];
  while (std::fgets(line, sizeof line, out)) answers.push_back(json::parse(line));
  // Success is expected although one call in the script fails: the failure is reported in that
  // call's answer, not in the exit code.
  ASSERT_EQ(::pclose(out), 0);
  // One answer for the creation and one for each of the eight calls, so answers[n] belongs to line
  // n of the script counted from 0.
  ASSERT_EQ(answers.size(), 9u);

  EXPECT_EQ(answers[1]["result"],
            json::parse(R"({"vt":"ARRAY","lbound":0,"items":[{"vt":"BSTR","v":"机械打眼开炸软石"},{"vt":"BSTR","v":"1000m3"}]})"));
  EXPECT_EQ(answers[2]["result"], json::parse(R"({"vt":"R8","v":106.28})"));
  const json& pair = answers[3]["result"]["items"];
  ASSERT_EQ(pair.size(), 2u);
  std::vector<std::string> page, wastage;
  for (const auto& row : pair[0]["rows"]) page.push_back(row[0]);
  // The sub-item code arrives as a number and the entry code as a text, as their column types in
  // the packet dictate, so each is read in its own way.
  for (const auto& row : pair[1]["rows"]) wastage.push_back(std::to_string(row[0].get<int>()) + "/" + row[1].get<std::string>());
  EXPECT_EQ(page, (Strings{"3-41", "3-42", "3-43", "3-44", "3-45", "3-46"}));
  EXPECT_EQ(wastage, (Strings{"3041/1", "3041/9", "3041/10", "3042/8888", "3046/1"}));
  const json& words = answers[4]["result"]["items"];
  // The same search as in the words test, which finds 7-1 and 7-3; the quoted "b c" has come
  // through the JSON escapes as one word.
  EXPECT_EQ(words[0]["rows"].size(), 2u);
  EXPECT_EQ(words[1], json::parse(R"({"vt":"EMPTY"})"));
  EXPECT_EQ(answers[5]["result"], json::parse(R"({"vt":"EMPTY"})"));
  EXPECT_EQ(answers[6]["result"]["rows"], json::parse("[[0]]"));
  // The failed call does not end the script: the following line, an unserved tag, is still
  // answered with an empty value.
  EXPECT_EQ(answers[7]["ok"], false);
  EXPECT_EQ(answers[7]["description"], "Exec 标记 104：参数 Param[6] 缺失");
  EXPECT_EQ(answers[8], json::parse(R"({"ok":true,"result":{"vt":"EMPTY"}})"));
}

}  // namespace
}  // namespace lh::server::testing
