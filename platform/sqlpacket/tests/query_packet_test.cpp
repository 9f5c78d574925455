/*
 * Creates a scratch Firebird database for each test, runs queries on it, encodes the open result
 * with query_to_packet and decodes the bytes again with packet::decode_binary. The decoded fields
 * and values are then compared with literals that mirror the SQL inserts, so a mistake in either
 * the encoder or the conversion of a column type shows up here. The fixture supplies one table
 * with many column types, and a test that needs other columns adds its own table through the same
 * connection. Texts go in as UTF-8 and are expected back in code page 936.
 */
#include "platform/sqlpacket/query_packet.h"

#include <gtest/gtest.h>

#include "platform/packet/binary_packet.h"
#include "platform/sql/sql_error.h"
#include "server/tests/fixtures/database_fixtures.h"
#include "server/tests/fixtures/sql_script.h"
#include "server/tests/fixtures/temp_folder.h"
#include "platform/text/encoding.h"

namespace lh::sqlpacket {
namespace {

using packet::FieldType;
using packet::Value;

class QueryPacketTest : public ::testing::Test {
 protected:
  // The connection has to be given its file before create_database can make it there. The second
  // row sets ID alone, so its other columns are NULL and the tests can tell NULL from a real
  // value.
  void SetUp() override {
    fixtures::configure_connection(connection, folder / "types.fdb");
    connection.create_database();
    fixtures::run_script(connection, R"(
      CREATE TABLE ALLTYPES (ID INTEGER NOT NULL, VC VARCHAR(20), CH CHAR(3), SI SMALLINT, BI BIGINT,
        NUM NUMERIC(15,2), DBL DOUBLE PRECISION, D DATE, T TIME, TS TIMESTAMP,
        MEMO BLOB SUB_TYPE TEXT, BIN BLOB SUB_TYPE 0, B BOOLEAN);
      INSERT INTO ALLTYPES VALUES (1, '沥青混凝土', 'ab', -7, 9000000000, -1234.56, 0.25, '2024-01-31',
        '10:20:30.5', '1999-12-31 23:59:59', '中文备注', x'00FF10', TRUE);
      INSERT INTO ALLTYPES (ID) VALUES (2);
    )");
  }
  // Members are destroyed in reverse order, so the connection goes before the folder that holds
  // its database file; keep them declared this way round.
  fixtures::TempFolder folder;
  sql::Connection connection{"conComm"};
};

TEST_F(QueryPacketTest, EveryTypeTravelsWithMetadataAndValues) {
  sql::Query q(connection);
  q.set_sql("SELECT * FROM ALLTYPES ORDER BY ID");
  q.open();
  // Marks ID as a key on the open query; the packet must carry this as kKeyFieldFlags while the
  // other fields keep the default flags.
  q.field_by_name("ID").set_provider_flags(sql::kKeyProviderFlags);
  packet::DataPacket p = packet::decode_binary(query_to_packet(q));
  EXPECT_TRUE(q.active());  // the query stays open

  struct Expected {
    const char* name;
    FieldType type;
    int size;
    int scale;
    packet::ProviderFlags flags;
    Value value;
  };
  // Listed in the column order of CREATE TABLE, because fields are matched by index. CH comes back
  // padded to its 3 characters, NUM is the unscaled integer -123456 with scale 2 for -1234.56, and
  // its size is the reported precision 18, not the declared 15. BIN gives its length of 3
  // explicitly because its first byte is zero.
  const Expected expected[] = {
      {"ID", FieldType::ftInteger, 0, 0, packet::kKeyFieldFlags, Value::integer(1)},
      {"VC", FieldType::ftString, 20, 0, packet::kDefaultProviderFlags, Value::text(text::utf8_to_cp936("沥青混凝土"))},
      {"CH", FieldType::ftString, 3, 0, packet::kDefaultProviderFlags, Value::text("ab ")},
      {"SI", FieldType::ftSmallint, 0, 0, packet::kDefaultProviderFlags, Value::integer(-7)},
      {"BI", FieldType::ftLargeint, 0, 0, packet::kDefaultProviderFlags, Value::integer(9000000000)},
      {"NUM", FieldType::ftFMTBcd, 18, 2, packet::kDefaultProviderFlags, Value::decimal({-123456, 2})},
      {"DBL", FieldType::ftFloat, 0, 0, packet::kDefaultProviderFlags, Value::floating(0.25)},
      {"D", FieldType::ftDate, 0, 0, packet::kDefaultProviderFlags, Value::date(packet::make_date(2024, 1, 31))},
      {"T", FieldType::ftTime, 0, 0, packet::kDefaultProviderFlags, Value::time(packet::make_time(10, 20, 30, 500))},
      {"TS", FieldType::ftTimeStamp, 0, 0, packet::kDefaultProviderFlags,
       Value::datetime(packet::make_datetime(1999, 12, 31, 23, 59, 59))},
      {"MEMO", FieldType::ftMemo, 0, 0, packet::kDefaultProviderFlags, Value::text(text::utf8_to_cp936("中文备注"))},
      {"BIN", FieldType::ftBlob, 0, 0, packet::kDefaultProviderFlags, Value::bytes(std::string("\x00\xFF\x10", 3))},
      {"B", FieldType::ftBoolean, 0, 0, packet::kDefaultProviderFlags, Value::boolean(true)},
  };
  // These stop the test at a wrong count, since the loop below indexes fields and rows without
  // checking.
  ASSERT_EQ(p.fields.size(), std::size(expected));
  ASSERT_EQ(p.rows.size(), 2u);
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    const auto& f = p.fields[i];
    const auto& e = expected[i];
    EXPECT_EQ(f.name(), e.name);
    EXPECT_EQ(f.type(), e.type) << e.name;
    // A size of 0 in the table means the size is not compared.
    if (e.size) {
      EXPECT_EQ(f.size(), e.size) << e.name;
    }
    EXPECT_EQ(f.scale(), e.scale) << e.name;
    EXPECT_EQ(f.provider_flags(), e.flags) << e.name;
    EXPECT_EQ(p.rows[0].values[i], e.value) << e.name;
    // ID is skipped because it is the one column the second row has.
    if (i > 0) {
      EXPECT_TRUE(p.rows[1].values[i].is_null()) << e.name;
    }
  }
  // ID is NOT NULL and so required; VC may be NULL and must not be marked.
  EXPECT_TRUE(p.fields[0].attributes() & packet::faRequired);
  EXPECT_FALSE(p.fields[1].attributes() & packet::faRequired);
}

// Rows of texts and numbers only are copied from the message straight into
// the packet; the values must come out as the field-by-field way gives them
// (the packet written again from its decoded rows is the same bytes).
TEST_F(QueryPacketTest, RowsOfTextsAndNumbersTravelWhole) {
  // Past 255 bytes a text takes a 2-byte length in the packet.
  std::string long_text;
  // 11 times 26 letters is 286 bytes: more than 255, yet within VARCHAR(300).
  for (int i = 0; i < 11; ++i) long_text += "abcdefghijklmnopqrstuvwxyz";
  // Row 1 holds values at or near the negative and positive limits of its number columns, row 2 is
  // NULL after ID, and row 3 has an empty text, which must stay distinct from NULL.
  fixtures::run_script(connection, R"(
    CREATE TABLE PLAIN (ID INTEGER NOT NULL, VC VARCHAR(20), LONGVC VARCHAR(300), SI SMALLINT, BI BIGINT,
      N4 NUMERIC(4,1), N9 NUMERIC(9,2), N15 NUMERIC(15,2), DBL DOUBLE PRECISION);
    INSERT INTO PLAIN VALUES (1, '沥青混凝土', 'x', -32768, -9223372036854775808, -999.9, 9999999.99,
      -9999999999999.99, -0.5);
    INSERT INTO PLAIN (ID) VALUES (2);
    INSERT INTO PLAIN VALUES (3, '', ')" + long_text + R"(', 32767, 9223372036854775807, 0, 0, 0.05, 1e300);
  )");
  sql::Query q(connection);
  q.set_sql("SELECT * FROM PLAIN ORDER BY ID");
  q.open();
  const std::vector<std::uint8_t> bytes = query_to_packet(q);
  packet::DataPacket p = packet::decode_binary(bytes);
  ASSERT_EQ(p.rows.size(), 3u);
  // Decimals are written as unscaled value and scale: -999.9 in NUMERIC(4,1) is {-9999, 1}, and
  // 0.05 in NUMERIC(15,2) below is {5, 2}.
  const std::vector<Value> first = {Value::integer(1), Value::text(text::utf8_to_cp936("沥青混凝土")), Value::text("x"),
                                    Value::integer(-32768), Value::integer(INT64_MIN), Value::decimal({-9999, 1}),
                                    Value::decimal({999999999, 2}), Value::decimal({-999999999999999, 2}),
                                    Value::floating(-0.5)};
  const std::vector<Value> third = {Value::integer(3), Value::text(""), Value::text(long_text), Value::integer(32767),
                                    Value::integer(INT64_MAX), Value::decimal({0, 1}), Value::decimal({0, 2}),
                                    Value::decimal({5, 2}), Value::floating(1e300)};
  EXPECT_EQ(p.rows[0].values, first);
  EXPECT_EQ(p.rows[2].values, third);
  EXPECT_EQ(p.rows[1].values[0], Value::integer(2));
  for (std::size_t i = 1; i < p.fields.size(); ++i) EXPECT_TRUE(p.rows[1].values[i].is_null()) << p.fields[i].name();
  EXPECT_EQ(packet::encode_binary(p), bytes);
}

TEST_F(QueryPacketTest, EmptyResultStillCarriesTheFields) {
  sql::Query q(connection);
  // The condition is false for any row, so the result has columns but no rows; the server uses
  // such a query to describe a table.
  q.set_sql("Select * from ALLTYPES WHERE 1<>1");
  q.open();
  packet::DataPacket p = packet::decode_binary(query_to_packet(q));
  EXPECT_EQ(p.fields.size(), 13u);
  EXPECT_TRUE(p.rows.empty());

  // A closed query has no result to encode and must be refused with an error, not turned into an
  // empty packet.
  q.close();
  EXPECT_THROW(query_to_packet(q), sql::SqlError);
}

}  // namespace
}  // namespace lh::sqlpacket
