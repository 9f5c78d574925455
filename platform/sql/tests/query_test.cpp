/*
 * Tests Query and Connection against a real database rather than a mock. The QueryTest fixture
 * gives each test a fresh database with one table, ALLTYPES, that has a column of each type the
 * tests exercise. A test sets a text, gives its parameters values by name and runs it with execute
 * or open, then reads the rows back, often through a second text on the same Query. The two
 * ConnectionTest cases use the temporary database just for its folder and settings and expect
 * opening to fail with a useful message.
 */
#include "platform/sql/query.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <tuple>

#include "platform/sql/sql_error.h"
#include "temp_database.h"

namespace lh::sql {
namespace {

using ::testing::HasSubstr;

const std::string kChinese = "\xD6\xD0\xCE\xC4\xC3\xFB\xB3\xC6";  // "中文名称" in GBK

// ID is the one NOT NULL column, so a test can insert a row with just the columns it is about and
// leave the rest null.
class QueryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    db.connection().execute_direct(
        "CREATE TABLE ALLTYPES (ID INTEGER NOT NULL PRIMARY KEY, VC VARCHAR(20), CH CHAR(4), SI SMALLINT,"
        " BI BIGINT, NUM NUMERIC(15,3), DEC9 DECIMAL(9,2), DBL DOUBLE PRECISION, FL FLOAT, D DATE, T TIME,"
        " TS TIMESTAMP, MEMO BLOB SUB_TYPE TEXT, BIN BLOB SUB_TYPE 0, B BOOLEAN)");
  }
  // Counts through a Query of its own on the shared connection, so a test can call it without
  // disturbing the text or the open rows of its own query. The caller writes the whole clause,
  // WHERE included.
  std::int64_t count(const std::string& where = "") {
    Query q(db.connection());
    q.set_sql("SELECT COUNT(*) FROM ALLTYPES " + where);
    q.open();
    // COUNT(*) has to arrive as a 64-bit integer; std::get throws for a value of another kind,
    // which fails the test.
    return std::get<std::int64_t>(q.fields()[0].value());
  }
  testdb::TempDatabase db;
};

