/*
 * Drives ClientDataSet through loading, filtering, ordering, editing and saving, with the small
 * people() table as the usual data. An edit runs from edit, insert or append through set_value to
 * post or cancel. Posted changes collect in a change log, from which delta() builds its rows,
 * until merge_change_log accepts them or cancel_updates drops them. One test compares the view
 * that is kept up to date in place with one built by a fresh load, and the saving tests work in a
 * directory that is deleted afterwards.
 */
#include "platform/packet/client_data_set.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "platform/packet/binary_packet.h"
#include "platform/packet/packet_error.h"
#include "platform/packet/tests/test_support.h"
#include "platform/packet/xml_packet.h"

using namespace lh::packet;
using namespace lh::packet::testing;

namespace {

// An upgrade script as a client data set file holds it: versions out of
// order within the file, a blank statement, mixed-case field names.
const std::string kScript =
    "<?xml version=\"1.0\" standalone=\"yes\"?>  <DATAPACKET Version=\"2.0\"><METADATA><FIELDS>"
    "<FIELD attrname=\"DBVer\" fieldtype=\"i4\"/><FIELD attrname=\"ID\" fieldtype=\"i4\"/>"
    "<FIELD attrname=\"sqlstr\" fieldtype=\"bin.hex\" SUBTYPE=\"Text\"/></FIELDS><PARAMS/></METADATA><ROWDATA>"
    "<ROW DBVer=\"5\" ID=\"1\" sqlstr=\"a\"/><ROW DBVer=\"6\" ID=\"2\" sqlstr=\"b\"/>"
    "<ROW DBVer=\"7\" ID=\"1\" sqlstr=\"c\"/><ROW DBVer=\"6\" ID=\"1\" sqlstr=\"d\"/>"
    "<ROW DBVer=\"8\" ID=\"1\" sqlstr=\"  \"/></ROWDATA></DATAPACKET>";

// Reads one field down the current view, in view order and with the filter applied. It moves the
// cursor and leaves it at eof, so a caller that needs a position must set it again. NULL becomes
// "null", text is taken as it is, and other kinds go through as_integer.
std::vector<std::string> column(ClientDataSet& c, const char* field) {
  std::vector<std::string> out;
  for (c.first(); !c.eof(); c.next()) {
    const Value& v = c.value(field);
    out.push_back(v.is_null() ? "null" : v.kind() == ValueKind::text ? v.as_text() : std::to_string(v.as_integer()));
  }
  return out;
}

// Tests lean on details of this table: IDs 1 to 4 equal the record numbers, record 3 is NULL in
// NAME, PRICE and DAY, and the capital B of "Bob" tells byte order and exact matching apart from
// matching without case.
DataPacket people() {
  DataPacket p;
  p.fields = {FieldDef::make("ID", FieldType::ftInteger, 0, kKeyFieldFlags),
              FieldDef::make("NAME", FieldType::ftString, 20), FieldDef::make("QTY", FieldType::ftInteger),
              FieldDef::make("PRICE", FieldType::ftFloat), FieldDef::make("DAY", FieldType::ftDate)};
  p.rows = {Row{0, {Value::integer(1), Value::text("a"), Value::integer(10), Value::floating(1.25), Value::date(make_date(2023, 12, 31))}},
            Row{0, {Value::integer(2), Value::text("b"), Value::integer(20), Value::floating(2.5), Value::date(make_date(2024, 1, 1))}},
            Row{0, {Value::integer(3), Value(), Value::integer(30), Value(), Value()}},
            Row{0, {Value::integer(4), Value::text("Bob"), Value::integer(25), Value::floating(1.5), Value::date(make_date(2024, 6, 1))}}};
  return p;
}

// Deletes its directory with the contents at the end of the scope, also when an ASSERT leaves the
// test early. mkdtemp writes the final name over the XXXXXX, hence the writable string t.
struct TempDir {
  std::filesystem::path path;
  TempDir() {
    std::string t = (std::filesystem::temp_directory_path() / "lh_cds_XXXXXX").string();
    path = mkdtemp(t.data());
  }
  ~TempDir() { std::filesystem::remove_all(path); }
};

}  // namespace

