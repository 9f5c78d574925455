/*
 * Checks the round trip between a table and its client. Rows are encoded by get_records, loaded
 * into a ClientDataSet and edited there, and the resulting delta is applied by a Provider to a
 * MemoryTable whose rows and transaction counters are then compared. Tests that need a stale delta
 * change the table after the delta is built, and those that need an unusual one assemble or alter
 * the packet by hand. The last test leaves the provider out and asks UpdateRow directly which
 * fields it would use.
 */
#include "platform/packet/provider.h"

#include <gtest/gtest.h>

#include <functional>

#include "platform/packet/binary_packet.h"
#include "platform/packet/client_data_set.h"
#include "platform/packet/packet_error.h"
#include "platform/packet/packet_file.h"
#include "platform/packet/tests/memory_table.h"
#include "platform/packet/tests/test_support.h"

using namespace lh::packet;
using namespace lh::packet::testing;

namespace {

// ID alone carries the key flags, so key-only updates locate rows by it. The order matters: rows
// and expectations address the columns by position, 0 for ID, 1 for NAME and 2 for QTY.
std::vector<FieldDef> table_fields() {
  return {FieldDef::make("ID", FieldType::ftInteger, 0, kKeyFieldFlags),
          FieldDef::make("NAME", FieldType::ftString, 20),
          FieldDef::make("QTY", FieldType::ftInteger)};
}

// The second row holds non-ASCII text and the third a NULL name, so both cases pass through every
// test that loads these rows.
std::vector<std::vector<Value>> three_rows() {
  return {{Value::integer(1), Value::text("a"), Value::integer(10)},
          {Value::integer(2), Value::text(kGbkCost), Value::integer(20)},
          {Value::integer(3), Value(), Value::integer(30)}};
}

// The packet a provider sends for the table's rows.
std::vector<std::uint8_t> records_of(const MemoryTable& t) {
  MemoryRecordSource source(table_fields(), t.rows);
  return Provider().get_records(source);
}

// The edits touch only the client's copy, and the table itself stays as it was. A test can
// therefore remove a row from the table afterwards to make the delta refer to a record that no
// longer exists.
DataPacket delta_of(const std::function<void(ClientDataSet&)>& edits, const MemoryTable& t) {
  ClientDataSet cds;
  cds.load(records_of(t));
  edits(cds);
  return cds.delta();
}

MemoryTable table() {
  MemoryTable t("T", table_fields(), "ID");
  t.rows = three_rows();
  return t;
}

}  // namespace

TEST(Provider, GetRecordsWritesMetadataAndTheWantedRows) {
  MemoryRecordSource all(table_fields(), three_rows());
  const DataPacket p = decode_binary(Provider().get_records(all));
  EXPECT_EQ(p.fields, table_fields());
  ASSERT_EQ(p.rows.size(), 3u);
  EXPECT_EQ(p.rows[1].values[1].as_text(), kGbkCost);
  EXPECT_TRUE(p.rows[2].values[1].is_null());

  MemoryRecordSource some(table_fields(), three_rows());
  // The second argument limits the rows: 2 of the 3 are sent. In the next case 0 means no rows at
  // all, not "no limit", and still delivers the field definitions.
  EXPECT_EQ(decode_binary(Provider().get_records(some, 2)).rows.size(), 2u);
  MemoryRecordSource none(table_fields(), three_rows());
  const DataPacket meta = decode_binary(Provider().get_records(none, 0));
  EXPECT_EQ(meta.fields.size(), 3u);
  EXPECT_TRUE(meta.rows.empty());
}

