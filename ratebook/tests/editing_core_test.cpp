// Changes of many records at once without a window: the clipboard's cell
// blocks, a paste planned and checked against the record rules, and the
// batches that undo and redo it, each written file read back by mdbtools
// and mdb-reader.

#include <gtest/gtest.h>

#include "platform/jet/page_file.h"
#include "platform/text/encoding.h"
#include "ratebook/core/cell_block.h"
#include "ratebook/core/paste_plan.h"
#include "ratebook/core/record_changes.h"
#include "ratebook/tests/price_files.h"

namespace lh::ratebook {
namespace {

using testing::PriceRow;
using Row = testing::ExportedRow;
namespace fs = std::filesystem;

TEST(CellBlock, TabSeparatedTextAsSpreadsheetsPutItOnTheClipboard) {
  struct Case {
    std::u16string text;
    CellBlock expected;
  } cases[] = {
      {u"", {}},
      {u"a\tb\nc\td\n", {{u"a", u"b"}, {u"c", u"d"}}},
      {u"a\tb\r\nc\td", {{u"a", u"b"}, {u"c", u"d"}}},
      {u"a\t\t\n\n", {{u"a", u"", u""}, {u""}}},
      {u"\"x\ty\"\t\"two\nlines\"\t\"say \"\"hi\"\"\"\n", {{u"x\ty", u"two\nlines", u"say \"hi\""}}},
      {u"\"\"", {{u""}}},
      {u"12\"\t5\"", {{u"12\"", u"5\""}}},  // quotes inside a cell are kept
  };
  for (const Case& c : cases) EXPECT_EQ(parse_tab_separated(c.text), c.expected) << text::utf16_to_utf8(c.text);
}

TEST(CellBlock, CopiedBlocksReadBackAsTheyWereAndEscapeInHtml) {
  const CellBlock block = {{u"101", u"水泥 \"P.O\"", u"a\tb"}, {u"\"q", u"x\ny", u"<&>"}};
  EXPECT_EQ(to_tab_separated({{u"1", u"a"}, {u"2", u""}}), u"1\ta\n2\t\n");
  EXPECT_EQ(parse_tab_separated(to_tab_separated(block)), block);
  const std::u16string html = to_html_table(block);
  EXPECT_NE(html.find(u"<tr><td>101</td><td>水泥 &quot;P.O&quot;</td><td>a\tb</td></tr>"), std::u16string::npos);
  EXPECT_NE(html.find(u"<td>x<br>y</td><td>&lt;&amp;&gt;</td>"), std::u16string::npos);
  EXPECT_NE(html.find(u"charset=\"utf-8\""), std::u16string::npos);
}

class BatchTest : public ::testing::Test {
protected:
  void open(const std::vector<PriceRow>& rows, bool foreign = false) {
    records_.close();
    file_.reset();
    path_ = tmp_ / "prices.mdb";
    fs::remove(path_);
    foreign ? testing::write_foreign_file(path_, rows) : testing::write_price_file(path_, rows);
    file_ = PriceFile::open(path_);
    records_.fill(*file_);
  }
  std::vector<Row> on_disk() const { return testing::exported_rows(path_); }
  PastePlan plan(const CellBlock& block, std::size_t row, std::size_t column) {
    return plan_paste(records_, block, row, column);
  }
  ApplyOutcome apply(const ChangeBatch& batch) { return apply_changes(records_, file_.get(), batch); }
  // What a record set shows: every row of the view.
  std::vector<RecordRow> view() const {
    std::vector<RecordRow> out;
    for (std::size_t r = 1; r <= records_.data().record_count(); ++r) out.push_back(row_at(records_, r));
    return out;
  }
  void expect_readers_agree() { EXPECT_EQ(testing::reader_and_check_faults(path_), std::vector<std::string>{}); }

