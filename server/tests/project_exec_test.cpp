// IKelProj.Exec through the real library: the tag table, Param reading and
// result shapes, and the quota library lookups and sub-item searches that
// run on the project's own quota tables.
#include <gmock/gmock.h>

#include "platform/com/activation.h"
#include "server/tests/project_exec_support.h"
#include "server/module/type_library.h"

namespace lh::server::testing {
namespace {

using com::Variant;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::UnorderedElementsAre;

TEST_F(ProjectExecTest, TagsOutsideTheTableSucceedEmptyAndRunNothing) {
  // Four of these lie one past a tag that other tests here call: 101 after 100, 1112 after 1111,
  // 2002 after 2001 and 123457 after 123456. A lookup by range instead of by exact tag would show
  // up on them.
  for (std::int32_t tag : {0, 101, 121, 2002, 1112, -1, 123457}) {
    ExecResult r = Exec(tag, Array({Text(u"x")}));
    EXPECT_TRUE(r.ok()) << tag << ": " << r.error;
    EXPECT_EQ(r.value.vt, com::VT_EMPTY) << tag;
    // Exec marks the end of the trace before it calls, so Ran() holds the statements of this tag
    // alone.
    EXPECT_TRUE(Ran().empty()) << tag;
  }
}

TEST_F(ProjectExecTest, ParamOfTheWrongShapeFailsBeforeAnyStatement) {
  struct Case {
    std::int32_t tag;
    Variant param;
    // The index in brackets counts from 0. Tag 1004 gets six elements, so the first one absent is
    // Param[6]; tag 1005 gets five in one case, which makes it Param[5], and a negative number at
    // Param[3] in the other.
    const char* names;  // what the description must name
  } cases[] = {
      {1009, Text(u"abc"), "Exec 标记 1009：参数 Param"},
      {1004, Array({Text(u"1-1-1"), Text(u""), Text(u""), Text(u""), Text(u""), Text(u"")}), "Exec 标记 1004：参数 Param[6]"},
      {1002, Variant::Int(8), "Exec 标记 1002：参数 Param（类型为 3 的值）不是数组"},
      {1002, Array({Variant::Int(8), Text(u"x")}), "Exec 标记 1002：参数 Param[1]"},
      {9999, Array({Text(u"832"), Variant(), Variant(), Text(u"833"), Text(u"n")}), "Exec 标记 9999：参数 Param[5]"},
      {1111, Array({Text(u"one")}), "Exec 标记 1111：参数 Param[0]"},
      {1005, Array({Variant::Int(1), Variant::Int(1), Text(u""), Variant::Int(0), Variant::Int(20)}),
       "Exec 标记 1005：参数 Param[5]"},
      {1005, Array({Variant::Int(1), Variant::Int(1), Text(u""), Variant::Int(-2), Variant::Int(20), Variant::Bool(false)}),
       "Exec 标记 1005：参数 Param[3]"},
      {3333, Text(u"x1"), "Exec 标记 3333：参数 Param"},
      {1003, Array({Text(u"pwd")}), "Exec 标记 1003：参数 Param"},
  };
  // Every refusal has to show four things at once: the failure code, a description that names the
  // tag and the parameter, an empty result, and no statement in the trace.
  for (const auto& c : cases) {
    ExecResult r = Exec(c.tag, c.param);
    EXPECT_EQ(r.hr, com::E_UNEXPECTED) << c.names;
    EXPECT_THAT(r.error, HasSubstr(c.names));
    EXPECT_EQ(r.value.vt, com::VT_EMPTY);
    EXPECT_TRUE(Ran().empty()) << c.names << " ran " << (Ran().empty() ? "" : Ran()[0].sql);
  }
  // Reads the stored password back from the file as well, because one case above hands tag 1003 an
  // array where it takes a plain text.
  EXPECT_EQ(Count("SELECT COUNT(*) FROM PROJPROP WHERE PWD = ''"), 1);
  // Converted and not used: 0 works, and so does a decimal text.
  for (Variant param : {Variant::Int(0), Text(u"17")}) {
    // Both parameters give the same three rows from a statement without any binding, which is how
    // the test shows that the value plays no part.
    ExecResult r = Exec(1009, param);
    ASSERT_TRUE(r.ok()) << r.error;
    EXPECT_THAT(Column(DecodePacket(r.value), "FID"), ElementsAre("1", "5", "7"));
    EXPECT_THAT(RanSql(), ElementsAre("SELECT SYSID AS FID, NAME, USERNAME, STYPE FROM SYSDICT"));
  }
}

TEST_F(ProjectExecTest, ResultsHaveTheirFixedShapes) {
  struct Case {
    std::int32_t tag;
    Variant param;
    com::VARTYPE vt;
  } cases[] = {
      {1002, Array({Variant::Int(7), Variant::Int(1)}), com::VT_BOOL},
      {1003, Text(u"secret"), com::VT_BOOL},
      {1006, Text(u"1-1-2"), com::VT_I4},
      {1006, Text(u"no such code"), com::VT_I4},
      {1007, Variant::Int(101), com::VT_BOOL},
      {1008, Variant::Int(202), com::VT_BOOL},
      {1010, Variant::Int(7), com::VT_EMPTY},
      {3333, Variant::Int(3), com::VT_EMPTY},
      {9999, Array({Text(u"nope"), Variant(), Variant(), Text(u"x"), Text(u"x"), Text(u"x")}), com::VT_BOOL},
      {123456, Variant::Int(99), com::VT_EMPTY},
      {1200, Array({Variant::Int(1), Text(u"no such code")}), com::VT_EMPTY},
      {1200, Array({Variant::Int(1), Text(u"1-1-1")}), com::VT_ARRAY | com::VT_VARIANT},
      {107, Array({Variant::Int(1), Text(u""), Text(u""), Text(u""), Text(u"")}), com::VT_ARRAY | com::VT_VARIANT},
      {1111, Array({Variant::Int(1), Text(u"x")}), com::VT_ARRAY | com::VT_VARIANT},
      // Last: the snapshots expect LIST_RCJ with the columns of list_rcjex.
      {2001, Variant(), com::VT_EMPTY},
  };
  // The cases share one project file and run in table order, so each meets whatever the earlier
  // ones changed. A failed call therefore ends the test instead of letting later cases run on an
  // unexpected state.
  for (const auto& c : cases) {
    ExecResult r = Exec(c.tag, c.param);
    ASSERT_TRUE(r.ok()) << c.tag << ": " << r.error;
    EXPECT_EQ(r.value.vt, c.vt) << c.tag;
  }
  // The loop looked at the variant types alone; these calls check the values. They run after tag
  // 2001 has done its work on the same file.
  EXPECT_EQ(Exec(1006, Text(u"1-1-2")).value.lVal, 101);
  EXPECT_EQ(Exec(1006, Text(u"no such code")).value.lVal, 0) << "the integer 0, not an empty Return";
  // Items 101 and 102 give opposite answers, so a fixed boolean could not pass.
  EXPECT_EQ(Exec(1007, Variant::Int(101)).value.boolVal, com::VARIANT_TRUE);
  EXPECT_EQ(Exec(1007, Variant::Int(102)).value.boolVal, com::VARIANT_FALSE);
}

TEST_F(ProjectExecTest, ExecAnswersThroughIDispatch) {
  com::IDispatch* disp = nullptr;
  // QueryInterface hands out a reference of its own, which the Release at the end of the test
  // gives back; the fixture releases only proj_.
  ASSERT_EQ(proj_->QueryInterface(com::IID_IDispatch, reinterpret_cast<void**>(&disp)), com::S_OK);
  std::u16string name = u"exec";  // names resolve without regard to case
  com::OLECHAR* names[] = {name.data()};
  com::DISPID id = 0;
  ASSERT_EQ(disp->GetIDsOfNames(com::IID_NULL, names, 1, 0, &id), com::S_OK);
  // Clients that bind early keep this number, so it has to stay the same.
  EXPECT_EQ(id, 205);
  // Invoke reads positional arguments in reverse, so Param sits at index 0 and the tag at index 1.
  // The 2 and 0 in DISPPARAMS say two arguments, none of them named.
  auto invoke = [&](std::int32_t tag, Variant param, Variant& result, com::EXCEPINFO& info) {
    Variant args[] = {std::move(param), Variant::Int(tag)};  // last first
    com::DISPPARAMS params{args, nullptr, 2, 0};
    com::UINT arg_err = 0;
    return disp->Invoke(id, com::IID_NULL, 0, com::DISPATCH_METHOD, &params, &result, &info, &arg_err);
  };
  Variant result;
  com::EXCEPINFO info{};
  ASSERT_EQ(invoke(1008, Variant::Int(201), result, info), com::S_OK);
  EXPECT_EQ(result.vt, com::VT_BOOL);
  EXPECT_EQ(result.boolVal, com::VARIANT_TRUE);

  Variant failed;
  com::EXCEPINFO error{};
  // Through IDispatch the same bad parameter is reported differently from a direct Exec call: the
  // return code is the general exception code, and the description travels in EXCEPINFO.
  EXPECT_EQ(invoke(1009, Text(u"abc"), failed, error), com::DISP_E_EXCEPTION);
  EXPECT_THAT(text::utf16_to_utf8(com::BstrView(error.bstrDescription)), HasSubstr("Exec 标记 1009"));
  // The caller owns the strings that Invoke put into EXCEPINFO, so they are released here, after
  // the description has been read.
  com::ClearExcepInfo(error);
  disp->Release();
}

// ---- Quota library lookups on the project's quota tables ----

TEST_F(ProjectExecTest, LibraryLookupsRunTheirStatementsOnTheProjectFile) {
  struct Case {
    const char* what;
    std::int32_t tag;
    Variant param;
    // Left empty where the rows and the number of statements are enough; params is then not
    // compared either.
    std::string sql;
    nlohmann::json params;
    const char* field;
    // Expected values in row order, except for tag 1130. RCJCODE sorts as text under tag 100, so
    // 1999 comes before 999, and the list starts again at 1 where the next DECODE begins.
    std::vector<std::string> column;
  } cases[] = {
      {"wastage of item 101, key-flagged", 100, Array({Variant::Int(1), Variant::Int(101)}),
       "select a.decode, a.rcjcode, a.sortID, a.sysid, a.iwastagevalue, c.name,  c.ivalue, c.unit, c.itype, c.iskey   "
       "from de_wastagevalue a  inner join de_sublist b on a.decode = b.dezmid and a.sysid = b.sysid and dexmid = 101 "
       "and a.sysid = 1  left join DE_Listdedj c on a.rcjcode = c.code and a.sysid = c.sysid order by a.decode,  "
       "a.rcjcode",
       nlohmann::json::object(), "RCJCODE", {"1", "10", "1999", "999", "1", "77"}},
      {"an item without sub-items", 100, Array({Variant::Int(1), Variant::Int(103)}), "", nlohmann::json::object(),
       "RCJCODE", {}},
      {"library 1 leaves out 1999", 1004,
       Array({Text(u"1-1-1"), Variant(), Variant(), Variant(), Variant(), Variant(), Variant::Int(1)}),
       "SELECT a.decode, a.rcjcode, a.iwastagevalue,  B.Name, B.iValue, B.Unit , B.ITYPE, B.ISKEY  FROM "
       "DE_WASTAGEVALUE A INNER JOIN DE_LISTDEDJ B  ON A.RCJCODE = B.CODE AND A.SYSID = B.SYSID  WHERE A.SYSID = "
       ":SYSID AND a.decode =  (select dezmid from de_sublist where code = :Code and SYSID=:SYSID1)  AND a.rcjcode <> "
       "'1999' ORDER BY A.RCJCODE",
       {{"SYSID", 1}, {"Code", "1-1-1"}, {"SYSID1", 1}}, "RCJCODE", {"1", "10", "999"}},
      {"library 5 leaves out 999", 1004,
       Array({Text(u"1-1-1"), Variant(), Variant(), Variant(), Variant(), Variant(), Variant::Int(5)}), "",
       nlohmann::json::object(), "RCJCODE", {"1999"}},
      {"sub-items of library 1", 1130, Variant::Int(1),
       "SELECT A.*, B.NAME AS ITEMNAME, C.STYPE FROM DE_SUBLIST A  INNER JOIN DE_List B ON A.DEXMID = B.Code and "
       "a.sysid = b.sysid INNER JOIN SYSDICT C ON C.SYSID=B.SYSID WHERE A.SYSID=1",
       nlohmann::json::object(), "CODE", {"1-1-1", "1-1-2", "1-2-1", "1-2-2"}},
  };
  for (const auto& c : cases) {
    ExecResult r = Exec(c.tag, c.param);
    ASSERT_TRUE(r.ok()) << c.what << ": " << r.error;
    packet::DataPacket p = DecodePacket(r.value);
    std::vector<std::string> column = Column(p, c.field);
    // The statement of tag 1130 has no ORDER BY, so its row order is not fixed and the codes are
    // sorted before they are compared.
    if (c.tag == 1130) std::sort(column.begin(), column.end());
    EXPECT_EQ(column, c.column) << c.what;
    auto ran = Ran();
    // One statement is expected even where no row is found, as for item 103.
    ASSERT_EQ(ran.size(), 1u) << c.what;
    if (!c.sql.empty()) {
      EXPECT_EQ(ran[0].sql, c.sql) << c.what;
      EXPECT_EQ(ran[0].params, c.params) << c.what;
    }
    // The key flags belong to the field descriptions and not to the rows, so they are checked for
    // item 103 too, whose packet has no rows. SORTID is the counterexample: a packet that flagged
    // every field as a key would fail on it.
    if (c.tag == 100) {
      for (const char* key : {"DECODE", "SYSID", "RCJCODE"})
        EXPECT_EQ(p.fields[p.field_index(key)].provider_flags(), packet::kKeyFieldFlags) << key;
      EXPECT_NE(p.fields[p.field_index("SORTID")].provider_flags(), packet::kKeyFieldFlags);
    }
  }
}

TEST_F(ProjectExecTest, SubItemInfoIsFiveTypedValuesOrNothing) {
  ExecResult r = Exec(1200, Array({Variant::Int(1), Text(u"1-1-2")}));
  ASSERT_TRUE(r.ok()) << r.error;
  auto v = Elements(r.value);
  // Ends the test on any other count, since the lines below index the five elements directly.
  ASSERT_EQ(v.size(), 5u);
  EXPECT_EQ(com::BstrView(v[0].bstrVal), u"人工挖运硬土第一个20m");
  EXPECT_EQ(com::BstrView(v[1].bstrVal), u"1000m3");
  // The item is joined by code alone: library 5 holds item 101 too.
  EXPECT_THAT(text::utf16_to_utf8(com::BstrView(v[2].bstrVal)), ::testing::AnyOf("人工挖运土方", "人工挖运土石方"));
  EXPECT_EQ(v[3].vt, com::VT_I4);
  EXPECT_EQ(v[3].lVal, 2);
  EXPECT_EQ(v[4].vt, com::VT_R8);
  EXPECT_EQ(v[4].dblVal, 1.0);
  // Has to be read before the next Exec, which moves the mark and hides this statement.
  ASSERT_EQ(Ran().size(), 1u);
  EXPECT_EQ(Ran()[0].params, (nlohmann::json{{"CODE", "1-1-2"}, {"SYSID", 1}}));

  // Library 5 does hold the item but not this sub-item, so an empty result shows that the library
  // number limits the sub-items even though it does not limit the item join.
  EXPECT_EQ(Exec(1200, Array({Variant::Int(5), Text(u"1-1-2")})).value.vt, com::VT_EMPTY) << "not in library 5";
}

TEST_F(ProjectExecTest, DelLibraryEmptiesOneLibraryAndKeepsItsEntry) {
  // Deleting nothing still succeeds and still runs all five statements; the call does not look
  // first whether the library has rows.
  ASSERT_TRUE(Exec(1010, Variant::Int(7)).ok()) << "a library without rows";
  EXPECT_EQ(RanSql().size(), 5u);
  ASSERT_TRUE(Exec(1010, Variant::Int(5)).ok());
  // The order matters to the locked-row test below, which blocks the third statement and expects
  // the work of the first two to be undone.
  EXPECT_THAT(RanSql(), ElementsAre("DELETE FROM DE_LIST WHERE SYSID=:SYSID", "DELETE FROM DE_LISTDEDJ WHERE SYSID=:SYSID",
                                    "DELETE FROM DE_SUBLIST WHERE SYSID=:SYSID", "DELETE FROM DE_TIPTEXT WHERE SYSID=:SYSID",
                                    "DELETE FROM DE_WASTAGEVALUE WHERE SYSID=:SYSID"));
  for (const char* table : {"DE_LIST", "DE_LISTDEDJ", "DE_SUBLIST", "DE_TIPTEXT", "DE_WASTAGEVALUE"})
    EXPECT_EQ(Count(std::string("SELECT COUNT(*) FROM ") + table + " WHERE SYSID = 5"), 0) << table;
  // SYSDICT is the list of libraries. Its entry for library 5 stays, so the emptied library is
  // still listed.
  EXPECT_EQ(Count("SELECT COUNT(*) FROM SYSDICT WHERE SYSID = 5"), 1);
  // Library 1 keeps its seven rows: four of 1001 (1, 10, 999, 1999), two of 1002 (1, 77) and one
  // of 1003 (1).
  EXPECT_EQ(Count("SELECT COUNT(*) FROM DE_WASTAGEVALUE WHERE SYSID = 1"), 7);
}

TEST_F(ProjectExecTest, DelLibraryStoppedByALockedRowLeavesEveryTableAsItWas) {
  // Counts the rows of library 5 table by table, in a fixed order, so that the states before and
  // after can be compared as whole vectors.
  auto library5 = [&] {
    std::vector<std::int64_t> rows;
    for (const char* table : {"DE_LIST", "DE_LISTDEDJ", "DE_SUBLIST", "DE_WASTAGEVALUE"})
      rows.push_back(Count(std::string("SELECT COUNT(*) FROM ") + table + " WHERE SYSID = 5"));
    return rows;
  };
  const std::vector<std::int64_t> before = library5();
  // The other connection changes a DE_SUBLIST row first and commits only while the delete is
  // waiting on it. By then DE_LIST and DE_LISTDEDJ have already been deleted from inside the
  // call's transaction, which gives the rollback something to undo.
  ExecResult r = ExecAgainstLock(1010, Variant::Int(5), "UPDATE DE_SUBLIST SET UNIT = 'x' WHERE SYSID = 5",
                                 "DELETE FROM DE_SUBLIST WHERE SYSID=:SYSID");
  EXPECT_EQ(r.hr, com::E_UNEXPECTED);
  // Part of Firebird's own message, so the call failed on the conflict and not for another reason.
  EXPECT_THAT(r.error, HasSubstr("update conflicts"));
  EXPECT_EQ(library5(), before) << "the deletions before the failed one are rolled back";
  // Without rows at the start, the comparison above would hold even if nothing had been rolled
  // back.
  EXPECT_GT(before[0], 0);
  // Succeeds only if the failed call ended its transaction and left the connection usable.
  // DE_WASTAGEVALUE is the last of the five tables, so finding it empty shows that the second run
  // got to the end.
  ASSERT_TRUE(Exec(1010, Variant::Int(5)).ok()) << "the next call on the same object";
  EXPECT_EQ(Count("SELECT COUNT(*) FROM DE_WASTAGEVALUE WHERE SYSID = 5"), 0);
}

// ---- Sub-item searches ----

TEST_F(ProjectExecTest, SubItemsLikeMatchesPrefixesAndFragmentsWithTheirWastage) {
  struct Case {
    // Passed in this order as Param[1] to Param[4]; Param[0] is the library, 1 in every case.
    std::vector<std::u16string> texts;  // code prefix, name prefix, two fragments
    // The first statement joins DE_List on the code without the library, so a sub-item of item 101
    // comes back once for each library that holds the item: 1-1-1 and 1-1-2 twice, 1-2-2 once.
    std::vector<std::string> codes;     // element 0; item 101 is in two libraries
    // The second statement joins on the library as well and so repeats nothing. It orders RCJCODE
    // as an integer, which puts 999 before 1999, the reverse of tag 100.
    std::vector<std::string> wastage;   // element 1: DECODE/RCJCODE
  } cases[] = {
      {{u"1-1", u"人工", u"", u""}, {"1-1-1", "1-1-1", "1-1-2", "1-1-2"},
       {"1001/1", "1001/10", "1001/999", "1001/1999", "1002/1", "1002/77"}},
      {{u"", u"", u"硬土", u"20m"}, {"1-1-2", "1-1-2"}, {"1002/1", "1002/77"}},
      {{u"", u"", u"", u""}, {"1-1-1", "1-1-1", "1-1-2", "1-1-2", "1-2-2"},  // a NULL name never matches
       {"1001/1", "1001/10", "1001/999", "1001/1999", "1002/1", "1002/77"}},
      {{u"1-2", u"机械", u"坚石", u""}, {"1-2-2"}, {}},
      {{u"1-1", u"人工挖运硬", u"普通", u""}, {}, {}},
  };
  for (const auto& c : cases) {
    ExecResult r = Exec(107, Array({Variant::Int(1), Text(c.texts[0]), Text(c.texts[1]), Text(c.texts[2]), Text(c.texts[3])}));
    ASSERT_TRUE(r.ok()) << r.error;
    auto pair = Elements(r.value);
    // Element 0 is the packet of sub-items and element 1 the packet of their wastage rows.
    ASSERT_EQ(pair.size(), 2u);
    EXPECT_EQ(Column(DecodePacket(pair[0]), "CODE"), c.codes) << text::utf16_to_utf8(c.texts[1]);
    packet::DataPacket w = DecodePacket(pair[1]);
    std::vector<std::string> wastage;
    auto decode = Column(w, "DECODE"), rcj = Column(w, "RCJCODE");
    // Joins the two columns into one text per row, so a single comparison covers both the pairing
    // and the order.
    for (std::size_t i = 0; i < decode.size(); ++i) wastage.push_back(decode[i] + "/" + rcj[i]);
    EXPECT_EQ(wastage, c.wastage);
    auto ran = Ran();
    ASSERT_EQ(ran.size(), 2u);
    // The wildcards are part of the bound values. A prefix 1-1 becomes 1-1% and a fragment 20m
    // becomes %20m%; an empty text leaves only wildcards, which match any name that is not NULL.
    // Both statements get the same five values.
    nlohmann::json binds = {{"SYSID", 1},
                            {"CODE", text::utf16_to_utf8(c.texts[0]) + "%"},
                            {"NAME1", text::utf16_to_utf8(c.texts[1]) + "%"},
                            {"NAME2", "%" + text::utf16_to_utf8(c.texts[2]) + "%"},
                            {"NAME3", "%" + text::utf16_to_utf8(c.texts[3]) + "%"}};
    EXPECT_EQ(ran[0].params, binds);
    EXPECT_EQ(ran[1].params, binds);
  }
  // Still the last case of the loop, since no Exec has run since. Any case would do, because the
  // search texts are bound and the statement stays the same.
  EXPECT_EQ(Ran()[0].sql,
            "SELECT A.*, B.NAME AS ITEMNAME FROM DE_SUBLIST A INNER JOIN DE_List B  ON A.DEXMID = B.Code  WHERE A.SYSID "
            "= :SYSID AND  CAST(A.CODE AS VARCHAR(24))  LIKE :CODE AND (A.NAME LIKE :NAME1 AND A.NAME LIKE :NAME2 AND "
            "A.NAME LIKE :NAME3)  order by A.CODE");
  EXPECT_EQ(Ran()[1].sql,
            "SELECT A.DeCode, a.rcjcode, a.sysid, a.iwastagevalue, c.name,  c.ivalue, c.unit, c.itype, c.iskey   from "
            "de_wastagevalue a  inner join de_sublist b on a.decode = b.dezmid AND a.SYSID = B.SYSID  left join "
            "DE_Listdedj c on a.rcjcode = c.code AND a.SYSID = c.SYSID   WHERE A.SYSID = :SYSID AND CAST(B.CODE AS "
            "VARCHAR(24)) LIKE :CODE AND  (B.NAME LIKE :NAME1 AND B.NAME LIKE :NAME2 AND B.NAME LIKE :NAME3) order by "
            "a.decode,  cast(a.rcjcode as integer)");
}

TEST_F(ProjectExecTest, SubItemPageIsTheSharedPagedSearch) {
  // The page number counts from 0, so page 2 of 20 rows skips 2 * 20 = 40. The text is split at
  // the blank into two words, each upper-cased and matched on its own.
  ExecResult r = Exec(1005, Array({Variant::Int(3), Variant::Int(1), Text(u"ab cd"), Variant::Int(2), Variant::Int(20),
                                   Variant::Bool(true)}));
  ASSERT_TRUE(r.ok()) << r.error;
  auto ran = Ran();
  ASSERT_EQ(ran.size(), 2u);
  EXPECT_THAT(ran[0].sql, ::testing::StartsWith("SELECT FIRST 20 SKIP 40 A.*, B.NAME AS ITEMNAME"));
  EXPECT_THAT(ran[0].sql, ::testing::EndsWith(" WHERE A.SYSID = 3 AND UPPER(A.NAME) LIKE :Param0 AND UPPER(A.NAME) "
                                              "LIKE :Param1 order by A.CODE"));
  EXPECT_EQ(ran[0].params, (nlohmann::json{{"Param0", "%AB%"}, {"Param1", "%CD%"}}));
  // The second statement lists the codes found on the page. With none found it still needs
  // something between the brackets to be valid SQL, and it still returns a packet, only without
  // rows.
  EXPECT_THAT(ran[1].sql, HasSubstr("b.code in ('')")) << "an empty page";
  EXPECT_TRUE(DecodePacket(Elements(r.value)[1]).rows.empty());

  // A page size of 1 keeps just the first match in code order. With the last argument false no
  // wastage is fetched, and element 1 is an empty variant instead of a packet.
  r = Exec(1005, Array({Variant::Int(1), Variant::Int(3), Text(u"rgwy"), Variant::Int(0), Variant::Int(1),
                        Variant::Bool(false)}));
  ASSERT_TRUE(r.ok()) << r.error;
  EXPECT_EQ(Column(DecodePacket(Elements(r.value)[0]), "CODE"), std::vector<std::string>{"1-1-1"});
  EXPECT_EQ(Elements(r.value)[1].vt, com::VT_EMPTY);
}

// A word may match in the code, the name, NAMEJP or the unit, and every word has to match
// somewhere. So 1-2-1, whose NULL name hides it from tag 107, is found here by 1-2- in its code
// and m3 in its unit.
TEST_F(ProjectExecTest, SubItemsByWordsMatchEveryWordInSomeColumn) {
  struct Case {
    std::u16string words;
    std::vector<std::string> codes;     // element 0, distinct
    std::vector<std::string> wastage;   // element 1: DECODE/RCJCODE
  } cases[] = {
      {u"rgwy", {"1-1-1", "1-1-2"}, {"1001/1", "1001/10", "1001/999", "1001/1999", "1002/1", "1002/77"}},
      {u"人工  1000m3 硬土", {"1-1-2"}, {"1002/1", "1002/77"}},
      {u"\"机械打眼开炸\"\"坚石\"\"\"", {"1-2-2"}, {}},
      {u"1-2- m3", {"1-2-1", "1-2-2"}, {"1003/1"}},
      {u"it's", {}, {}},
      // No words: every sub-item of the library and all their wastage rows.
      {u"", {"1-1-1", "1-1-2", "1-2-1", "1-2-2"},
       {"1001/1", "1001/10", "1001/999", "1001/1999", "1002/1", "1002/77", "1003/1"}},
      {u"   ", {"1-1-1", "1-1-2", "1-2-1", "1-2-2"},
       {"1001/1", "1001/10", "1001/999", "1001/1999", "1002/1", "1002/77", "1003/1"}},
  };
  for (const auto& c : cases) {
    ExecResult r = Exec(1111, Array({Variant::Int(1), Text(c.words)}));
    ASSERT_TRUE(r.ok()) << text::utf16_to_utf8(c.words) << ": " << r.error;
    auto pair = Elements(r.value);
    std::vector<std::string> codes = Column(DecodePacket(pair[0]), "CODE");
    // std::unique drops neighbouring repeats only, which is enough because the statement orders by
    // code. The repeats come from the item join that ignores the library, as in tag 107.
    codes.erase(std::unique(codes.begin(), codes.end()), codes.end());
    EXPECT_EQ(codes, c.codes) << text::utf16_to_utf8(c.words);
    packet::DataPacket w = DecodePacket(pair[1]);
    std::vector<std::string> wastage;
    auto decode = Column(w, "DECODE"), rcj = Column(w, "RCJCODE");
    for (std::size_t i = 0; i < decode.size(); ++i) wastage.push_back(decode[i] + "/" + rcj[i]);
    EXPECT_EQ(wastage, c.wastage) << text::utf16_to_utf8(c.words);
    // Only the library is bound, so the words stand in the statement text itself. That is why the
    // word it's has a case: its quote must not end the SQL literal early, and the call has to
    // succeed without rows.
    for (const auto& t : Ran()) EXPECT_EQ(t.params, (nlohmann::json{{"SYSID", 1}}));
  }

  // Quotes keep a blank inside a word, so this gives two words, a and b c, and hence two bracketed
  // groups joined by and. Only the NAMEJP comparison is upper-cased; the other three columns take
  // the word as typed.
  ASSERT_TRUE(Exec(1111, Array({Variant::Int(1), Text(u"a \"b c\"")})).ok());
  auto ran = Ran();
  ASSERT_EQ(ran.size(), 2u);
  EXPECT_EQ(ran[0].sql,
            "SELECT A.*, B.NAME AS ITEMNAME FROM DE_SUBLIST A INNER JOIN DE_List B  ON A.DEXMID = B.Code  WHERE A.SYSID "
            "= :SYSID AND (a.code Like '%a%' or a.name Like '%a%' or UPPER(a.namejp) like '%A%' or a.Unit like '%a%') "
            "and (a.code Like '%b c%' or a.name Like '%b c%' or UPPER(a.namejp) like '%B C%' or a.Unit like '%b c%') "
            "order by a.code");
  // Carries the same two groups with alias b in place of a, so both packets are filtered alike.
  EXPECT_EQ(ran[1].sql,
            "SELECT A.DeCode, a.rcjcode, a.sysid, a.iwastagevalue, c.name,  c.ivalue, c.unit, c.itype, c.iskey   from "
            "de_wastagevalue a  inner join de_sublist b on a.decode = b.dezmid AND a.SYSID = B.SYSID  left join "
            "DE_Listdedj c on a.rcjcode = c.code AND a.SYSID = c.SYSID   WHERE A.SYSID = :SYSID  AND (b.code Like "
            "'%a%' or b.name Like '%a%' or UPPER(b.namejp) like '%A%' or b.Unit like '%a%') and (b.code Like '%b c%' "
            "or b.name Like '%b c%' or UPPER(b.namejp) like '%B C%' or b.Unit like '%b c%') order by a.decode,  "
            "cast(a.rcjcode as integer)");

  // Without words no condition follows the library, not even an empty bracket, which would be
  // invalid SQL.
  ASSERT_TRUE(Exec(1111, Array({Variant::Int(1), Text(u"")})).ok());
  EXPECT_THAT(RanSql(), ElementsAre(::testing::EndsWith("WHERE A.SYSID = :SYSID order by a.code"),
                                    ::testing::EndsWith("WHERE A.SYSID = :SYSID  order by a.decode,  cast(a.rcjcode as integer)")));
}

}  // namespace
}  // namespace lh::server::testing
