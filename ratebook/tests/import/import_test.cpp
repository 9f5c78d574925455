// The import of the other vendor's price files into the buffer: which
// price table and columns are read, which records are taken, the code
// mapping, and the files it refuses.

#include <gtest/gtest.h>

#include <fstream>

#include "platform/jet/text_codec.h"
#include "ratebook/core/import/code_mapping.h"
#include "ratebook/core/import/import_error.h"
#include "ratebook/core/import/import_save.h"
#include "ratebook/core/import/tarvo_import.h"
#include "ratebook/core/import/xxj_area.h"
#include "ratebook/tests/import/tarvo_files.h"
#include "ratebook/tests/price_files.h"

namespace lh::ratebook {
namespace {

using testing::BgqTable;
using testing::TempFolder;
using jet::ColumnType;

// One buffer record as text: 编号|名称|规格|单位|单价|Kel代号.
std::vector<std::string> buffer_rows(const ImportBuffer& b) {
  // A value of a kind not handled below, such as NULL, adds nothing between its bars. A record
  // with only a code and a price of zero becomes "1005||||0.00|".
  const auto& cds = b.cdsQtXxj();
  std::vector<std::string> out;
  // Records are numbered from 1, fields from 0.
  for (std::size_t r = 1; r <= cds.record_count(); ++r) {
    std::string line;
    for (std::size_t f = 0; f < cds.fields().size(); ++f) {
      const packet::Value& v = cds.value_at(r, f);
      if (f) line += "|";
      if (v.kind() == packet::ValueKind::integer) line += std::to_string(v.as_integer());
      else if (v.kind() == packet::ValueKind::floating) {
        char buf[32];
        // Two fixed decimals make the expected texts independent of how a double prints by
        // default.
        std::snprintf(buf, sizeof buf, "%.2f", v.as_floating());
        line += buf;
      }
      else if (v.kind() == packet::ValueKind::wide_text) line += jet::utf16_to_utf8(v.as_wide_text());
    }
    out.push_back(line);
  }
  return out;
}

class TarvoImportTest : public ::testing::Test {
protected:
  void SetUp() override {
    library_ = folder_ / "信息价文件库";
    mapping_ = folder_ / "TarvoToKelBm.txt";
    // The three lines give an integer, a value with letters, and a code with a leading blank. The
    // last one matters in CodesAndTheirMapping, where the blank must survive until the lookup.
    testing::write_bytes(mapping_, "1001=20001\r\n1002=abc\r\n 7=30007\n");
    testing::write_system_library(system_library_, {{20001, "部颁水泥", "吨", 3}});
  }

  // Writes the tables as a new bulletin and imports it into buffer_. The area is what the user
  // would pick when asked; an empty one stands for cancelling, and the result is then empty.
  std::optional<TarvoImportResult> run(const std::vector<BgqTable>& tables, std::string area = "福州") {
    testing::write_bgq(source_(), tables);
    // Cleared first, so that it stays empty when the import never calls the area function.
    asked_.clear();
    TarvoImportRequest request{source_(), mapping_, library_,
                               [&](const jet::Database& ado, const std::string& table) {
                                 // Records the areas on offer at the moment the import asks, from
                                 // the same database and table it passes in.
                                 asked_ = xxj_area_columns(ado, table);
                                 return area;
                               }};
    return import_tarvo_file(request, buffer_);
  }
  std::filesystem::path source_() const { return folder_ / "bulletin.bgq"; }

