/*
 * Runs one mdbtool command: dispatch picks a branch by the first word, checks the word count,
 * opens the database and prints plain lines or one JSON object per line. Row and key arguments
 * pass through parse_json, column_of and from_json before they reach the database. Failures travel
 * as exceptions up to run, which writes the reason to the error stream and returns 1. The commands
 * that only look, tables, columns, dump and check, open the file ReadOnly.
 */
#include "tools/mdbtool/commands.h"

#include <functional>
#include <map>

#include <nlohmann/json.hpp>

#include "platform/jet/checker.h"
#include "platform/jet/database.h"
#include "platform/jet/jet_error.h"
#include "tools/mdbtool/json_values.h"

namespace lh::mdbtool {

namespace {

using jet::Database;
using nlohmann::json;

// A separate type lets run add the usage text for a malformed command line and leave it out for
// database errors.
class UsageError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

const char* kUsage =
    "usage: mdbtool create FILE | exec FILE SQL | tables FILE | columns FILE TABLE | dump FILE TABLE |\n"
    "       insert FILE TABLE JSON | update FILE TABLE KEYCOLUMN KEYJSON JSON |\n"
    "       delete FILE TABLE KEYCOLUMN KEYJSON | check FILE";

json parse_json(const std::string& text, const char* what) {
  try {
    return json::parse(text);
  } catch (const json::exception& e) {
    // Rethrown with the argument's role, so the user reads "the row is not valid JSON" or "the key
    // is not valid JSON" and knows which one to mend.
    throw jet::JetError(std::string(what) + " is not valid JSON: " + e.what());
  }
}

const jet::Column& column_of(const jet::TableDef& t, const std::string& name) {
  const jet::Column* c = t.find_column(name);
  if (!c) throw jet::JetError("no column \"" + name + "\"");
  return *c;
}

jet::NamedValues values_of(const jet::TableDef& t, const std::string& text) {
  json j = parse_json(text, "the row");
  if (!j.is_object()) throw jet::JetError("the row must be a JSON object of column names and values");
  jet::NamedValues out;
  // Only the columns named in the JSON enter the list, and an unknown name throws before the
  // caller has written anything.
  for (auto& [name, v] : j.items()) out.emplace_back(name, from_json(column_of(t, name), v));
  return out;
}

std::vector<jet::Record> matching(const Database& db, const std::string& table, const std::string& column,
                                  const std::string& key) {
  jet::TableDef t = db.table(table);
  // The key is converted by the same rules as a row value, so a key for a Binary column is also
  // written as "0x" and hex digits.
  return db.find(table, column, from_json(column_of(t, column), parse_json(key, "the key")));
}

// The count includes the command word: insert FILE TABLE JSON needs 4. Reading a[0] relies on run
// having refused an empty list.
void need(const std::vector<std::string>& a, std::size_t n) {
  if (a.size() != n) throw UsageError(std::string("wrong number of arguments for ") + a[0]);
}

int dispatch(const std::vector<std::string>& a, std::ostream& out) {
  const std::string& cmd = a[0];
  if (cmd == "create") {
    need(a, 2);
    Database::create(a[1]);
  } else if (cmd == "exec") {
    need(a, 3);
    Database::open(a[1]).execute(a[2]);
  } else if (cmd == "tables") {
    need(a, 2);
    for (const auto& t : Database::open(a[1], Database::Access::ReadOnly).table_names()) out << t << "\n";
  } else if (cmd == "columns") {
    need(a, 3);
    for (const auto& c : Database::open(a[1], Database::Access::ReadOnly).columns(a[2])) {
      json j = {{"name", c.name}, {"type", jet::type_name(c.type)}};
      // Text reports its limit in characters, so Varchar(50) prints 50; Binary below reports its
      // length as stored in the definition.
      if (c.type == jet::ColumnType::Text) j["size"] = c.max_chars();
      if (c.type == jet::ColumnType::Text && c.fixed()) j["fixed"] = true;
      if (c.type == jet::ColumnType::Binary) j["size"] = c.length;
      if (c.type == jet::ColumnType::Numeric) {
        j["precision"] = c.precision;
        j["scale"] = c.scale;
      }
      if (c.autonumber()) j["autonumber"] = true;
      if (c.compressed()) j["compressed"] = true;
      out << j.dump() << "\n";
    }
  } else if (cmd == "dump") {
    need(a, 3);
    Database db = Database::open(a[1], Database::Access::ReadOnly);
    jet::TableDef t = db.table(a[2]);
    db.scan(a[2], [&](const jet::Record& r) {
      json row = json::object();
      // Values are paired with columns by position. The printed keys come out sorted by name,
      // because nlohmann::json orders object keys.
      for (std::size_t i = 0; i < t.columns.size(); ++i) row[t.columns[i].name] = to_json(r.values[i]);
      out << row.dump() << "\n";
      return true;
    });
  } else if (cmd == "insert") {
    need(a, 4);
    Database db = Database::open(a[1]);
    db.insert(a[2], values_of(db.table(a[2]), a[3]));
  } else if (cmd == "update") {
    need(a, 6);
    Database db = Database::open(a[1]);
    // Parsed before the rows are looked up, so a bad row argument fails with no row changed.
    jet::NamedValues changes = values_of(db.table(a[2]), a[5]);
    // The matches are collected before the first update. Changes may alter the key column itself,
    // as when Code 7 becomes 700, and the set of rows must not shift meanwhile.
    auto rows = matching(db, a[2], a[3], a[4]);
    for (const auto& r : rows) db.update(a[2], r.location, changes);
    // No match is not a failure: the count is 0 and the status still 0.
    out << json{{"updated", rows.size()}}.dump() << "\n";
  } else if (cmd == "delete") {
    need(a, 5);
    Database db = Database::open(a[1]);
    auto rows = matching(db, a[2], a[3], a[4]);
    for (const auto& r : rows) db.remove(a[2], r.location);
    out << json{{"deleted", rows.size()}}.dump() << "\n";
  } else if (cmd == "check") {
    need(a, 2);
    auto faults = jet::check_database(Database::open(a[1], Database::Access::ReadOnly));
    if (!faults.empty()) {
      std::string all;
      for (const auto& f : faults) all += "\n  " + f;
      // Faults are thrown rather than printed, which gives check status 1 and leaves the output
      // stream empty.
      throw jet::JetError(std::to_string(faults.size()) + " structural fault(s):" + all);
    }
    out << "ok\n";
  } else {
    throw UsageError("unknown command \"" + cmd + "\"");
  }
  return 0;
}

}  // namespace

int run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  try {
    // dispatch and need read the first word without a test, so an empty command line must stop
    // here.
    if (args.empty()) throw UsageError("no command");
    return dispatch(args, out);
  } catch (const UsageError& e) {
    err << "mdbtool: " << e.what() << "\n" << kUsage << "\n";
  } catch (const std::exception& e) {
    err << "mdbtool: " << e.what() << "\n";
  }
  return 1;
}

}  // namespace lh::mdbtool