// The values sit at the edges where a conversion would show: the smallest SMALLINT, a BIGINT too
// large for a double to hold exactly, fifteen digits for NUMERIC(15,3), a leap day and a time with
// a fraction.
TEST_F(QueryTest, EveryTypeRoundTripsWithItsMetadata) {
  std::string big_blob(200000, '\0');
  // As 7 is odd, i * 7 runs through all 256 byte values in each 256 positions, zero included, so a
  // blob cut at a zero byte or treated as text would not compare equal.
  for (std::size_t i = 0; i < big_blob.size(); ++i) big_blob[i] = static_cast<char>(i * 7);
  Query q(db.connection());
  q.set_sql(
      "INSERT INTO ALLTYPES VALUES (:ID, :VC, :CH, :SI, :BI, :NUM, :DEC9, :DBL, :FL, :D, :T, :TS, :MEMO, :BIN, :B)");
  q.param("ID").set(FieldType::ftInteger, std::int64_t{1});
  q.param("VC").set(FieldType::ftString, kChinese);
  q.param("CH").set(FieldType::ftString, std::string("ab"));
  q.param("SI").set(FieldType::ftSmallint, std::int64_t{-32768});
  q.param("BI").set(FieldType::ftLargeint, std::int64_t{9000000000000000001});
  // Decimal is unscaled digits and a scale: this is -123456789012.345, and the next one, {1999,
  // 2}, is 19.99.
  q.param("NUM").set(FieldType::ftFMTBcd, Decimal{-123456789012345, 3});
  q.param("DEC9").set(FieldType::ftFMTBcd, Decimal{1999, 2});
  q.param("DBL").set(FieldType::ftFloat, 0.1);
  // 1.5 is exact in single precision too, so the strict comparison below holds; 0.1 would not
  // survive a FLOAT column unchanged.
  q.param("FL").set(FieldType::ftFloat, 1.5);
  q.param("D").set(FieldType::ftDate, Date{2024, 2, 29});
  q.param("T").set(FieldType::ftTime, Time{23, 59, 58, 1234});
  q.param("TS").set(FieldType::ftTimeStamp, Timestamp{{1999, 12, 31}, {10, 20, 30, 0}});
  q.param("MEMO").set(FieldType::ftMemo, kChinese + std::string(70000, 'x'));
  q.param("BIN").set(FieldType::ftBlob, big_blob);
  q.param("B").set(FieldType::ftBoolean, true);
  EXPECT_EQ(q.execute(), 1);
  // The second row sets just the key, which leaves the other columns null for the check after the
  // loop.
  q.set_sql("INSERT INTO ALLTYPES (ID) VALUES (2)");
  q.execute();

  q.set_sql("SELECT * FROM ALLTYPES ORDER BY ID");
  q.open();
  // For each column, what the query must report about it and the value of the first row. The size
  // is the length for VARCHAR and CHAR, the scale for NUMERIC and DECIMAL, and 0 for the rest.
  struct Expected {
    const char* name;
    FieldType type;
    int size;
    bool required;
    Value value;
  };
  const Expected expected[] = {
      {"ID", FieldType::ftInteger, 0, true, std::int64_t{1}},
      {"VC", FieldType::ftString, 20, false, kChinese},
      {"CH", FieldType::ftString, 4, false, std::string("ab  ")},  // CHAR keeps its blanks
      {"SI", FieldType::ftSmallint, 0, false, std::int64_t{-32768}},
      {"BI", FieldType::ftLargeint, 0, false, std::int64_t{9000000000000000001}},
      {"NUM", FieldType::ftFMTBcd, 3, false, Decimal{-123456789012345, 3}},
      {"DEC9", FieldType::ftFMTBcd, 2, false, Decimal{1999, 2}},
      {"DBL", FieldType::ftFloat, 0, false, 0.1},
      {"FL", FieldType::ftFloat, 0, false, 1.5},
      {"D", FieldType::ftDate, 0, false, Date{2024, 2, 29}},
      {"T", FieldType::ftTime, 0, false, Time{23, 59, 58, 1234}},
      {"TS", FieldType::ftTimeStamp, 0, false, Timestamp{{1999, 12, 31}, {10, 20, 30, 0}}},
      {"MEMO", FieldType::ftMemo, 0, false, kChinese + std::string(70000, 'x')},
      {"BIN", FieldType::ftBlob, 0, false, big_blob},
      {"B", FieldType::ftBoolean, 0, false, true},
  };
  // An assertion that stops the test, because the loop indexes the query's fields by the length of
  // the expected list.
  ASSERT_EQ(q.fields().size(), std::size(expected));
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    const Field& f = q.fields()[i];
    const Expected& e = expected[i];
    EXPECT_EQ(f.name(), e.name);
    EXPECT_EQ(f.data_type(), e.type) << e.name;
    EXPECT_EQ(f.size(), e.size) << e.name;
    EXPECT_EQ(f.required(), e.required) << e.name;
    EXPECT_EQ(f.origin_table(), "ALLTYPES");
    EXPECT_EQ(f.provider_flags(), pfInUpdate | pfInWhere) << e.name;
    EXPECT_EQ(f.value(), e.value) << e.name;
  }
  // The column was declared with precision 15, but 18 is what the field reports. The lower-case
  // name also shows that the lookup ignores case.
  EXPECT_EQ(q.field_by_name("num").precision(), 18);
  // open already stands on the first row, so this moves to the second. The loop starts at 1
  // because ID, column 0, is set there.
  ASSERT_TRUE(q.next());
  for (std::size_t i = 1; i < q.fields().size(); ++i) EXPECT_TRUE(q.fields()[i].is_null()) << expected[i].name;
  EXPECT_FALSE(q.next());
  EXPECT_TRUE(q.eof());
}