TEST(ClientDataSet, UpgradeScriptFilteredAndOrdered) {
  for (bool binary : {false, true}) {
    SCOPED_TRACE(binary ? "binary form" : "XML form");
    const std::vector<std::uint8_t> file =
        binary ? encode_binary(decode_xml(bytes_of(kScript))) : bytes_of(kScript);
    ClientDataSet c;
    c.load(file);
    c.last();
    EXPECT_EQ(c.value("DBVER").as_integer(), 8);  // last row in stored order
    c.set_filter("DBVER>5");
    c.set_filtered(true);
    c.set_index_field_names("DBVer;ID");
    EXPECT_EQ(c.record_count(), 4u);
    // The filter drops version 5. By DBVer and ID the rest sort as (6,1) d, (6,2) b, (7,1) c,
    // (8,1) blank, where stored order would give b, c, d, blank. The blank statement must keep its
    // two spaces and not turn into NULL.
    EXPECT_EQ(column(c, "SQLSTR"), (std::vector<std::string>{"d", "b", "c", "  "}));
    c.last();
    EXPECT_EQ(c.value("dbver").as_integer(), 8);
    c.set_filtered(false);
    EXPECT_EQ(c.record_count(), 5u);
  }
}

TEST(ClientDataSet, FilterOnChineseFieldName) {
  DataPacket p;
  p.fields = {FieldDef::make("ID", FieldType::ftInteger), FieldDef::make(kGbkType, FieldType::ftSmallint)};
  for (int i = 1; i <= 4; ++i)
    p.rows.push_back(Row{0, {Value::integer(i), i == 4 ? Value() : Value::integer(i)}});
  ClientDataSet c;
  c.load(p);
  // Record 4 is NULL in this field and so matches neither comparison. The GBK bytes of the name
  // have to be read as an identifier without brackets.
  c.set_filter("(" + kGbkType + "=1) or (" + kGbkType + "=3)");
  c.set_filtered(true);
  EXPECT_EQ(column(c, "ID"), (std::vector<std::string>{"1", "3"}));
}

TEST(ClientDataSet, FilterSyntax) {
  ClientDataSet c;
  c.load(people());
  c.set_filtered(true);
  // For record 3 the second filter computes unknown or false, which is unknown, and the negation
  // of unknown is still unknown, so the record is left out. The last filter matches no record and
  // only has to parse, its doubled quote standing for one.
  const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
      {"QTY>=20 and QTY<30", {"2", "4"}},
      {"not (NAME='a' or ID<=2)", {"4"}},  // NAME of 3 is NULL: unknown, not true
      {"NAME is null", {"3"}},
      {"name IS NOT NULL AND id <> 2", {"1", "4"}},
      {"[NAME]='Bob'", {"4"}},
      {"NAME>'a'", {"2"}},  // bytes: 'B' sorts before 'a'
      {"PRICE>1.4", {"2", "4"}},
      {"DAY>='2024-01-01'", {"2", "4"}},
      {"ID=1 or ID=2 and QTY=99", {"1"}},  // and binds tighter
      {"(ID=1 or ID=2) and QTY=20", {"2"}},
      {"'a'=NAME", {"1"}},
      {"NAME='O''Neil'", {}},
  };
  for (const auto& [text, ids] : cases) {
    SCOPED_TRACE(text);
    c.set_filter(text);
    EXPECT_EQ(column(c, "ID"), ids);
  }
  // A bad filter is refused by set_filter itself and not when records are next read. That covers
  // an unknown field and text left over after a complete condition.
  for (const char* bad : {"ID>", "(ID=1", "FOO=1", "ID==1", "NAME='x", "ID=1 ID=2", "ID is 5"}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW(c.set_filter(bad), PacketError);
  }
}