  testing::TempFolder tmp_;
  fs::path path_;
  std::unique_ptr<PriceFile> file_;
  RecordSet records_;
};

Row row(const char* code, const char* name, std::optional<std::string> guige, std::optional<std::string> unit,
        const char* price) {
  return {"0", code, name, guige, unit, price};
}

const std::vector<PriceRow> kThree = {{3, "水泥", "", "t", 300}, {1, "砂", "", "m3", 60}, {2, "石", "", "m3", 70}};

// In a view sorted by Code the block lands on the rows the person sees,
// converted by each column's rules, and runs past the end into new records.
TEST_F(BatchTest, APasteChangesTheRowsShownAndAddsThosePastTheEnd) {
  open(kThree);
  records_.sort("Code", SortOrder::ascending);  // 1 砂, 2 石, 3 水泥
  // From the 名称 column of the second row on: 名称, 规格, 单位, 单价.
  const CellBlock block = {{u"碎石", u"2-4cm", u"m3", u" 75.256789"},
                           {u"水泥", u"", u"t", u"300"},  // as it is: no change
                           {u"钢筋", u"Φ12", u"t", u""}};
  // A new record needs its code: the paste is refused at the last row's 代号.
  PastePlan p = plan(block, 1, 1);
  ASSERT_TRUE(p.refusal);
  EXPECT_EQ(p.refusal->kind, PasteRefusal::Kind::code_empty);
  EXPECT_EQ(p.refusal->row, 2u);
  EXPECT_EQ(p.refusal->column, 0u);

  p = plan({{u"2", u"碎石", u"2-4cm", u"m3", u"75.256789"}, {u"3", u"水泥"}, {u"4", u"钢筋", u"Φ12", u"t"}}, 1, 0);
  ASSERT_FALSE(p.refusal);
  EXPECT_EQ(p.batch.size(), 2u);  // the unchanged row is left alone
  EXPECT_EQ(p.added, 1u);
  const ApplyOutcome done = apply(p.batch);
  ASSERT_FALSE(done.refusal);
  EXPECT_TRUE(done.written) << done.error;
  EXPECT_EQ(records_.unsaved_changes(), 0u);
  // Money keeps four decimals; an empty price becomes 0; the sort holds.
  EXPECT_EQ(on_disk(), (std::vector<Row>{row("3", "水泥", std::nullopt, "t", "300.0000"),
                                         row("1", "砂", std::nullopt, "m3", "60.0000"),
                                         row("2", "碎石", "2-4cm", "m3", "75.2568"),
                                         row("4", "钢筋", "Φ12", "t", "0.0000")}));
  EXPECT_EQ(records_.data().value_at(4, records_.field("Code")), packet::Value::integer(4));
  EXPECT_EQ(records_.data().value_at(done.first_recno, records_.field("Name")), packet::Value::wide_text(u"碎石"));
  expect_readers_agree();
}

TEST_F(BatchTest, AFaultAnywhereRefusesTheWholePasteNamingItsRowAndColumn) {
  open(kThree);
  using Kind = PasteRefusal::Kind;
  const std::u16string fifty_one(51, u'长');
  struct Case {
    CellBlock block;
    std::size_t row, column;  // where the block goes
    Kind kind;
    std::size_t at_row, at_column;
  } cases[] = {
      {{{u"5", u"甲"}, {u"x6", u"乙"}}, 3, 0, Kind::not_integer, 1, 0},
      {{{u"5", u"甲"}, {u"2147483648", u"乙"}}, 3, 0, Kind::not_integer, 1, 0},
      {{{u"10"}, {u"1,000"}}, 0, 4, Kind::not_number, 1, 4},
      {{{u"10"}, {u"¥5"}}, 0, 4, Kind::not_number, 1, 4},
      {{{u"甲", fifty_one}}, 0, 1, Kind::too_long, 0, 2},
      {{{u"t", u"1", u"多"}}, 0, 3, Kind::past_last_column, 0, 5},
      {{{u"5", u"甲"}, {u"6", u"  "}}, 3, 0, Kind::name_empty, 1, 1},
      {{{u"5", u"甲"}, {u"", u"乙"}}, 3, 0, Kind::code_empty, 1, 0},
      {{{u"5", u"甲"}, {u"5", u"乙"}}, 3, 0, Kind::duplicate_key, 1, 0},  // within the block
      {{{u"7"}, {u"3"}}, 0, 0, Kind::duplicate_key, 1, 0},              // with a record not pasted over
  };
  for (const Case& c : cases) {
    const PastePlan p = plan(c.block, c.row, c.column);
    ASSERT_TRUE(p.refusal) << static_cast<int>(c.kind);
    EXPECT_EQ(p.refusal->kind, c.kind);
    EXPECT_EQ(p.refusal->row, c.at_row) << static_cast<int>(c.kind);
    EXPECT_EQ(p.refusal->column, c.at_column) << static_cast<int>(c.kind);
  }
  EXPECT_EQ(plan({{u"甲", fifty_one}}, 0, 1).refusal->limit, 50);
  EXPECT_EQ(records_.data().record_count(), 3u);
  EXPECT_EQ(on_disk().size(), 3u);
}

// A batch of many rows is one write of the file: the engine flushes none
// of its rows (a single post flushes its own), the batch is flushed once.
TEST_F(BatchTest, ABatchIsWrittenWithoutAFlushPerRow) {
  open(kThree);
  int flushes = 0;
  file_->database().file().set_io_observer([&](jet::IoStep step, std::uint32_t) {
    flushes += step == jet::IoStep::FileSync || step == jet::IoStep::JournalSync;
    return jet::IoFault::None;
  });
  CellBlock block;
  for (int i = 0; i < 50; ++i) block.push_back({text::utf8_to_utf16(std::to_string(1000 + i)), u"新材料"});
  const PastePlan p = plan(block, 3, 0);
  ASSERT_FALSE(p.refusal);
  const ApplyOutcome done = apply(p.batch);
  ASSERT_TRUE(done.written) << done.error;
  EXPECT_EQ(flushes, 0);
  EXPECT_EQ(on_disk().size(), 53u);

  auto& d = records_.data();
  d.move_to(1);
  d.edit();
  d.set_value("Name", packet::Value::wide_text(u"水泥（袋装）"));
  ASSERT_EQ(records_.post(), PostResult::posted);
  EXPECT_GT(flushes, 0);
  expect_readers_agree();
}

// Changes reach the file one at a time by their old keys, so codes cannot
// swap places within one paste: the second record would meet the first.
TEST_F(BatchTest, ACodeAnotherRowOfThePasteGivesUpIsStillTaken) {
  open(kThree);
  const PastePlan p = plan({{u"1"}, {u"3"}}, 0, 0);
  ASSERT_TRUE(p.refusal);
  EXPECT_EQ(p.refusal->kind, PasteRefusal::Kind::duplicate_key);
  EXPECT_EQ(p.refusal->row, 0u);
  EXPECT_EQ(on_disk()[0][1], "3");
}

// The inverse of a batch takes both the record set and the file back; a
// record whose row changed since is refused, and nothing moves.
TEST_F(BatchTest, TheInverseTakesTheFileBackAndRefusesWhenItsRecordsChanged) {
  open(kThree);
  const std::vector<RecordRow> before = view();
  ChangeBatch batch = plan({{u"3", u"水泥（袋装）"}, {u"1", u"砂"}, {u"2"}, {u"9", u"新"}}, 0, 0).batch;
  batch.push_back({row_at(records_, 3), std::nullopt});  // and record 2 deleted
  ASSERT_FALSE(apply(batch).refusal);
  ASSERT_EQ(on_disk().size(), 3u);
  const std::vector<RecordRow> after = view();

  ASSERT_FALSE(apply(inverse(batch)).refusal);
  // The deleted record comes back at the end of the file's order.
  EXPECT_EQ(on_disk(), (std::vector<Row>{row("3", "水泥", std::nullopt, "t", "300.0000"),
                                         row("1", "砂", std::nullopt, "m3", "60.0000"),
                                         row("2", "石", std::nullopt, "m3", "70.0000")}));
  EXPECT_EQ(view(), before);
  expect_readers_agree();

  // Redo, then a change of one of its records behind it: its undo is refused.
  ASSERT_FALSE(apply(batch).refusal);
  EXPECT_EQ(view(), after);
  ASSERT_FALSE(apply(plan({{u"水泥（散装）"}}, 0, 1).batch).refusal);
  const auto refusal = check_changes(records_, inverse(batch));
  ASSERT_TRUE(refusal);
  EXPECT_EQ(refusal->kind, ChangeRefusal::Kind::record_gone);
  EXPECT_EQ(apply(inverse(batch)).refusal->kind, ChangeRefusal::Kind::record_gone);
  EXPECT_EQ(on_disk().size(), 3u);
  EXPECT_EQ(on_disk()[0][2], "水泥（散装）");

  // Undoing a delete whose code was taken meanwhile would duplicate the key.
  open(kThree);
  const ChangeBatch removal = {{row_at(records_, 1), std::nullopt}};
  ASSERT_FALSE(apply(removal).refusal);
  ASSERT_FALSE(apply(plan({{u"3", u"新水泥"}}, 2, 0).batch).refusal);
  EXPECT_EQ(check_changes(records_, inverse(removal))->kind, ChangeRefusal::Kind::duplicate_key);
}

TEST_F(BatchTest, TheForeignCodedLayoutKeysOnQtCode) {
  open({{1, "水泥", "", "t", 300}, {2, "砂", "", "m3", 60}}, true);
  // 编号, 名称, 规格, 单位, 单价, Kel代号
  PastePlan p = plan({{u"Q7", u"碎石", u"", u"m3", u"75", u"7"}, {u"Q1", u"钢筋", u"", u"t", u"1", u"8"}}, 2, 0);
  ASSERT_TRUE(p.refusal);
  EXPECT_EQ(p.refusal->kind, PasteRefusal::Kind::duplicate_key);
  EXPECT_EQ(p.refusal->row, 1u);
  p = plan({{u"Q7", u"碎石", u"", u"m3", u"75", u"7"}, {u"Q8", u"钢筋", u"", u"t", u"1", u""}}, 2, 0);
  EXPECT_EQ(p.refusal->kind, PasteRefusal::Kind::code_empty);
  EXPECT_EQ(p.refusal->column, 5u);
  p = plan({{u"Q7", u"碎石", u"", u"m3", u"75", std::u16string(21, u'9')}}, 2, 0);
  EXPECT_EQ(p.refusal->kind, PasteRefusal::Kind::too_long);
  EXPECT_EQ(p.refusal->limit, 20);
  p = plan({{u"Q7", u"碎石", u"", u"m3", u"75", u"7"}}, 2, 0);
  ASSERT_FALSE(p.refusal);
  ASSERT_FALSE(apply(p.batch).refusal);
  ASSERT_EQ(on_disk().size(), 3u);
  EXPECT_EQ(on_disk()[2][1], "Q7");
  expect_readers_agree();
}

}  // namespace
}  // namespace lh::ratebook
