/*
 * Runs deltas through packet::Provider and SqlResolver against a real Firebird system database and
 * checks what ends up in the tables. A test normally reads rows into a packet, builds a delta from
 * them by setting row states and values, applies it on one connection and looks at the outcome
 * through a second one. Because that second connection is a separate attachment, it sees only
 * committed work, which is how the transaction behaviour becomes visible. Besides the data, the
 * tests check reported errors, the generated SQL as written to the trace, and the reuse of
 * prepared statements.
 */
#include "platform/sqlpacket/sql_resolver.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>

#include "platform/packet/binary_packet.h"
#include "platform/packet/packet_error.h"
#include "platform/packet/provider.h"
#include "platform/sql/sql_error.h"
#include "platform/sqlpacket/query_packet.h"
#include "platform/sqlpacket/value_conversion.h"
#include "platform/text/encoding.h"
#include "server/tests/fixtures/database_fixtures.h"
#include "server/tests/fixtures/temp_folder.h"

namespace lh::sqlpacket {
namespace {

using packet::Row;
using packet::Value;
using ::testing::HasSubstr;
using ::testing::Not;

// Applies deltas to DE_LIST of a fresh system database the way the server
// does: open "Select * from T WHERE 1<>1", then let the provider resolve.
class SqlResolverTest : public ::testing::Test {
 protected:
  // Both connections are pointed at the same file, which must exist first.
  void SetUp() override {
    fixtures::create_system_database(file);
    fixtures::configure_connection(connection, file);
    fixtures::configure_connection(reader, file);
  }

  // DE_LIST rows of library 1 as a packet, CODE and SYSID flagged as keys.
  packet::DataPacket library_packet() {
    sql::Query q(connection);
    q.set_sql("SELECT * FROM DE_LIST WHERE SYSID = 1 ORDER BY CODE");
    q.open();
    // Both fields are needed to locate one row: a CODE such as 101 occurs in library 1 and in
    // library 2.
    q.field_by_name("CODE").set_provider_flags(sql::kKeyProviderFlags);
    q.field_by_name("SYSID").set_provider_flags(sql::kKeyProviderFlags);
    return packet::decode_binary(query_to_packet(q));
  }

  // Builds a new resolver for each call, so no prepared statement or trace carries over from one
  // delta to the next. With -1 as the error limit the provider goes on after a failing row, and
  // the failures come back in the result.
  packet::ApplyResult apply(const packet::DataPacket& delta) {
    sql::Query q(connection);
    q.set_sql("Select * from DE_LIST WHERE 1<>1");
    q.open();
    SqlResolver resolver = SqlResolver::for_query(q);
    packet::Provider provider({packet::UpdateMode::where_key_only, true});
    return provider.apply_updates(delta, resolver, -1);
  }

  // NAME of DE_LIST row CODE in library SYSID, as another attachment reads it;
  // "<none>" when there is no such row.
  std::string name_of(int code, int sysid = 1) {
    sql::Query q(reader);
    q.set_sql("SELECT NAME FROM DE_LIST WHERE CODE = :C AND SYSID = :S");
    q.param("C").set(sql::FieldType::ftInteger, std::int64_t{code});
    q.param("S").set(sql::FieldType::ftInteger, std::int64_t{sysid});
    q.open();
    if (q.eof()) return "<none>";
    // The row must have a NAME: for a NULL, std::get would throw std::bad_variant_access.
    return text::cp936_to_utf8(std::get<std::string>(q.fields()[0].value()));
  }

  // Makes the second half of a modification. In a delta the original row comes first and supplies
  // the old values and keys; this row follows it and marks each field but one as unchanged, so the
  // UPDATE sets just that field.
  static Row modified(const Row& original, std::size_t field, Value v) {
    Row r{packet::rsModified, std::vector<Value>(original.values.size(), Value::unchanged())};
    r.values[field] = std::move(v);
    return r;
  }

