#pragma once
// What the property and upgrade tests share: file names as BSTRs, the
// elements of a returned property array, reading a project file back through
// a connection of the test's own, and writing upgrade scripts.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/com/bstr.h"
#include "platform/com/safearray.h"
#include "platform/com/variant.h"
#include "platform/packet/packet_file.h"
#include "platform/sql/query.h"
#include "platform/text/encoding.h"
#include "server/tests/fixtures/database_fixtures.h"

namespace lh::server::testing {

inline com::Bstr Name(const std::filesystem::path& p) { return com::Bstr(text::utf8_to_utf16(p.string())); }

// The elements of a one-dimensional VARIANT array with low bound 0.
inline std::vector<com::Variant> Items(const com::VARIANT& v) {
  std::vector<com::Variant> items;
  EXPECT_EQ(v.vt, com::VT_ARRAY | com::VT_VARIANT);
  if (v.vt != (com::VT_ARRAY | com::VT_VARIANT)) return items;
  std::int32_t lo = -1, hi = -2;
  com::SafeArrayGetLBound(v.parray, 1, &lo);
  com::SafeArrayGetUBound(v.parray, 1, &hi);
  EXPECT_EQ(lo, 0);
  for (std::int32_t i = lo; i <= hi; ++i) {
    com::Variant e;
    com::SafeArrayGetElement(v.parray, &i, &e);
    items.push_back(std::move(e));
  }
  return items;
}

inline std::string Utf8(const com::Variant& text) {
  EXPECT_EQ(text.vt, com::VT_BSTR);
  return text.vt == com::VT_BSTR ? text::utf16_to_utf8(com::BstrView(text.bstrVal)) : "";
}

// One row of a query on the file, each value as display text (texts as
// UTF-8, nulls as "null"); empty when the query returns no row.
inline std::vector<std::string> QueryRow(const std::filesystem::path& file, const std::string& sql) {
  sql::Connection connection;
  fixtures::configure_connection(connection, file);
  sql::Query query(connection);
  query.set_sql(text::utf8_to_cp936(sql));
  query.open();
  std::vector<std::string> row;
  if (query.eof()) return row;
  for (const auto& field : query.fields()) {
    sql::Value v = field.value();
    if (sql::is_null(v)) row.push_back("null");
    else if (auto* s = std::get_if<std::string>(&v)) row.push_back(text::cp936_to_utf8(*s));
    else row.push_back(sql::to_display_text(v));
  }
  return row;
}

inline bool HasTable(const std::filesystem::path& file, const std::string& table) {
  return QueryRow(file, "SELECT COUNT(*) FROM RDB$RELATIONS WHERE RDB$RELATION_NAME = '" + table + "'")[0] == "1";
}

inline bool HasColumn(const std::filesystem::path& file, const std::string& table, const std::string& column) {
  return QueryRow(file, "SELECT COUNT(*) FROM RDB$RELATION_FIELDS WHERE RDB$RELATION_NAME = '" + table +
                            "' AND RDB$FIELD_NAME = '" + column + "'")[0] == "1";
}

// An upgrade script row: version, order within it, statement (UTF-8).
struct ScriptRow {
  int version;
  int id;
  std::string statement;
};

// Writes an upgrade script with the rows in the order given.
inline void WriteScript(const std::filesystem::path& file, const std::vector<ScriptRow>& rows,
                        packet::PacketFormat format = packet::PacketFormat::xml) {
  packet::DataPacket p;
  p.fields = {packet::FieldDef::make("DBVer", packet::FieldType::ftInteger),
              packet::FieldDef::make("ID", packet::FieldType::ftInteger),
              packet::FieldDef::make("SQLStr", packet::FieldType::ftMemo)};
  for (const auto& r : rows)
    p.rows.push_back(packet::Row{0, {packet::Value::integer(r.version), packet::Value::integer(r.id),
                                     packet::Value::text(text::utf8_to_cp936(r.statement))}});
  packet::save_packet_file(file, p, format);
}

}  // namespace lh::server::testing
