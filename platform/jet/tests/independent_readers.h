#pragma once
// The two independent Jet readers the tests compare with: mdbtools (the
// mdb-tables, mdb-schema and mdb-export programs) and the npm package
// mdb-reader through a dump script of our own. Both run as subprocesses.

#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/jet/database.h"

namespace lh::jet::testing {

struct ReaderColumn {
  std::string name;
  std::string type;
};

struct ReaderTable {
  std::string name;
  std::vector<ReaderColumn> columns;
  std::size_t declared_rows = 0;       // mdb-reader's rowCount
  std::vector<nlohmann::json> rows;   // mdb-reader rows
};

// Runs a command line, returns its standard output; throws on a non-zero exit.
std::string run_command(const std::string& command);
std::string shell_quote(const std::string& s);

std::vector<std::string> mdbtools_tables(const std::string& file);
// Column names with mdb-schema's type text, per table.
std::map<std::string, std::vector<ReaderColumn>> mdbtools_schema(const std::string& file);
// mdb-export rows; a NULL is nullopt.
std::vector<std::vector<std::optional<std::string>>> mdbtools_export(const std::string& file, const std::string& table);

std::vector<ReaderTable> mdbreader_dump(const std::string& file);
// mdb-reader's getPassword() as JSON: null or the password string.
std::string mdbreader_password(const std::string& file);

// How each reader presents a value of ours.
nlohmann::json as_mdbreader(const Column& column, const Value& value);
std::string mdbreader_type(ColumnType type);
std::string mdbtools_type(const Column& column);
// Whether mdb-export's text shows the same value (numbers compared as numbers).
bool same_as_mdbtools(const Column& column, const Value& value, const std::optional<std::string>& text);

// Compares every table, column and row of `file` as this engine reads it
// with both readers; returns a description of each difference.
std::vector<std::string> compare_with_readers(const std::string& file);

}  // namespace lh::jet::testing