TEST_F(QueryTest, ExecuteCountsChangedRowsAndOpenRefusesStatementsWithoutRows) {
  Query q(db.connection());
  q.set_sql("INSERT INTO ALLTYPES (ID, SI) VALUES (:ID, 1)");
  // The text is set once and run three times, with just the parameter changed between runs.
  for (std::int64_t id = 1; id <= 3; ++id) {
    q.param("ID").set(FieldType::ftInteger, id);
    q.execute();
  }
  q.set_sql("UPDATE ALLTYPES SET SI = 2 WHERE ID >= :ID");
  q.param("ID").set(FieldType::ftInteger, std::int64_t{2});
  // Of the IDs 1, 2 and 3, two are at least 2, and execute returns the number of rows changed.
  EXPECT_EQ(q.execute(), 2);

  q.set_sql("DELETE FROM ALLTYPES");
  try {
    q.open();
    FAIL() << "open ran a DELETE";
  } catch (const SqlError& e) {
    EXPECT_THAT(e.what(), HasSubstr("no result set"));
  }
  // The refusal must come before the DELETE takes effect: the query is left closed and the three
  // rows are still there.
  EXPECT_FALSE(q.active());
  EXPECT_EQ(count(), 3);
}

TEST_F(QueryTest, ParametersKeepValuesAcrossTextsAndBindEveryMarkerOfAName) {
  db.connection().execute_direct("INSERT INTO ALLTYPES (ID, VC) VALUES (7, 'seven')");
  Query q(db.connection());
  q.set_sql("SELECT VC FROM ALLTYPES WHERE ID = :ID");
  q.param("ID").set(FieldType::ftInteger, std::int64_t{7});
  // A new text naming ID again keeps its value; the marker used twice and
  // the untyped "IS NULL" test both bind.
  q.set_sql("SELECT VC FROM ALLTYPES WHERE :id IS NULL OR ID = :ID");
  // :id and :ID are one parameter, although the text has two markers to bind.
  ASSERT_EQ(q.params().size(), 1u);
  q.open();
  ASSERT_FALSE(q.eof());
  EXPECT_EQ(q.fields()[0].text_view(), "seven");
  q.close();
  // With a null parameter ID = :ID is not true for a row, so a row can come back just through the
  // first condition.
  q.param("ID").clear();
  q.open();
  EXPECT_FALSE(q.eof());  // null matches through the IS NULL branch
}

// A statement run again binds its markers to the parameters as they are
// now: after the list is cleared (nothing to bind), rebuilt in another
// order, or given a longer text in the same parameter.
TEST_F(QueryTest, RunsAgainBindTheParametersAsTheyAreNow) {
  Query q(db.connection());
  q.set_sql("INSERT INTO ALLTYPES (ID, VC) VALUES (:ID, :VC)");
  q.param("ID").set(FieldType::ftInteger, std::int64_t{1});
  q.param("VC").set_text(FieldType::ftString, "one");
  q.execute();
  q.params().clear();
  // The text still has two markers but the list is empty, so the run must fail instead of reusing
  // the values bound for row 1.
  EXPECT_THROW(q.execute(), SqlError);
  // The parameters are created in the opposite order to the markers. Binding by position would
  // send "two" to ID; binding by name puts each value in its column.
  q.params().create("VC", FieldType::ftString).set_text(FieldType::ftString, "two");
  q.params().create("ID", FieldType::ftInteger).set_value(std::int64_t{2});
  q.execute();
  q.param("ID").set(FieldType::ftInteger, std::int64_t{3});
  // Nine bytes where the previous run bound three, so a buffer sized for "two" would be too short.
  q.param("VC").set_text(FieldType::ftString, kChinese + "3");
  q.execute();

  q.set_sql("SELECT ID, VC FROM ALLTYPES ORDER BY ID");
  q.open();
  std::vector<std::pair<std::int64_t, std::string>> rows;
  for (; !q.eof(); q.next()) rows.emplace_back(q.fields()[0].exact_number(), std::string(q.fields()[1].text_view()));
  EXPECT_EQ(rows, (std::vector<std::pair<std::int64_t, std::string>>{{1, "one"}, {2, "two"}, {3, kChinese + "3"}}));
}