TEST(Provider, AppliesEachKindOfChangeWhereKeyOnly) {
  MemoryTable t = table();
  const DataPacket delta = delta_of(
      [](ClientDataSet& c) {
        // A failed ASSERT_TRUE returns from this lambda only; the test itself goes on with
        // whatever edits were made up to then.
        ASSERT_TRUE(c.locate("ID", {Value::integer(2)}));
        c.edit();
        c.set_value("NAME", Value::text("x"));
        c.post();
        ASSERT_TRUE(c.locate("ID", {Value::integer(3)}));
        c.remove();
        c.append();
        c.set_value("ID", Value::integer(4));
        c.set_value("NAME", Value::text(kGbkType));
        c.post();
      },
      t);
  // ID 2 keeps its QTY of 20 because only NAME was edited, ID 3 is gone, and ID 4 has a NULL QTY
  // because the client never set it.
  const std::vector<std::vector<Value>> want = {
      {Value::integer(1), Value::text("a"), Value::integer(10)},
      {Value::integer(2), Value::text("x"), Value::integer(20)},
      {Value::integer(4), Value::text(kGbkType), Value()}};
  for (PacketFormat format : {PacketFormat::binary, PacketFormat::xml, PacketFormat::xml_utf8}) {
    SCOPED_TRACE(static_cast<int>(format));
    // Each format needs its own table: on a second pass ID 3 would already be missing and the
    // insert of ID 4 would violate the unique key.
    MemoryTable fresh = table();
    const ApplyResult r = Provider().apply_updates(encode_packet(delta, format), fresh);
    EXPECT_EQ(r.error_count, 0);
    EXPECT_FALSE(r.errors.has_value());
    EXPECT_EQ(fresh.rows, want);
    // Only the key locates rows, though NAME is pfInWhere too.
    EXPECT_EQ(fresh.where_log, (std::vector<std::string>{"ID", "ID"}));
    EXPECT_EQ(fresh.begins, 1);
    EXPECT_EQ(fresh.commits, 1);
  }
}

TEST(Provider, FailedRowsComeBackInTheErrorPacketWhileTheOthersCommit) {
  MemoryTable t = table();
  DataPacket delta = delta_of(
      [](ClientDataSet& c) {
        c.first();
        c.edit();
        c.set_value("QTY", Value::integer(11));
        c.post();
        c.append();
        c.set_value("ID", Value::integer(2));  // duplicate key
        c.post();
        ASSERT_TRUE(c.locate("ID", {Value::integer(3)}));
        c.edit();
        c.set_value("QTY", Value::integer(31));
        c.post();
      },
      t);
  // The delta still holds the change to ID 3, so applying it will match no row.
  t.rows.pop_back();  // the row of ID 3 is gone before the delta arrives

  const ApplyResult r = Provider().apply_updates(delta, t);
  // The duplicate insert and the missing ID 3 are counted, yet the default error limit lets the
  // run finish and commit the change to ID 1.
  EXPECT_EQ(r.error_count, 2);
  EXPECT_EQ(t.commits, 1);
  EXPECT_EQ(t.rows[0][2], Value::integer(11));
  ASSERT_TRUE(r.errors.has_value());
  // The error packet travels as bytes; read it back as a client would.
  const DataPacket e = decode_binary(encode_binary(*r.errors));
  // Six error columns come before the delta's own fields, so ID is at index 6 of an error row.
  const std::vector<std::string> names = {"ERROR_RECORDNO", "ERROR_RESPONSE", "ERROR_MESSAGE", "ERROR_CONTEXT",
                                          "ERROR_CATEGORY", "ERROR_CODE", "ID", "NAME", "QTY"};
  ASSERT_EQ(e.fields.size(), names.size());
  for (std::size_t i = 0; i < names.size(); ++i) EXPECT_EQ(e.fields[i].name(), names[i]);
  ASSERT_EQ(e.rows.size(), 2u);
  // Delta rows: 1-2 modify ID 1, 3 insert ID 2, 4-5 modify ID 3.
  EXPECT_EQ(e.rows[0].values[0].as_integer(), 3);
  EXPECT_EQ(e.rows[0].values[2].as_text(), "violation of unique key on ID");
  // Message and code are the ones MemoryTable put into its ResolveError.
  EXPECT_EQ(e.rows[0].values[5].as_integer(), 335544665);
  EXPECT_EQ(e.rows[0].state, rsInserted);
  // Record numbers count delta rows from 1, and a modify is reported by the number of its original
  // row, here 4 of the pair 4-5.
  EXPECT_EQ(e.rows[1].values[0].as_integer(), 4);
  // MemoryTable throws nothing here: apply returns 0, and the provider turns that count into this
  // message.
  EXPECT_EQ(e.rows[1].values[2].as_text(), "Record not found or changed by another user");
  // The error row carries the values of the modified row, where a field that wasn't edited is
  // marked unchanged instead of repeating its value.
  EXPECT_TRUE(e.rows[1].values[6].is_unchanged());
}