TEST(ClientDataSet, ChangeLogBecomesTheDelta) {
  ClientDataSet c;
  c.load(people());
  // The ASSERT returns from the lambda only, so after a miss the test goes on at the wrong record,
  // though already marked as failed.
  auto at = [&](int id) { ASSERT_TRUE(c.locate("ID", {Value::integer(id)})); };
  at(1);  // modified twice: one pair with only the changed fields
  c.edit();
  c.set_value("QTY", Value::integer(11));
  c.post();
  c.edit();
  c.set_value("NAME", Value());  // changed to NULL
  c.post();
  at(2);  // modified, then deleted: a delete with the original values
  c.edit();
  c.set_value("QTY", Value::integer(99));
  c.post();
  c.remove();
  at(3);  // edited and cancelled, then edited back to its values: no change
  c.edit();
  c.set_value("QTY", Value::integer(0));
  c.cancel();
  c.edit();
  c.set_value("QTY", Value::integer(0));
  c.post();
  c.edit();
  c.set_value("QTY", Value::integer(30));
  c.post();
  c.append();  // inserted, then edited: one insert with the final values
  c.set_value("ID", Value::integer(5));
  c.post();
  c.edit();
  c.set_value("NAME", Value::text(kGbkCost));
  c.post();
  c.append();  // inserted, then deleted: nothing
  c.set_value("ID", Value::integer(6));
  c.post();
  c.remove();
  EXPECT_EQ(c.record_count(), 4u);

  const DataPacket d = c.delta();
  EXPECT_TRUE(d.is_delta());
  EXPECT_EQ(d.fields[0].provider_flags(), kKeyFieldFlags);
  const DataPacket p = people();
  const Value u = Value::unchanged();
  // ID 1 gives a pair: the full original, then NULL for NAME, 11 for QTY and unchanged for the
  // rest. ID 2 is deleted with the loaded QTY of 20, not the 99 posted in between, since a
  // resolver compares with what is stored. ID 5 has NULL, not unchanged, in the fields never set,
  // as an insert has no original to fall back on. IDs 3 and 6 leave no trace.
  const std::vector<Row> want = {
      Row{rsOriginal, p.rows[0].values},
      Row{rsModified, {u, Value(), Value::integer(11), u, u}},
      Row{rsDeleted, p.rows[1].values},
      Row{rsInserted, {Value::integer(5), Value::text(kGbkCost), Value(), Value(), Value()}}};
  EXPECT_EQ(d.rows, want);
  // A delta survives the wire and loads back as the same pending changes.
  ClientDataSet again;
  again.load(encode_binary(d));
  EXPECT_EQ(again.delta().rows, want);

  c.merge_change_log();
  EXPECT_EQ(c.change_count(), 0u);
  EXPECT_TRUE(c.delta().rows.empty());
  EXPECT_EQ(column(c, "ID"), (std::vector<std::string>{"1", "3", "4", "5"}));
}

TEST(ClientDataSet, CancelUpdatesRestoresTheLoadedData) {
  ClientDataSet c;
  c.load(people());
  c.first();
  c.edit();
  c.set_value("NAME", Value::text("z"));
  c.post();
  c.next();
  c.remove();
  c.insert();
  c.set_value("ID", Value::integer(9));
  c.post();
  c.cancel_updates();
  EXPECT_EQ(c.change_count(), 0u);
  // Comparing the stored rows covers their states and order too, so the insert in the middle must
  // vanish and no superseded version of a row may stay behind.
  EXPECT_EQ(c.data().rows, people().rows);
}

