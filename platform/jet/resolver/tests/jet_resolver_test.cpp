// A client data set's change log applied to a Jet price table by key,
// through the same provider the server uses.

#include <gtest/gtest.h>

#include <set>

#include "platform/jet/database.h"
#include "platform/jet/resolver/jet_record_source.h"
#include "platform/jet/resolver/jet_resolver.h"
#include "platform/jet/tests/independent_readers.h"
#include "platform/jet/tests/temp_file.h"
#include "platform/packet/binary_packet.h"
#include "platform/packet/client_data_set.h"
#include "platform/packet/packet_error.h"
#include "platform/packet/provider.h"

namespace lh::jet {
namespace {

using packet::ClientDataSet;
using packet::Value;

// The column order matters to the tests, which read stored values by index: 1 is Code, 2 is Name
// and 5 is DJValue.
const char* kPriceTable =
    "Create Table 信息表 (   [FID] Integer,   [Code] Integer,   [Name] Varchar(50),   [Guige] Varchar(50),   "
    "[Unit] Varchar(50),   [DJValue] Money )";

// Gives each test its own database file with three rows, Code 1 to 3. A test loads them into a
// client data set, changes that or the table, and applies the change log.
class JetResolverTest : public ::testing::Test {
protected:
  void SetUp() override {
    path_ = tmp_.path("prices.mdb");
    db_.emplace(Database::create(path_));
    db_->execute(kPriceTable);
    // The price equals the code, as Currency counts ten-thousandths: code 2 stores 20000, which is
    // 2.0. Guige and Unit are not given and read back as null.
    for (auto [code, name] : std::vector<std::pair<int, const char*>>{{1, "水泥"}, {2, "砂"}, {3, "石"}})
      db_->insert("信息表", {{"FID", std::int64_t{0}}, {"Code", std::int64_t{code}}, {"Name", std::string(name)},
                            {"DJValue", Currency{code * 10000}}});
  }

  void load(ClientDataSet& cds) {
    // Code is the key here; FID could not serve, being 0 in all three rows.
    JetRecordSource source(*db_, "信息表", {"Code"});
    cds.load(packet::Provider().get_records(source));
  }

  packet::ApplyResult apply(const ClientDataSet& cds) {
    // Each call makes a new resolver, which remembers no rows, so its first update or removal has
    // to scan the table.
    JetResolver resolver(*db_, "信息表");
    return packet::Provider().apply_updates(cds.delta(), resolver);
  }

  // Maps Code to Name, with a null name as empty text. Of several rows with the same Code only the
  // last one read survives, so this does not suit a table with duplicates.
  std::map<std::int64_t, std::string> names() {
    std::map<std::int64_t, std::string> out;
    for (const auto& r : db_->read_all("信息表"))
      out[std::get<std::int64_t>(r.values[1])] = is_null(r.values[2]) ? "" : std::get<std::string>(r.values[2]);
    return out;
  }