TEST_F(QueryTest, ParameterConversions) {
  Query q(db.connection());
  q.set_sql("INSERT INTO ALLTYPES (ID, SI, VC) VALUES (:ID, :SI, :VC)");
  q.param("ID").set(FieldType::ftInteger, std::string("12"));  // the engine converts text
  q.param("SI").set(FieldType::ftSmallint, 2.6);                // rounds as the data layer did
  q.param("VC").set(FieldType::ftString, Date{2024, 1, 31});   // text of the value
  q.execute();
  q.set_sql("SELECT ID, SI, VC FROM ALLTYPES");
  q.open();
  EXPECT_EQ(q.fields()[0].value(), Value(std::int64_t{12}));
  EXPECT_EQ(q.fields()[1].value(), Value(std::int64_t{3}));
  EXPECT_EQ(q.fields()[2].value(), Value(std::string("2024-01-31")));

  q.set_sql("INSERT INTO ALLTYPES (ID) VALUES (:ID)");
  // Text that is not a number is accepted by set and refused when the statement runs.
  q.param("ID").set(FieldType::ftInteger, std::string("x"));
  try {
    q.execute();
    FAIL() << "\"x\" became an integer";
  } catch (const SqlError& e) {
    EXPECT_THAT(e.what(), HasSubstr("conversion error"));
  }
  // There is no month 13; the date is likewise refused at execute, not when the parameter is set.
  q.param("ID").set(FieldType::ftDate, Date{2024, 13, 1});
  EXPECT_THROW(q.execute(), SqlError);
  // The one row is from the first insert; neither refused statement left anything behind.
  EXPECT_EQ(count(), 1);
}

// One statement run once per row, as a delta's rows run it: each row's
// values reach their columns whole, whatever width the previous row's took,
// and a value its column cannot hold is refused rather than cut.
TEST_F(QueryTest, ARowAfterRowStatementStoresEachValueWholeOrRefusesIt) {
  // One run of the shared statement. The cases run in order on purpose, so that short, long and
  // refused values follow one another through the same parameters.
  struct Case {
    std::int64_t id;
    Value dec9;  // DECIMAL(9,2): held in 32 bits with a scale
    std::string vc;
    bool stored;
  };
  const Case cases[] = {
      {INT32_MAX, Value(std::int64_t{5}), "", true},
      {INT32_MIN, Value(Decimal{-12345, 2}), std::string(20, 'x'), true},
      {(std::int64_t{1} << 32) + 7, Value(std::int64_t{1}), "wide", false},  // no 32-bit ID, not 7
      {8 - (std::int64_t{1} << 32), Value(std::int64_t{1}), "wide", false},
      {3, Value(std::int64_t{1}), std::string(21, 'y'), false},  // longer than VARCHAR(20)
      {4, Value(std::int64_t{9999999}), kChinese, true},
  };
  Query q(db.connection());
  q.set_sql("INSERT INTO ALLTYPES (ID, DEC9, VC) VALUES (:ID, :DEC9, :VC)");
  for (const Case& c : cases) {
    q.param("ID").set(FieldType::ftInteger, c.id);
    // The parameter is typed as an integer even when the value is a Decimal. The digits must still
    // be scaled to the column: 5 is stored as 500 with scale 2, and {-12345, 2} stays -123.45.
    q.param("DEC9").set(FieldType::ftInteger, c.dec9);
    q.param("VC").set_text(FieldType::ftString, c.vc);
    if (c.stored) EXPECT_NO_THROW(q.execute()) << c.id;
    else EXPECT_THROW(q.execute(), SqlError) << c.id;
  }
  q.set_sql("SELECT ID, DEC9, VC FROM ALLTYPES ORDER BY ID");
  q.open();
  std::vector<std::tuple<std::int64_t, Value, std::string>> rows;
  for (; !q.eof(); q.next())
    rows.emplace_back(q.fields()[0].exact_number(), q.fields()[1].value(), std::string(q.fields()[2].text_view()));
  // Ordered by ID, so the negative one comes first. The refused rows are absent, and 9999999 has
  // become 999999900 with scale 2, which still fits in 32 bits.
  EXPECT_EQ(rows, (std::vector<std::tuple<std::int64_t, Value, std::string>>{
                      {INT32_MIN, Value(Decimal{-12345, 2}), std::string(20, 'x')},
                      {4, Value(Decimal{999999900, 2}), kChinese},
                      {INT32_MAX, Value(Decimal{500, 2}), ""}}));
}