TEST(ClientDataSet, InsertGoesBeforeTheCurrentRecordAppendAtTheEnd) {
  ClientDataSet c;
  c.load(people());
  c.move_to(2);
  c.insert();
  c.set_value("ID", Value::integer(7));
  c.post();
  EXPECT_EQ(c.value("ID").as_integer(), 7);
  EXPECT_EQ(c.record_status(), rsInserted);
  c.append();
  c.set_value("ID", Value::integer(8));
  c.post();
  EXPECT_EQ(column(c, "ID"), (std::vector<std::string>{"1", "7", "2", "3", "4", "8"}));
  // value_at counts records from 1 and fields from 0. With six records, 7 is the first number out
  // of range.
  EXPECT_EQ(c.value_at(2, 0).as_integer(), 7);
  EXPECT_THROW(c.value_at(7, 0), PacketError);
}

// The view and the change log are kept up to date record by record; a set
// loaded afresh from the same data must show the very same view and delta.
// Runs of edits, inserts, deletes and merges under each order and filter.
TEST(ClientDataSet, ViewKeptInPlaceMatchesAFreshBuild) {
  struct Case {
    const char* index;
    const char* filter;
  };
  for (const Case& k : {Case{"", ""}, Case{"QTY", ""}, Case{"NAME;QTY", ""}, Case{"", "QTY > 15"},
                        Case{"QTY", "QTY < 40"}}) {
    SCOPED_TRACE(std::string("index \"") + k.index + "\" filter \"" + k.filter + "\"");
    ClientDataSet c;
    c.set_index_field_names(k.index);
    c.set_filter(k.filter);
    c.set_filtered(*k.filter != 0);
    c.load(people());
    // Loads a new set from c.data(), which carries the pending changes along, under the same order
    // and filter, so that its view and log are built without any of the in-place updates. Records
    // are compared by position, which checks their order as well.
    auto same_as_fresh = [&](int step) {
      SCOPED_TRACE("step " + std::to_string(step));
      ClientDataSet fresh;
      fresh.set_index_field_names(k.index);
      fresh.set_filter(k.filter);
      fresh.set_filtered(*k.filter != 0);
      fresh.load(c.data());
      ASSERT_EQ(c.record_count(), fresh.record_count());
      for (std::size_t r = 1; r <= c.record_count(); ++r)
        for (std::size_t f = 0; f < c.fields().size(); ++f) ASSERT_EQ(c.value_at(r, f), fresh.value_at(r, f)) << r;
      EXPECT_EQ(c.change_count(), fresh.change_count());
      EXPECT_EQ(c.delta().rows, fresh.delta().rows);
    };
    // Inserts one after another before the same record: their stored order
    // is the reverse of their making, past the point where the room between
    // two neighbours' places runs out.
    if (*k.index == 0 && *k.filter == 0) {
      // Each post leaves the cursor on the new record, so the next insert goes before it: 100
      // before 2, 101 before 100, and so on up to 139.
      c.move_to(2);
      for (int id = 100; id < 140; ++id) {
        c.insert();
        c.set_value("ID", Value::integer(id));
        c.post();
      }
      std::vector<std::string> want = {"1"};
      for (int id = 139; id >= 100; --id) want.push_back(std::to_string(id));
      for (const char* id : {"2", "3", "4"}) want.push_back(id);
      EXPECT_EQ(column(c, "ID"), want);
      same_as_fresh(0);
    }
    std::uint32_t seed = 12345;
    // The fixed start makes each run take the same steps, so a failure can be repeated. Unsigned
    // overflow wraps by definition. The result is drawn from the upper 16 bits because the low
    // bits of such a generator repeat after short periods; n must not be 0.
    auto roll = [&](std::uint32_t n) {
      seed = seed * 1103515245u + 12345u;
      return (seed >> 16) % n;
    };
    // Starts above the IDs in use, 1 to 4 and 100 to 139, because current_is recognises a record
    // by its ID.
    int next_id = 200;
    // After a post the cursor is on the posted record wherever it went,
    // unless the filter hides it.
    auto current_is = [&](std::int64_t id, int step) {
      bool shown = false;
      for (std::size_t r = 1; r <= c.record_count(); ++r) shown = shown || c.value_at(r, 0).as_integer() == id;
      if (shown) EXPECT_EQ(c.value("ID").as_integer(), id) << step;
      else EXPECT_TRUE(c.filtered()) << step;
    };
    for (int step = 1; step <= 300; ++step) {
      // Record numbers start at 1. A filter or a run of deletes can empty the view, and roll(0)
      // would then divide by zero.
      if (c.record_count() > 0) c.move_to(1 + roll(static_cast<std::uint32_t>(c.record_count())));
      switch (roll(8)) {
        case 0:
        case 1:
        case 2: {  // an edit of the sort and filter field, or of another one
          if (c.record_count() == 0) break;
          const std::int64_t id = c.value("ID").as_integer();
          const bool key = roll(2) == 0;
          c.edit();
          // Values from 0 to 59 fall on both sides of the filter bounds 15 and 40, so an edit can
          // move a record into or out of the view as well as along the QTY order.
          if (key) c.set_value("QTY", Value::integer(roll(60)));
          else c.set_value("NAME", Value::text(std::string(1, static_cast<char>('a' + roll(5)))));
          c.post();
          current_is(id, step);
          break;
        }
        case 3:
        case 4: {
          const bool at_end = roll(2) == 0;
          if (at_end) c.append();
          else c.insert();
          const int id = next_id++;
          c.set_value("ID", Value::integer(id));
          c.set_value("QTY", Value::integer(roll(60)));
          c.post();
          current_is(id, step);
          break;
        }
        case 5:
        case 6:
          if (c.record_count() > 0) c.remove();
          break;
        default:
          c.merge_change_log();
          EXPECT_EQ(c.change_count(), 0u);
          break;
      }
      same_as_fresh(step);
      // A fatal failure inside same_as_fresh has only left that lambda, so the loop has to be
      // stopped here.
      if (::testing::Test::HasFatalFailure()) return;
    }
    // Dropping the changes since the last merge.
    c.cancel_updates();
    same_as_fresh(301);
  }
}