TEST(Provider, MultiRecordUpdatesNeedPermission) {
  auto make = [] {
    // GRP is the key here and two rows share it.
    std::vector<FieldDef> f = {FieldDef::make("GRP", FieldType::ftInteger, 0, kKeyFieldFlags),
                               FieldDef::make("V", FieldType::ftInteger)};
    // V serves as the unique column because GRP repeats; this delta has no insert that would
    // consult it.
    MemoryTable t("G", f, "V");
    t.rows = {{Value::integer(1), Value::integer(1)}, {Value::integer(1), Value::integer(2)},
              {Value::integer(2), Value::integer(3)}};
    DataPacket d;
    d.fields = f;
    // Without this mark apply_updates would refuse the packet as not being a delta.
    d.mark_delta();
    // The order is deliberate: the modify of group 2 hits one row and succeeds, then the delete of
    // group 1 matches two rows by key. When that fails, there is an earlier change to undo.
    d.rows = {Row{rsOriginal, {Value::integer(2), Value::integer(3)}}, Row{rsModified, {Value::unchanged(), Value::integer(30)}},
              Row{rsDeleted, {Value::integer(1), Value::integer(1)}}};
    return std::make_pair(t, d);
  };
  {
    auto [t, d] = make();
    const auto before = t.rows;
    // Unlike a failed row, too many matches end the run with an exception, so no ApplyResult comes
    // back.
    try {
      Provider().apply_updates(d, t);
      ADD_FAILURE() << "applied";
    } catch (const PacketError& e) {
      EXPECT_STREQ(e.what(), "Update affected more than 1 record.");
    }
    EXPECT_EQ(t.rows, before);  // the first change was rolled back too
    EXPECT_EQ(t.rollbacks, 1);
  }
  {
    auto [t, d] = make();
    const ApplyResult r = Provider(ProviderOptions{UpdateMode::where_key_only, true}).apply_updates(d, t);
    EXPECT_EQ(r.error_count, 0);
    // With permission given, the delete takes both rows of group 1, leaving only group 2 with its
    // new V of 30.
    EXPECT_EQ(t.rows, (std::vector<std::vector<Value>>{{Value::integer(2), Value::integer(30)}}));
  }
}