TEST_F(QueryTest, DatabaseErrorsCarryTheEngineMessage) {
  Query q(db.connection());
  q.set_sql("SELECT * FROM NOSUCHTABLE");
  try {
    q.open();
    FAIL();
  } catch (const SqlError& e) {
    EXPECT_THAT(e.what(), HasSubstr("Table unknown"));
    EXPECT_THAT(e.what(), HasSubstr("NOSUCHTABLE"));
    // The engine's numeric code travels with the message, so a caller need not parse the text.
    EXPECT_NE(e.gds_code(), 0);
  }
  // The same query and connection work afterwards.
  q.set_sql("SELECT COUNT(*) FROM ALLTYPES");
  q.open();
  EXPECT_EQ(q.fields()[0].value(), Value(std::int64_t{0}));

  q.set_sql("SELECT * FROM ALLTYPES WHERE ID = :MISSING");
  // The marker stays in the text but its parameter is gone, so open must refuse to run.
  q.params().clear();
  EXPECT_THROW(q.open(), SqlError);
}

TEST_F(QueryTest, ProviderFlagsLastUntilTheNextOpen) {
  Query q(db.connection());
  // A condition that no row meets: open still describes the columns, and the query is at its end
  // at once.
  q.set_sql("SELECT * FROM ALLTYPES WHERE 1<>1");
  q.open();
  EXPECT_TRUE(q.eof());
  q.field_by_name("id").set_provider_flags(kKeyProviderFlags);
  EXPECT_EQ(q.field_by_name("ID").provider_flags(), kKeyProviderFlags);
  EXPECT_EQ(q.find_field("NOPE"), nullptr);
  q.close();
  // Reopening the same text starts from the default flags, so code that marks keys has to do it
  // again after each open.
  q.open();
  EXPECT_EQ(q.field_by_name("ID").provider_flags(), kDefaultProviderFlags);
}

// A statement stays prepared while its text stays the same; another
// attachment that changes a table it reads must not leave it serving the
// table's old columns.
TEST_F(QueryTest, AStatementKeptPreparedSeesTheColumnsAnotherAttachmentChanged) {
  db.connection().execute_direct("INSERT INTO ALLTYPES (ID, VC) VALUES (1, 'a')");
  // A separate attachment to the same file. Its changes reach q through the database alone, not
  // through state shared with q's connection.
  Connection other;
  db.configure(other);
  Query q(db.connection());
  q.set_sql("SELECT * FROM ALLTYPES");
  q.open();
  const std::size_t before = q.fields().size();
  // Closing ends the reading of rows, but the text is left as it is, so the next open is a rerun
  // of the same statement.
  q.close();

  other.execute_direct("ALTER TABLE ALLTYPES ADD EXTRA INTEGER");
  q.open();  // the same text: no new set_sql
  EXPECT_EQ(q.fields().size(), before + 1);
  EXPECT_NE(q.find_field("EXTRA"), nullptr);
  q.close();

  other.execute_direct("ALTER TABLE ALLTYPES DROP VC");
  q.open();
  EXPECT_EQ(q.find_field("VC"), nullptr);
  // One column added and one dropped gives the first count again, so the count alone would not
  // reveal stale columns; the lookup of VC does.
  EXPECT_EQ(q.fields().size(), before);
  q.close();
}

TEST(ConnectionTest, MissingFileFailsWithItsPath) {
  testdb::TempDatabase db;
  Connection c("conComm");
  db.configure(c);
  // Set after configure, so that it replaces the path of the existing test database.
  c.params().set("Database", (db.folder() / "missing.fdb").string());
  try {
    c.open();
    FAIL();
  } catch (const SqlError& e) {
    EXPECT_THAT(e.what(), HasSubstr("missing.fdb"));
    // The message has to name the file without repeating the password from the connection
    // settings.
    EXPECT_THAT(e.what(), ::testing::Not(HasSubstr("masterkey")));
  }
  EXPECT_FALSE(c.connected());
}

TEST(ConnectionTest, AServerSettingSendsThePathToThatServer) {
  testdb::TempDatabase db;
  Connection c("conSys");
  db.configure(c);
  c.params().set("Server", "127.0.0.1/1");  // nothing listens on port 1
  try {
    c.open();
    FAIL() << "attached through a closed port";
  } catch (const SqlError& e) {
    // The server setting and the path are joined by a colon, so the error shows both where the
    // attachment was sent and which file was asked for.
    EXPECT_THAT(e.what(), HasSubstr("127.0.0.1/1:" + db.path()));
    EXPECT_THAT(e.what(), HasSubstr("network"));
  }
}

}  // namespace
}  // namespace lh::sql