TEST(ClientDataSet, PendingChangesSurviveSavedFiles) {
  TempDir dir;
  ClientDataSet c;
  c.load(people());
  c.first();
  c.edit();
  c.set_value("QTY", Value::integer(12));
  c.post();
  c.last();
  c.remove();
  c.append();
  c.set_value("ID", Value::integer(5));
  c.post();
  const DataPacket delta = c.delta();
  // The formats share one file name and load_file is given no format, so it has to tell the form
  // from the contents.
  for (PacketFormat f : {PacketFormat::binary, PacketFormat::xml, PacketFormat::xml_utf8}) {
    const auto file = dir.path / "saved.cds";
    c.save_file(file, f);
    ClientDataSet back;
    back.load_file(file);
    EXPECT_EQ(back.delta().rows, delta.rows);
    EXPECT_EQ(column(back, "ID"), (std::vector<std::string>{"1", "2", "3", "5"}));
  }
  const DataPacket saved = c.data();
  // Items come in threes: a row number, the row it replaces or 0, and a code for the change. So
  // 2,1,8 makes row 2 the modified version of row 1, 5,0,2 marks row 5 (ID 4) as deleted and 6,0,4
  // marks row 6 as inserted. Original and deleted rows stay in the data, which is why six rows
  // stand for four visible records.
  const Param* log = saved.find_param("CHANGE_LOG");
  ASSERT_NE(log, nullptr);
  // Rows: 1 original, 2 modified, 3, 4, 5 deleted, 6 inserted.
  EXPECT_EQ(log->items, (std::vector<std::int64_t>{2, 1, 8, 5, 0, 2, 6, 0, 4}));
}

