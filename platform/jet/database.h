#pragma once
// A Jet 4.0 (.mdb) database: read any Jet 4 file; create databases and
// tables; insert, update and delete rows.
//
// Text in and out is UTF-8 (std::string); the file stores UCS-2. Tables and
// columns are found by name without regard to ASCII letter case, as Jet
// does. Every change is one transaction of page writes, atomic against a
// crash through a rollback journal beside the file (see page_file.h).
// Every index of a table is kept up to date as its rows change; a table
// with an index this engine cannot maintain is not written to
// (write_refusal says why).
//
// The file is opened "deny none": no lock is taken, other processes may
// read it while it is open.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/jet/data_page.h"
#include "platform/jet/header_page.h"
#include "platform/jet/table_def.h"
#include "platform/jet/value.h"

namespace lh::jet {

using NamedValues = std::vector<std::pair<std::string, Value>>;

struct Record {
  RowLocation location;       // where the row's data is stored
  std::vector<Value> values;  // one per column, in column order
};

class PageFile;
class Transaction;

class Database {
public:
  enum class Access { ReadOnly, ReadWrite };

  // Throws JetError if the file is missing, not Jet 4, or its password
  // differs from `password`.
  static Database open(const std::string& path, Access access = Access::ReadWrite, const std::string& password = "");
  // A new empty database with the General sort order, as the Jet engine
  // creates it. Fails if the file exists.
  static Database create(const std::string& path);

  Database(Database&&) noexcept;
  Database& operator=(Database&&) noexcept;
  ~Database();

  const HeaderInfo& header() const { return header_; }
  const std::string& path() const;
  // Flush every transaction to stable storage before returning (default on).
  // Off, a change is still atomic against a killed process, not against a
  // power failure before the next flush.
  void set_sync(bool sync) { sync_ = sync; }

  std::vector<std::string> table_names(bool include_system = false) const;
  bool has_table(std::string_view name) const;
  TableDef table(std::string_view name) const;
  std::vector<Column> columns(std::string_view table) const;
  bool has_column(std::string_view table, std::string_view column) const;

  // Visits every row in storage order; return false from `visit` to stop.
  void scan(std::string_view table, const std::function<bool(const Record&)>& visit) const;
  std::vector<Record> read_all(std::string_view table) const;
  // The row stored at `at` (a moved row's new place followed), or nullopt
  // when no live row of `table` is there.
  std::optional<Record> read_row(std::string_view table, RowLocation at) const;
  // Rows whose `column` equals `value` (after conversion to the column's type).
  std::vector<Record> find(std::string_view table, std::string_view column, const Value& value) const;

  // Why rows of `table` cannot be inserted, changed or deleted here, or
  // nullopt when they can: the file is open read-only, or the table has an
  // index this engine cannot keep up to date (a sort order or column type
  // whose keys it does not compute, descriptors it does not understand).
  // Lets a program open such a file for reading only instead of failing at
  // its first write. A single value may still be refused when written (a
  // text for an indexed column with a character whose sort weight is not
  // known). Throws JetError when there is no such table.
  std::optional<std::string> write_refusal(std::string_view table) const;

  // Columns not named are NULL (Boolean: false; AutoNumber: the next number).
  RowLocation insert(std::string_view table, const NamedValues& values);
  // Changes the named columns; returns where the row now lives.
  RowLocation update(std::string_view table, RowLocation row, const NamedValues& changes);
  void remove(std::string_view table, RowLocation row);

  // `indexes`: name, columns (ascending), flags (kIndexUnique, ...) and kind
  // (1 primary key) of each index the table is to have.
  void create_table(std::string_view name, const std::vector<ColumnSpec>& columns, const std::vector<IndexSpec>& indexes = {});
  // Runs one Jet DDL statement (CREATE TABLE).
  void execute(std::string_view sql);

  // The page file, for the structural check.
  const PageFile& file() const { return *file_; }
  PageFile& file() { return *file_; }

private:
  Database(std::unique_ptr<PageFile> file, HeaderInfo header);
  std::unique_ptr<PageFile> file_;
  HeaderInfo header_;
  bool sync_ = true;
};

}  // namespace lh::jet