  testing::TempFolder tmp_;
  std::string path_;
  std::optional<Database> db_;
};

TEST_F(JetResolverTest, TableReadsIntoAClientDataSetWithTheKeyFlagged) {
  ClientDataSet cds;
  load(cds);
  ASSERT_EQ(cds.fields().size(), 6u);
  // The key flags come from the column list that load passes to the record source.
  EXPECT_EQ(cds.fields()[1].provider_flags(), packet::kKeyFieldFlags);
  EXPECT_EQ(cds.fields()[2].type(), packet::FieldType::ftWideString);
  EXPECT_EQ(cds.fields()[2].size(), 50);
  EXPECT_EQ(cds.fields()[5].type(), packet::FieldType::ftCurrency);
  ASSERT_EQ(cds.record_count(), 3u);
  ASSERT_TRUE(cds.locate("Code", {Value::integer(2)}));
  EXPECT_EQ(cds.value("Name").as_wide_text(), u"砂");
  // The stored 20000 ten-thousandths arrive as a floating value.
  EXPECT_EQ(cds.value("DJValue").as_floating(), 2.0);
  EXPECT_TRUE(cds.value("Guige").is_null());
}

// Covers an update, a removal and an insert in one delta.
TEST_F(JetResolverTest, ChangeLogAppliesByKeyAndReadsBackWithBothReaders) {
  ClientDataSet cds;
  load(cds);
  ASSERT_TRUE(cds.locate("Code", {Value::integer(2)}));
  cds.edit();
  cds.set_value("Name", Value::wide_text(u"中砂"));
  cds.set_value("DJValue", Value::floating(82.25));
  cds.post();
  ASSERT_TRUE(cds.locate("Code", {Value::integer(3)}));
  cds.remove();
  cds.append();
  cds.set_value("FID", Value::integer(0));
  cds.set_value("Code", Value::integer(4));
  cds.set_value("Name", Value::wide_text(u"碎石 5-20mm"));
  cds.set_value("DJValue", Value::floating(12.5));
  cds.post();
  auto result = apply(cds);
  EXPECT_EQ(result.error_count, 0);
  EXPECT_EQ(names(), (std::map<std::int64_t, std::string>{{1, "水泥"}, {2, "中砂"}, {4, "碎石 5-20mm"}}));
  auto two = db_->find("信息表", "Code", std::int64_t{2});
  ASSERT_EQ(two.size(), 1u);
  // 82.25 went in as a double and must be stored as exactly 822500 ten-thousandths.
  EXPECT_EQ(std::get<Currency>(two[0].values[5]).scaled, 822500);
  // Each difference the comparison reports becomes a failure of its own, so one run shows them
  // all.
  for (const auto& d : testing::compare_with_readers(path_)) ADD_FAILURE() << d;
}

TEST_F(JetResolverTest, RowChangedUnderneathFailsAloneInTheErrorPacket) {
  ClientDataSet cds;
  load(cds);
  // Changes the key behind the data set's back: the client still holds Code 2 while the table now
  // has 20.
  db_->update("信息表", db_->find("信息表", "Code", std::int64_t{2}).at(0).location, {{"Code", std::int64_t{20}}});
  ASSERT_TRUE(cds.locate("Code", {Value::integer(2)}));
  cds.edit();
  cds.set_value("Name", Value::wide_text(u"中砂"));
  cds.post();
  ASSERT_TRUE(cds.locate("Code", {Value::integer(1)}));
  cds.remove();
  auto result = apply(cds);
  // The update of Code 2 finds no row and is reported, but the removal of Code 1 in the same delta
  // still takes effect.
  EXPECT_EQ(result.error_count, 1);
  ASSERT_TRUE(result.errors.has_value());
  ASSERT_EQ(result.errors->rows.size(), 1u);
  EXPECT_EQ(names(), (std::map<std::int64_t, std::string>{{3, "石"}, {20, "砂"}}));
}

TEST_F(JetResolverTest, MultiRecordUpdateRollsTheWholeDeltaBack) {
  // A second row with Code 1 makes one change match two rows. It has no FID or price.
  db_->insert("信息表", {{"Code", std::int64_t{1}}, {"Name", std::string("重复")}});
  ClientDataSet cds;
  load(cds);
  ASSERT_TRUE(cds.locate("Code", {Value::integer(3)}));
  // This removal is valid by itself; it is in the delta to show that it does not survive the
  // failure of the other change.
  cds.remove();
  ASSERT_TRUE(cds.locate("Code", {Value::integer(1)}));
  cds.edit();
  cds.set_value("Name", Value::wide_text(u"改"));
  cds.post();
  auto count_before = db_->read_all("信息表").size();
  // Matching several rows throws for the whole delta, unlike the missing row above, which only
  // lands in the error packet.
  EXPECT_THROW(apply(cds), packet::PacketError);
  EXPECT_EQ(db_->read_all("信息表").size(), count_before);
  auto after = db_->read_all("信息表");
  std::multiset<std::string> names_after;
  for (const auto& r : after) names_after.insert(std::get<std::string>(r.values[2]));
  // A multiset of names is compared because Code 1 occurs twice, and because rows put back by a
  // rollback may come in another order.
  EXPECT_EQ(names_after, (std::multiset<std::string>{"水泥", "砂", "石", "重复"}));
  // The row count in the table definition has to be back at 3 + 1 = 4 as well, not just the rows
  // themselves.
  EXPECT_EQ(db_->table("信息表").row_count, 4u);
}

// One resolver kept for the open file, as ratebook keeps it: rows it
// remembers are checked before use, so changes another program made
// meanwhile are found by a new scan, never applied to the wrong row.
TEST_F(JetResolverTest, KeptResolverFollowsRowsChangedUnderneath) {
  ClientDataSet cds;
  load(cds);
  // One resolver serves all the calls below, so the places it remembers carry over from one delta
  // to the next.
  JetResolver resolver(*db_, "信息表");
  auto post = [&](std::int64_t code, const char16_t* name) {
    EXPECT_TRUE(cds.locate("Code", {Value::integer(code)})) << code;
    cds.edit();
    cds.set_value("Name", Value::wide_text(name));
    cds.post();
    auto result = packet::Provider().apply_updates(cds.delta(), resolver);
    // Merging empties the change log, so the next delta holds just the next change.
    cds.merge_change_log();
    return result.error_count;
  };
  EXPECT_EQ(post(2, u"中砂"), 0);
  // The row place noted during the first call can serve here, provided the row still holds the
  // wanted values.
  EXPECT_EQ(post(2, u"粗砂"), 0);
  // Another program deletes the row and adds it anew, elsewhere in the file.
  RowLocation old = db_->find("信息表", "Code", std::int64_t{2}).at(0).location;
  // The place the resolver remembers for Code 2 is now out of date.
  db_->remove("信息表", old);
  db_->insert("信息表", {{"FID", std::int64_t{0}}, {"Code", std::int64_t{2}}, {"Name", std::string("粗砂")}, {"DJValue", Currency{20000}}});
  // Must reach the new row wherever it was stored: a remembered place that no longer matches leads
  // to a scan.
  EXPECT_EQ(post(2, u"细砂"), 0);
  // ... and changes the key of another one the resolver has seen.
  db_->update("信息表", db_->find("信息表", "Code", std::int64_t{3}).at(0).location, {{"Code", std::int64_t{30}}});
  // The remembered row now reads Code 30, so it is refused, and the scan finds no Code 3 either.
  // The change is counted as an error.
  EXPECT_EQ(post(3, u"碎石"), 1) << "the row is gone under its old key";
  // Row 30 keeps its old name, which shows that the refused change did not reach it through its
  // remembered place.
  EXPECT_EQ(names(), (std::map<std::int64_t, std::string>{{1, "水泥"}, {2, "细砂"}, {30, "石"}}));
}

// Replication IDs travel as ftGuid text in Access's form, fixed-length
// text as the padded text it is stored as.
TEST(JetFields, GuidAndFixedTextTravelAsText) {
  testing::TempFolder tmp;
  std::string path = tmp.path("guid.mdb");
  Database db = Database::create(path);
  // CHAR(4) is the fixed-length case: "ab" is stored, and later read, with two spaces after it.
  db.execute("CREATE TABLE t ([Id] INTEGER, [Code] CHAR(4), [Tag] GUID)");
  db.insert("t", {{"Id", std::int64_t{1}}, {"Code", std::string("ab")}, {"Tag", std::string("{00000001-0000-0000-0000-000000000000}")}});
  ClientDataSet cds;
  JetRecordSource source(db, "t", {"Id"});
  cds.load(packet::Provider().get_records(source));
  EXPECT_EQ(cds.fields()[2].type(), packet::FieldType::ftGuid);
  EXPECT_EQ(cds.fields()[2].size(), 38);
  EXPECT_EQ(cds.value("Tag").as_text(), "{00000001-0000-0000-0000-000000000000}");
  EXPECT_EQ(cds.value("Code").as_wide_text(), u"ab  ");
  cds.edit();
  // The new GUID travels as text and is coerced to the column's type on its way into the table.
  cds.set_value("Tag", Value::text("{6B29FC40-CA47-1067-B31D-00DD010662DA}"));
  cds.post();
  JetResolver resolver(db, "t");
  EXPECT_EQ(packet::Provider().apply_updates(cds.delta(), resolver).error_count, 0);
  // Checks the stored value itself, which is a Guid again and not the text that was sent.
  EXPECT_EQ(to_string(std::get<Guid>(db.read_all("t").at(0).values[2])), "{6B29FC40-CA47-1067-B31D-00DD010662DA}");
  for (const auto& d : testing::compare_with_readers(path)) ADD_FAILURE() << d;
}

}  // namespace
}  // namespace lh::jet