TEST(ClientDataSet, RealSavedChangeLogLoadsAsInserts) {
  LH_NEED_REFERENCE(lh::testing::testdata("datapacket"));
  ClientDataSet c;
  c.load(sample("dmvc-samplecds-changelog.xml"));
  EXPECT_EQ(column(c, "first_name"), (std::vector<std::string>{"Daniele", "Pater", "Sue"}));
  const DataPacket d = c.delta();
  ASSERT_EQ(d.rows.size(), 3u);
  for (const Row& r : d.rows) EXPECT_EQ(r.state, rsInserted);
  EXPECT_EQ(d.rows[0].values[2].as_text(), "Teti");
  EXPECT_EQ(d.rows[2].values[3].as_date(), make_date(1982, 8, 5));
}

TEST(ClientDataSet, Locate) {
  ClientDataSet c;
  c.load(people());
  EXPECT_TRUE(c.locate("NAME;QTY", {Value::text("b"), Value::integer(20)}));
  EXPECT_EQ(c.recno(), 2u);
  EXPECT_FALSE(c.locate("NAME", {Value::text("BOB")}));
  EXPECT_EQ(c.recno(), 2u);  // stays put
  EXPECT_TRUE(c.locate("NAME", {Value::text("BOB")}, {.case_insensitive = true}));
  EXPECT_EQ(c.recno(), 4u);
  // The cursor already stands on ID 4, so a search that looked only past the current record would
  // miss it.
  EXPECT_TRUE(c.locate("name", {Value::text("Bo")}, {.partial_key = true}));
  // The prices are 1.25, 2.5, NULL and 1.5, so the integer 2 must find nothing; 2.5 may not be cut
  // down to match it.
  EXPECT_TRUE(c.locate("PRICE", {Value::integer(2)}) == false);
  EXPECT_TRUE(c.locate("PRICE", {Value::floating(2.5)}));
  // A NULL key matches a NULL field here, and ID 3 is the one record without a name.
  EXPECT_TRUE(c.locate("NAME", {Value()}));
  EXPECT_EQ(c.value("ID").as_integer(), 3);
  EXPECT_THROW(c.locate("NOPE", {Value()}), PacketError);
}

TEST(ClientDataSet, MisuseAndBadInputChangeNothing) {
  ClientDataSet c;
  EXPECT_THROW(c.first(), PacketError);
  c.load(people());
  EXPECT_THROW(c.set_value("QTY", Value::integer(1)), PacketError);  // not editing
  c.edit();
  EXPECT_THROW(c.next(), PacketError);
  EXPECT_THROW(c.set_value("QTY", Value::text("x")), PacketError);   // wrong kind
  EXPECT_THROW(c.set_value("NOPE", Value::integer(1)), PacketError);
  c.cancel();
  EXPECT_THROW(c.load(std::vector<std::uint8_t>{1, 2, 3}), PacketError);
  EXPECT_EQ(c.record_count(), 4u);  // still the old contents

  TempDir dir;
  const auto file = dir.path / "keep.cds";
  c.save_file(file, PacketFormat::binary);
  const auto before = read_bytes(file.string());
  DataPacket broken = people();
  // Text in an integer field cannot be encoded, so this save fails. The existing file must keep
  // its bytes, and the single directory entry shows that no half-written file is left beside it.
  broken.rows[0].values[0] = Value::text("not an integer");
  EXPECT_THROW(save_packet_file(file, broken, PacketFormat::binary), PacketError);
  EXPECT_EQ(read_bytes(file.string()), before);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path), {}), 1);

  ClientDataSet empty;
  DataPacket none = people();
  none.rows.clear();
  empty.load(none);
  // With no records the cursor is at both ends at once, and recno() gives 0 because real records
  // count from 1.
  EXPECT_TRUE(empty.bof());
  EXPECT_TRUE(empty.eof());
  EXPECT_EQ(empty.recno(), 0u);
  EXPECT_THROW(empty.edit(), PacketError);
  EXPECT_THROW(empty.value("ID"), PacketError);
}