  TempFolder folder_;
  // system_library_ is initialised from folder_, so folder_ has to be declared before it.
  std::filesystem::path library_, mapping_, system_library_ = folder_ / "信息价" / "系统库.mdb";
  ImportBuffer buffer_;
  std::vector<std::string> asked_;  // the areas offered, empty when not asked
};

TEST_F(TarvoImportTest, PriceTableOrderColumnRolesAndSuggestedPath) {
  const std::vector<std::tuple<std::string, std::string, double>> rows = {{"1001", "水泥", 350.5}, {"1003", "砂", 80}};
  // One set of tables with everything the import must derive from it: the table chosen, whether
  // the Kel代号 column is shown, the suggested file name, the areas offered and the first record.
  struct Case {
    const char* what;
    std::vector<BgqTable> tables;
    std::string table;
    bool kel_shown;
    // Without a value the import must suggest no path at all, as for MonthPrice with its own price
    // column.
    std::optional<std::string> suggested;  // file name of sQtXxjFile
    std::vector<std::string> offered;      // areas asked for
    std::string first_row;
  };
  // The area case reads 351.50, not 350.50, which shows that the second price column, 福州, was read
  // and not the first. 其他 is a column there too but is not offered. The last case gives the two
  // code and price columns different values, so 1001 and 2.00 prove which of each pair wins.
  const std::vector<Case> cases = {
      {"JiXiePrice before MonthPrice",
       {testing::price_table("MonthPrice", "库编码", {"单价"}, rows), testing::price_table("JiXiePrice", "库编码", {"单价"}, rows)},
       "JiXiePrice", false, "福州市_2024年第3期.mdb", {}, "1001|水泥|规格1|t|350.50|20001"},
      {"MonthPrice with its own price: no area asked, path kept",
       {testing::price_table("MonthPrice", "库编码", {"单价"}, rows)}, "MonthPrice", true, std::nullopt, {},
       "1001|水泥|规格1|t|350.50|20001"},
      {"MonthPrice by area, offered in column order",
       {testing::price_table("MonthPrice", "库编码", {"厦门", "福州", "其他"}, rows)}, "MonthPrice", true,
       "福州_2024年第3期.mdb", {"厦门", "福州"}, "1001|水泥|规格1|t|351.50|20001"},
      {"CountyPrice with CL_NO and CL_DJ, names in any letter case",
       {testing::price_table("countyprice", "cl_no", {"CL_DJ"}, rows)}, "countyprice", false,
       "福州市_2024年第3期.mdb", {}, "1001|水泥|规格1|t|350.50|20001"},
      {"TreePrice with its CL_ columns", {testing::price_table("TreePrice", "CL_NO", {"单价"}, rows)}, "TreePrice",
       false, "福州市_2024_三季度.mdb", {}, "1001|水泥|规格1|t|350.50|20001"},
      {"YearPrice", {testing::price_table("YearPrice", "库编码", {"CL_DJ"}, rows)}, "YearPrice", false, "2024.mdb", {},
       "1001|水泥|规格1|t|350.50|20001"},
      {"库编码 before CL_NO, 单价 before CL_DJ",
       {BgqTable{"JiXiePrice",
                 {{"CL_NO"}, {"库编码"}, {"库名称"}, {"库规格"}, {"库单位"}, {"CL_DJ", ColumnType::Double}, {"单价", ColumnType::Double}},
                 {{std::string("9"), std::string("1001"), std::string("水泥"), std::string("袋"), std::string("t"), 1.0, 2.0}}}},
       "JiXiePrice", false, "福州市_2024年第3期.mdb", {}, "1001|水泥|袋|t|2.00|20001"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto result = run(c.tables);
    // The expectations below dereference the result, so an empty one has to end the test here.
    ASSERT_TRUE(result);
    EXPECT_EQ(result->table, c.table);
    EXPECT_EQ(result->kel_code_shown, c.kel_shown);
    if (c.suggested) {
      ASSERT_TRUE(result->sQtXxjFile);
      EXPECT_EQ(*result->sQtXxjFile, library_ / *c.suggested);
    } else {
      EXPECT_FALSE(result->sQtXxjFile);
    }
    EXPECT_EQ(asked_, c.offered);
    // front() on an empty vector is undefined, so this must be an assertion and not an
    // expectation.
    ASSERT_FALSE(buffer_rows(buffer_).empty());
    EXPECT_EQ(buffer_rows(buffer_).front(), c.first_row);
    EXPECT_TRUE(buffer_.complete());

    // Saved: each buffer record, and 1001 again under the library's 20001.
    const auto saved = folder_ / ("saved-" + c.table + ".mdb");
    // A new connection for each case. Table names repeat, for instance two cases save to
    // saved-MonthPrice.mdb, and a connection kept from the earlier one would still hold that file.
    SaveConnection connection;
    save_import_buffer(buffer_, {saved}, system_library_, connection);
    const auto rows = testing::exported_rows(saved);
    // Only 1001 has a mapping into the library, so there is exactly one row more than the buffer
    // has records. It comes right after 1001, the first record, hence rows[1] below.
    ASSERT_EQ(rows.size(), buffer_.cdsQtXxj().record_count() + 1);
    EXPECT_EQ(rows[1][1], "20001");
    EXPECT_EQ(rows[1][2], "部颁水泥");
    EXPECT_EQ(testing::reader_and_check_faults(saved), std::vector<std::string>{});
  }
}

TEST_F(TarvoImportTest, CodesAndTheirMapping) {
  // The codes cover each way a record is kept or dropped. "12a", the empty code and 3000000000,
  // which exceeds the 32-bit limit of 2147483647, are left out; -5 is a valid integer and stays.
  // The specifications are numbered by source row, so the gaps in the expected list show which
  // rows were skipped.
  BgqTable t = testing::price_table("JiXiePrice", "库编码", {"单价"},
                                    {{"1001", "整数映射", 1}, {"1002", "字母映射", 2}, {"1004", "无映射", 3},
                                     {"12a", "编码带字母", 4}, {" 7", "前导空格", 5}, {"", "空编码", 6},
                                     {"3000000000", "超出整数", 7}, {"-5", "负数", 8}});
  t.rows.push_back({std::string("1005"), jet::Null{}, jet::Null{}, jet::Null{}, jet::Null{}});  // NULL price is 0
  ASSERT_TRUE(run({t}));
  // 1002 is kept although "abc" is no integer; only its Kel代号 stays empty. " 7" is looked up with
  // its blank, which finds 30007, but is stored as 7.
  EXPECT_EQ(buffer_rows(buffer_), (std::vector<std::string>{"1001|整数映射|规格1|t|1.00|20001", "1002|字母映射|规格2|t|2.00|",
                                                            "1004|无映射|规格3|t|3.00|", "7|前导空格|规格5|t|5.00|30007",
                                                            "-5|负数|规格8|t|8.00|", "1005||||0.00|"}));
}

TEST_F(TarvoImportTest, PricesAsTextAndNumbersOfEveryKind) {
  // Here the column types are the other way round from usual: the code is a number and the price
  // is text.
  BgqTable t{"JiXiePrice", {{"库编码", ColumnType::Long}, {"库名称"}, {"库规格"}, {"库单位"}, {"单价"}}, {}};
  // Blanks around a price are ignored, an empty price counts as 0, and an exponent or a plus sign
  // is accepted: "1e2" gives 100.00.
  for (auto [code, price] : std::vector<std::pair<int, const char*>>{{1, " 12.5 "}, {2, ""}, {3, "1e2"}, {4, "+3"}})
    t.rows.push_back({std::int64_t{code}, std::string("n"), std::string("s"), std::string("u"), std::string(price)});
  // None of these codes is in the mapping file, so the last field of each expected record is
  // empty.
  ASSERT_TRUE(run({t}));
  EXPECT_EQ(buffer_rows(buffer_),
            (std::vector<std::string>{"1|n|s|u|12.50|", "2|n|s|u|0.00|", "3|n|s|u|100.00|", "4|n|s|u|3.00|"}));
}

TEST_F(TarvoImportTest, CancelledAreaLeavesAnEmptyCompleteBuffer) {
  // The empty area is the answer of a user who cancels. The table itself is valid, so nothing but
  // the answer ends this import.
  const auto result = run({testing::price_table("MonthPrice", "库编码", {"福州"}, {{"1001", "水泥", 1}})}, "");
  EXPECT_FALSE(result);
  EXPECT_TRUE(buffer_.is_open());
  // Cancelling still finishes the fill, unlike a failed import, which leaves a new buffer
  // incomplete.
  EXPECT_TRUE(buffer_.complete());
  EXPECT_EQ(buffer_.cdsQtXxj().record_count(), 0u);
}

TEST_F(TarvoImportTest, BadFilesAreRefusedWithAMessage) {
  // A table that imports without fault, for the cases where the fault lies in BGQ or in the
  // mapping file.
  const auto good = [] { return testing::price_table("JiXiePrice", "库编码", {"单价"}, {{"1001", "水泥", 1}}); };
  // Makes a function for the case table that writes a bulletin with the given damage. The damage
  // is captured by value, because the function runs long after this call has returned.
  const auto damaged = [](testing::PageDamage damage) {
    return [damage](const std::filesystem::path& s, const std::filesystem::path&) { testing::write_damaged_bulletin(s, damage); };
  };
  // make() writes the source, and for some cases spoils the mapping file; message_part is the text
  // that tells this refusal from the others.
  struct Case {
    const char* what;
    std::function<void(const std::filesystem::path& source, const std::filesystem::path& mapping)> make;
    std::string message_part;
  };
  // Passing nullopt to write_bgq leaves out the BGQ table it otherwise adds. Each case has one
  // fault only, so the message cannot stem from another check. In the last one 0x81 cannot start a
  // UTF-8 character, and 0x20 is no valid second byte in GBK.
  const std::vector<Case> cases = {
      {"not a Jet file", [](auto& s, auto&) { testing::write_bytes(s, "City,Price\n福州,1\n"); }, "不是可读的Access数据库"},
      {"no BGQ", [&](auto& s, auto&) { testing::write_bgq(s, {good()}, std::nullopt); }, "没有表“BGQ”"},
      {"empty BGQ",
       [&](auto& s, auto&) {
         // The empty BGQ is passed as an ordinary table, with a column but no rows.
         testing::write_bgq(s, {BgqTable{"BGQ", {{"City"}}, {}}, good()}, std::nullopt);
       },
       "的表“BGQ”没有记录"},
      {"no price table", [](auto& s, auto&) { testing::write_bgq(s, {BgqTable{"OtherPrice", {{"库编码"}}, {}}}); }, "没有价格表"},
      {"no code column",
       [](auto& s, auto&) { testing::write_bgq(s, {BgqTable{"JiXiePrice", {{"库名称"}, {"库规格"}, {"库单位"}, {"单价"}}, {}}}); },
       "没有编码列"},
      {"no price column",
       [](auto& s, auto&) { testing::write_bgq(s, {BgqTable{"CountyPrice", {{"库编码"}, {"库名称"}, {"库规格"}, {"库单位"}}, {}}}); },
       "没有单价列"},
      {"no name column",
       [](auto& s, auto&) { testing::write_bgq(s, {BgqTable{"YearPrice", {{"库编码"}, {"库规格"}, {"库单位"}, {"单价"}}, {}}}); },
       "没有列“库名称”"},
      {"MonthPrice without area columns",
       [](auto& s, auto&) { testing::write_bgq(s, {testing::price_table("MonthPrice", "库编码", {"北京"}, {})}); },
       "也没有任何地区的价格列"},
      {"a price that is not a number",
       [](auto& s, auto&) {
         // The first record is valid, so the import fails midway, and the message must count
         // records from 1 to name the second.
         testing::write_bgq(s, {BgqTable{"JiXiePrice",
                                         {{"库编码"}, {"库名称"}, {"库规格"}, {"库单位"}, {"单价"}},
                                         {{std::string("1"), std::string("a"), std::string(""), std::string(""), std::string("2")},
                                          {std::string("2"), std::string("b"), std::string(""), std::string(""), std::string("十元")}}}});
       },
       "第2条记录的单价“十元”不是数字"},
      {"a zeroed data page", damaged(testing::PageDamage::zeroed_page),
       "的表“JiXiePrice”已损坏，未导入：table \"JiXiePrice\", page"},
      {"a data page of another table", damaged(testing::PageDamage::page_of_another_table),
       "listed in the table's map but not one of its data pages"},
      {"a row count that does not match the pages", damaged(testing::PageDamage::row_count_off_by_one),
       "definition says 199 rows, the pages hold 200"},
      {"mapping file missing", [&](auto& s, auto& m) { testing::write_bgq(s, {good()}); std::filesystem::remove(m); },
       "找不到代码对照文件"},
      {"mapping file empty", [&](auto& s, auto& m) { testing::write_bgq(s, {good()}); testing::write_bytes(m, "\r\n"); },
       "是空的"},
      {"mapping file neither UTF-8 nor GBK",
       [&](auto& s, auto& m) { testing::write_bgq(s, {good()}); testing::write_bytes(m, "1=2\n\x81\x20=3\n"); },
       "既不是UTF-8文本也不是GBK文本"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Both files are reset before make(), since an earlier case may have removed or emptied the
    // mapping file.
    std::filesystem::remove(source_());
    testing::write_bytes(mapping_, "1001=20001\n");
    c.make(source_(), mapping_);
    std::string before;
    {
      // The inner scope closes this stream before the import opens the same file.
      std::ifstream in(source_(), std::ios::binary);
      before.assign(std::istreambuf_iterator<char>(in), {});
    }
    // A new buffer for each case, so that complete() below cannot be true because of an earlier
    // import.
    ImportBuffer fresh;
    // An area is always given, so MonthPrice without area columns has to be refused for its
    // columns and cannot pass as a cancelled import.
    TarvoImportRequest request{source_(), mapping_, library_, [](const jet::Database&, const std::string&) {
                                 return std::string("福州");
                               }};
    try {
      import_tarvo_file(request, fresh);
      ADD_FAILURE() << "imported";
    } catch (const ImportError& e) {
      EXPECT_NE(std::string(e.what()).find(c.message_part), std::string::npos) << e.what();
    }
    EXPECT_FALSE(fresh.complete());
    std::ifstream in(source_(), std::ios::binary);
    // The import must only read the bulletin; comparing all bytes also catches a change made
    // merely by opening it.
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), before) << "the source was changed";
  }
}

// parse() finds out the encoding by itself, and TranCodeToKel looks up one code in the result.
TEST(CodeMapping, EncodingsAndLines) {
  struct Case {
    const char* what;
    std::string bytes;
    std::string code, mapped;
  };
  // For "x=1=2" the code ends at the first equals sign, so the value is "1=2", and the later "x=3"
  // is ignored. A line with no equals sign does not count as a first line: after "x", the line
  // "x=5" still gives 5.
  const std::vector<Case> cases = {
      {"GBK", "\xcb\xae\xc4\xe0=123\r\n", "水泥", "123"},
      {"UTF-8", "水泥=124\n", "水泥", "124"},
      {"UTF-8 with BOM", "\xEF\xBB\xBF水泥=125\n", "水泥", "125"},
      {"lone CR line ends", "a=1\rb=2\r", "b", "2"},
      {"letter case ignored", "Ab=7\n", "aB", "7"},
      {"first line wins, value after the first =", "x=1=2\nx=3\n", "x", "1=2"},
      {"a line without = never matches", "x\nx=5\n", "x", "5"},
      {"no line: empty", "y=5\n", "x", ""},
      {"blanks are part of the code", " 7=8\n", "7", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A code without a line gives an empty string, not an error, which lets the import keep such a
    // record.
    EXPECT_EQ(CodeMapping::parse(c.bytes, "m.txt").TranCodeToKel(c.code), c.mapped);
  }
  // The byte order mark settles the encoding as UTF-8, so bytes that do not fit are refused and
  // GBK is not tried.
  EXPECT_THROW(CodeMapping::parse("\xEF\xBB\xBF\xc4\xe0=1\n", "m.txt"), ImportError);  // BOM, then GBK
}

}  // namespace
}  // namespace lh::ratebook