TEST(Provider, TransactionsErrorLimitAndRefusedDeltas) {
  // Removes the first record, ID 1, which the tables below still contain when the delta is
  // applied.
  const auto edit_missing = [](ClientDataSet& c) {
    c.first();
    c.remove();
  };
  {  // inside the caller's transaction: no begin, no commit
    MemoryTable t = table();
    const DataPacket d = delta_of(edit_missing, t);
    t.outer_transaction = true;
    Provider().apply_updates(d, t);
    // The counters only go up, so a sum of 0 proves that each of them is 0.
    EXPECT_EQ(t.begins + t.commits + t.rollbacks, 0);
    EXPECT_EQ(t.rows.size(), 2u);
  }
  {  // past the error limit the own transaction is rolled back
    MemoryTable t = table();
    DataPacket d = delta_of(
        [](ClientDataSet& c) {
          // The last record is removed first so that the delete of ID 3 leads the delta and the
          // valid delete of ID 1 follows it.
          c.last();
          c.remove();
          c.first();
          c.remove();
        },
        t);
    t.rows.erase(t.rows.begin() + 2);  // the first change will fail
    const auto before = t.rows;
    // With a limit of 0 the first error is already too many. The result is still returned rather
    // than thrown, and the delete of ID 1 must leave no trace in the rows.
    const ApplyResult r = Provider().apply_updates(d, t, 0);
    EXPECT_EQ(r.error_count, 1);
    EXPECT_EQ(t.rollbacks, 1);
    EXPECT_EQ(t.rows, before);
  }
  // Deltas refused before anything is applied.
  MemoryTable t = table();
  DataPacket good = delta_of(edit_missing, t);
  // Each bad packet is a copy of the good one with a single flaw, so the message it provokes can
  // be tied to that flaw.
  DataPacket wrong_table = good;
  wrong_table.fields[1] = FieldDef::make("OTHER", FieldType::ftString, 20);
  DataPacket not_delta = good;
  not_delta.remove_param("DATASET_DELTA");
  DataPacket orphan = good;
  orphan.rows = {Row{rsOriginal, {Value::integer(1), Value::text("a"), Value::integer(10)}}};
  std::vector<std::uint8_t> truncated = encode_binary(good);
  truncated.resize(truncated.size() - 3);
  struct Case {
    const char* label;
    std::function<void()> run;
    // Searched for as a part of the exception's text, so the full wording may differ.
    const char* message;
  };
  const std::vector<Case> cases = {
      {"wrong table", [&] { Provider().apply_updates(wrong_table, t); }, "no field \"OTHER\""},
      {"not a delta", [&] { Provider().apply_updates(not_delta, t); }, "not a delta"},
      {"original row alone", [&] { Provider().apply_updates(orphan, t); }, "without its modified row"},
      {"truncated bytes", [&] { Provider().apply_updates(truncated, t); }, "truncated"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    try {
      c.run();
      ADD_FAILURE() << "applied";
    } catch (const PacketError& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
  }
  // All cases share this table, so one check after the loop covers them all; begins at 0 shows
  // that each refusal came before a transaction was opened.
  EXPECT_EQ(t.rows, three_rows());
  EXPECT_EQ(t.begins, 0);
}

// Which fields locate a row and which are written, for each field kind.
TEST(UpdateRow, WhereAndSetFieldsFollowTheFlags) {
  const std::vector<FieldDef> f = {
      FieldDef::make("K", FieldType::ftInteger, 0, kKeyFieldFlags),
      FieldDef::make("W", FieldType::ftString, 10),                         // in where, in update
      FieldDef::make("H", FieldType::ftInteger, 0, pfInUpdate | pfHidden),  // hidden
      FieldDef::make("A", FieldType::ftAutoInc),                            // read-only
      FieldDef::make("M", FieldType::ftMemo, 0, kKeyFieldFlags),            // blob: never in where
      FieldDef::make("U", FieldType::ftInteger, 0, pfInWhere)};             // not in update
  // The changes hold pointers into f, so f has to outlive u and must not be resized.
  UpdateRow u;
  u.kind = UpdateKind::modify;
  const std::vector<Value> old_v = {Value::integer(1), Value(), Value::integer(2), Value::integer(3), Value::text("m"), Value::integer(4)};
  // K is marked unchanged, while the plain Value() for W is a real NULL. The two are different: W
  // counts as changed and will be written even though its old value was NULL as well.
  const std::vector<Value> new_v = {Value::unchanged(), Value(), Value::integer(5), Value::integer(6), Value::text("n"), Value::integer(7)};
  for (std::size_t i = 0; i < f.size(); ++i) u.fields.push_back(FieldChange{&f[i], old_v[i], new_v[i]});
  auto names = [](const std::vector<const FieldChange*>& v) {
    std::string s;
    for (const FieldChange* c : v) s += c->field->name();
    return s;
  };
  EXPECT_EQ(names(u.where_fields(UpdateMode::where_key_only)), "K");
  EXPECT_EQ(names(u.where_fields(UpdateMode::where_all)), "KWAU");
  EXPECT_EQ(names(u.where_fields(UpdateMode::where_changed)), "KWAU");  // W changed to NULL
  // K drops out as unchanged, H as hidden, A as read-only and U for lack of pfInUpdate. M stays,
  // since a blob can be written though it can't locate a row.
  EXPECT_EQ(names(u.set_fields()), "WM");
  // K now uses U's definition, which has no key flag. M still has the key flags but is a blob, so
  // nothing is left to locate by, and an exception must come instead of an empty list, which would
  // match every row.
  u.fields[0].field = &f[5];  // no key left
  try {
    u.where_fields(UpdateMode::where_key_only);
    ADD_FAILURE();
  } catch (const PacketError& e) {
    EXPECT_STREQ(e.what(), "Unable to find record. No key specified");
  }
}