  // The file path is built from folder, so folder must be declared first. The connections come
  // last and are therefore destroyed before it.
  fixtures::TempFolder folder;
  std::filesystem::path file = folder / "KELCOSTSYSTEM.FDB";
  sql::Connection connection{"conSys"};
  sql::Connection reader{"conReader"};
};

TEST_F(SqlResolverTest, AppliesEveryChangeAndReportsTheRowsThatFail) {
  packet::DataPacket p = library_packet();
  ASSERT_EQ(p.rows.size(), 5u);  // codes 1, 2, 101, 102, 201
  const int name = p.field_index("NAME");
  const int code = p.field_index("CODE");
  packet::DataPacket delta{p.fields, {}, {}};
  delta.mark_delta();

  // Starts from a full existing row, so that only the key and the name have to be replaced.
  Row inserted{packet::rsInserted, p.rows[0].values};
  inserted.values[code] = Value::integer(301);
  inserted.values[name] = Value::text(text::utf8_to_cp936("桥梁工程"));
  Row duplicate{packet::rsInserted, p.rows[1].values};  // CODE 2 exists: key violation
  Row original = p.rows[2];                              // CODE 101
  Row gone = p.rows[3];                                  // CODE 102
  gone.state = packet::rsDeleted;
  Row missing = p.rows[4];  // CODE 201, edited below to a key no row has
  missing.values[code] = Value::integer(999);
  original.state = missing.state = packet::rsOriginal;

  // Counted from 1, the duplicate insert is record 2 and the edit of the missing row is the pair 6
  // and 7. Good changes stand on both sides of the duplicate, which shows that a failure does not
  // stop the rest.
  delta.rows = {inserted, duplicate, original, modified(original, name, Value::text(text::utf8_to_cp936("改名"))),
                gone, missing, modified(missing, name, Value::text("x"))};
  packet::ApplyResult result = apply(delta);

  EXPECT_EQ(name_of(301), "桥梁工程");
  EXPECT_EQ(name_of(101), "改名");
  EXPECT_EQ(name_of(102), "<none>");
  // Would fail if the WHERE clause named CODE without SYSID.
  EXPECT_EQ(name_of(101, 2), "挖掘机挖装土方");  // the other library is untouched
  ASSERT_EQ(result.error_count, 2);
  ASSERT_TRUE(result.errors);
  const packet::DataPacket& errors = *result.errors;
  ASSERT_EQ(errors.rows.size(), 2u);
  // Error rows are read by field name, so the test does not depend on the column order of the
  // error packet.
  const int message = errors.field_index("ERROR_MESSAGE");
  const int record_no = errors.field_index("ERROR_RECORDNO");
  EXPECT_EQ(errors.rows[0].values[record_no], Value::integer(2));
  // The text comes from the database: the resolver passes the SqlError message on in a
  // ResolveError.
  EXPECT_THAT(errors.rows[0].values[message].as_text(), HasSubstr("PRIMARY or UNIQUE KEY"));
  // A failed modification is reported under the number of its original row, 6, not of the modified
  // row, 7.
  EXPECT_EQ(errors.rows[1].values[record_no], Value::integer(6));
  // Here the UPDATE itself succeeds but touches 0 rows, and the provider treats that as an error.
  EXPECT_THAT(errors.rows[1].values[message].as_text(), HasSubstr("Record not found"));
}

TEST_F(SqlResolverTest, StatementsAreWhereKeyOnlyAndMayChangeSeveralRows) {
  packet::DataPacket p = library_packet();
  // Only SYSID is a key now: one change renames the whole library.
  for (auto& f : p.fields) f.set_provider_flags(f.name() == "SYSID" ? packet::kKeyFieldFlags : packet::kDefaultProviderFlags);
  packet::DataPacket delta{p.fields, {}, {}};
  delta.mark_delta();
  Row original = p.rows[0];
  original.state = packet::rsOriginal;
  original.values[p.field_index("NAME")] = Value::text("stale");  // not compared: key only
  delta.rows = {original, modified(original, p.field_index("ISZB"), Value::integer(7))};

  std::string trace = (folder / "trace.jsonl").string();
  // Set just before apply, because the resolver looks the trace up when the delta begins, and
  // removed straight after so that later statements and tests are not traced.
  setenv("LEDGERHUB_TRACE_SQL", trace.c_str(), 1);
  packet::ApplyResult result = apply(delta);
  unsetenv("LEDGERHUB_TRACE_SQL");
  // Five rows changed by one update is not an error; only the count of zero is, as the test above
  // shows for a missing row.
  EXPECT_EQ(result.error_count, 0);

  sql::Query q(reader);
  q.set_sql("SELECT COUNT(*) FROM DE_LIST WHERE ISZB = 7 AND SYSID = 1");
  q.open();
  EXPECT_EQ(q.fields()[0].value(), sql::Value(std::int64_t{5}));
  std::ifstream in(trace);
  std::string lines((std::istreambuf_iterator<char>(in)), {});
  // Markers are numbered in the order of the text, SET fields first and WHERE fields after: P1 is
  // the new ISZB 7 and P2 the old SYSID 1. The stale NAME does not appear, so it was neither
  // compared nor written.
  EXPECT_THAT(lines, HasSubstr("\"sql\":\"UPDATE \\\"DE_LIST\\\" SET \\\"ISZB\\\" = :P1 WHERE \\\"SYSID\\\" = :P2\","
                               "\"params\":{\"P1\":7,\"P2\":1}"));
}

// A resolver looks the SQL trace up once per delta, not once for its life:
// one kept for several deltas traces each into the file named when it began.
TEST_F(SqlResolverTest, EachDeltaTracesWhereTheEnvironmentSaidWhenItBegan) {
  packet::DataPacket p = library_packet();
  const int name = p.field_index("NAME");
  sql::Query q(connection);
  q.set_sql("Select * from DE_LIST WHERE 1<>1");
  q.open();
  // One resolver serves the three deltas. They have the same shape, so the UPDATE prepared in the
  // first run is reused in the others, and it must still follow the trace chosen for the current
  // delta.
  SqlResolver resolver = SqlResolver::for_query(q);
  packet::Provider provider({packet::UpdateMode::where_key_only, true});
  // The empty name stands for a run with the variable unset, which must not be traced.
  const std::string files[] = {(folder / "first.jsonl").string(), "", (folder / "third.jsonl").string()};
  const char* names[] = {"one", "two", "three"};
  for (int run = 0; run < 3; ++run) {
    if (files[run].empty()) unsetenv("LEDGERHUB_TRACE_SQL");
    else setenv("LEDGERHUB_TRACE_SQL", files[run].c_str(), 1);
    Row original = p.rows[0];
    original.state = packet::rsOriginal;
    packet::DataPacket delta{p.fields, {}, {original, modified(original, name, Value::text(names[run]))}};
    delta.mark_delta();
    ASSERT_EQ(provider.apply_updates(delta, resolver, -1).error_count, 0);
    // Keeps the packet's copy in step with the table, so the next delta starts from the name that
    // is really stored.
    p.rows[0].values[name] = Value::text(names[run]);
  }
  unsetenv("LEDGERHUB_TRACE_SQL");
  auto read = [](const std::string& file) {
    std::ifstream in(file);
    return std::string((std::istreambuf_iterator<char>(in)), {});
  };
  const std::string first = read(files[0]), third = read(files[2]);
  EXPECT_THAT(first, HasSubstr("\"P1\":\"one\""));
  EXPECT_THAT(third, HasSubstr("\"P1\":\"three\""));
  // Each traced delta holds one UPDATE, hence one line per file. If the trace were kept from the
  // first run, the first file would also hold the later updates, including "two".
  for (const std::string* lines : {&first, &third}) {
    EXPECT_EQ(std::count(lines->begin(), lines->end(), '\n'), 1) << *lines;
    EXPECT_THAT(*lines, Not(HasSubstr("\"two\"")));
  }
  EXPECT_EQ(name_of(1), "three");
}

// Rows whose changes have the same shape share one prepared statement; each
// must still write its own values, and a row of another shape in between
// must not disturb them.
TEST_F(SqlResolverTest, RowsOfOneShapeShareAStatementAndKeepTheirOwnValues) {
  packet::DataPacket p = library_packet();  // codes 1, 2, 101, 102, 201
  const int name = p.field_index("NAME");
  const int iszb = p.field_index("ISZB");
  const int code = p.field_index("CODE");
  packet::DataPacket delta{p.fields, {}, {}};
  delta.mark_delta();
  auto original = [&](int i) {
    Row r = p.rows[i];
    r.state = packet::rsOriginal;
    return r;
  };
  // Copies the first row, so an inserted row keeps ISZB 0 from it, as the expected values below
  // assume.
  auto insert = [&](int new_code, Value new_name) {
    Row r{packet::rsInserted, p.rows[0].values};
    r.values[code] = Value::integer(new_code);
    r.values[name] = std::move(new_name);
    return r;
  };
  Row gone = p.rows[4];
  gone.state = packet::rsDeleted;
  // The name updates are separated by an ISZB update, inserts and a delete. Each return to an
  // earlier shape therefore cannot use the resolver's last statement and has to find the right one
  // in its map.
  delta.rows = {original(0), modified(p.rows[0], name, Value::text("first")),
                original(1), modified(p.rows[1], iszb, Value::integer(1)),
                original(2), modified(p.rows[2], name, Value::text("a longer third name")),
                insert(401, Value::text("inserted")),
                gone,
                insert(402, Value()),  // a NULL is a value: same statement as the insert above
                original(3), modified(p.rows[3], name, Value())};
  ASSERT_EQ(apply(delta).error_count, 0);

  // ISZB is checked too, so a value written to the wrong column or row is noticed. For a deleted
  // row it is not looked at.
  struct Expected {
    int code;
    std::string name;  // "<none>": no row
    std::int64_t iszb;
  } cases[] = {{1, "first", 0},       {2, "路面工程", 1}, {101, "a longer third name", 1}, {401, "inserted", 0},
               {402, "<null>", 0},    {201, "<none>", 0}, {102, "<null>", 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    sql::Query q(reader);
    q.set_sql("SELECT NAME, ISZB FROM DE_LIST WHERE CODE = :C AND SYSID = 1");
    q.param("C").set(sql::FieldType::ftInteger, std::int64_t{c.code});
    q.open();
    if (q.eof()) {
      EXPECT_EQ("<none>", c.name);
      continue;
    }
    const sql::Field& n = q.fields()[0];
    // NULL is tested before the text is read; name_of cannot serve here because it does not handle
    // a NULL name.
    EXPECT_EQ(n.is_null() ? "<null>" : text::cp936_to_utf8(std::string(n.text_view())), c.name);
    EXPECT_EQ(q.fields()[1].value(), sql::Value(c.iszb));
  }
}

// Inserts are not counted: they are taken as one row each, which is what
// the engine counts for any INSERT ... VALUES that succeeds, even through a
// view whose trigger writes nothing.
TEST_F(SqlResolverTest, InsertsCountAsTheEngineCountsThem) {
  // The trigger has an empty body, so an insert into the view succeeds and stores nothing in
  // DE_LIST.
  connection.execute_direct("CREATE VIEW DE_LIST_NOTHING (CODE, NAME, SYSID) AS SELECT CODE, NAME, SYSID FROM DE_LIST");
  connection.execute_direct("CREATE TRIGGER DE_LIST_NOTHING_BI FOR DE_LIST_NOTHING BEFORE INSERT AS BEGIN END");
  sql::Query q(connection);
  q.set_sql("INSERT INTO DE_LIST_NOTHING (CODE, NAME, SYSID) VALUES (502, 'y', 1)");
  // The reference case: a counted INSERT on the view reports 1 although no row is written.
  EXPECT_EQ(q.execute(), 1);

  q.set_sql("SELECT CODE, NAME, SYSID FROM DE_LIST_NOTHING WHERE 1<>1");
  q.open();
  std::vector<packet::FieldDef> fields;
  for (const sql::Field& f : q.fields()) fields.push_back(to_field_def(f));
  packet::DataPacket delta{fields, {}, {}};
  delta.mark_delta();
  delta.rows = {Row{packet::rsInserted, {Value::integer(501), Value::text("x"), Value::integer(1)}}};
  // Constructed with the view's name instead of through for_query, so that the INSERT goes to the
  // view and fires its trigger.
  SqlResolver resolver(connection, "DE_LIST_NOTHING", fields);
  packet::Provider provider({packet::UpdateMode::where_key_only, true});
  // The resolver reports 1 without asking the engine. A count of 0 would have been turned into an
  // error for this row.
  EXPECT_EQ(provider.apply_updates(delta, resolver, -1).error_count, 0);
  EXPECT_EQ(name_of(501), "<none>");
  EXPECT_EQ(name_of(502), "<none>");
}

TEST_F(SqlResolverTest, JoinsTheConnectionsTransaction) {
  packet::DataPacket p = library_packet();
  packet::DataPacket delta{p.fields, {}, {}};
  delta.mark_delta();
  Row gone = p.rows[0];
  gone.state = packet::rsDeleted;
  delta.rows = {gone};

  // With a transaction already open, the provider neither begins nor commits one of its own.
  connection.start_transaction({.transaction_id = 9});
  EXPECT_EQ(apply(delta).error_count, 0);
  EXPECT_TRUE(connection.in_transaction());  // the provider left it to its owner
  // The delete is still uncommitted, so the other attachment goes on seeing the row.
  EXPECT_EQ(name_of(1), "路基工程");
  connection.rollback({.transaction_id = 9});
  EXPECT_EQ(name_of(1), "路基工程");
  // The rollback brought the row back, so the same delta can be applied again. No transaction is
  // open now, so the provider commits its own and the reader sees the row gone.
  apply(delta);
  EXPECT_EQ(name_of(1), "<none>");
}

TEST_F(SqlResolverTest, ADeltaForAnotherTableChangesNothing) {
  sql::Query q(connection);
  q.set_sql("SELECT * FROM SYSDICT");
  q.open();
  packet::DataPacket other = packet::decode_binary(query_to_packet(q));
  packet::DataPacket delta{other.fields, {}, {}};
  delta.mark_delta();
  Row gone = other.rows[0];
  gone.state = packet::rsDeleted;
  delta.rows = {gone};
  // The helper's resolver is built for DE_LIST, and prepare checks the delta's fields against that
  // table before a statement runs.
  EXPECT_THROW(apply(delta), packet::PacketError);

  q.set_sql("SELECT COUNT(*) FROM SYSDICT");
  q.open();
  // Both SYSDICT rows are still there, including the one the delta marked as deleted.
  EXPECT_EQ(q.fields()[0].value(), sql::Value(std::int64_t{2}));

  // X is an expression and has no origin table, so for_query cannot name a target for updates.
  q.set_sql("SELECT 1 AS X FROM RDB$DATABASE");
  q.open();
  EXPECT_THROW(SqlResolver::for_query(q), sql::SqlError);  // no table to change
}

}  // namespace
}  // namespace lh::sqlpacket
