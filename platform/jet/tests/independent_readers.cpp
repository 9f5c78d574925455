#include "platform/jet/tests/independent_readers.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <stdexcept>

#include "platform/jet/text_codec.h"

namespace lh::jet::testing {

// Inside single quotes the shell interprets nothing, so only the quote itself needs care: it
// closes the string, adds an escaped quote and opens the string again. The text it's becomes
// 'it'\''s', and an empty string becomes '', still an argument of its own.
std::string shell_quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// Only standard output is captured. The output is read to its end before pclose, which waits for
// the program; closing earlier could cut off a program that is still writing.
std::string run_command(const std::string& command) {
  FILE* p = ::popen(command.c_str(), "r");
  if (!p) throw std::runtime_error("cannot run " + command);
  std::string out;
  std::array<char, 65536> buf;
  std::size_t n;
  while ((n = std::fread(buf.data(), 1, buf.size(), p)) > 0) out.append(buf.data(), n);
  int status = ::pclose(p);
  // The number is the raw wait status, not the exit code: on Linux a program that exits with 1
  // shows here as 256.
  if (status != 0) throw std::runtime_error("command failed (" + std::to_string(status) + "): " + command);
  return out;
}

namespace {

// The newline that ends the text adds no empty last line, but blank lines in between are kept.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) out.push_back(line);
  return out;
}

// Runs a module script with mdb-reader from beside the installed node_modules,
// where ESM resolves packages; the script's own arguments follow it.
std::string run_mdbreader(const std::string& script, const std::string& file) {
  // The cd holds only for the shell that popen starts, yet node resolves a relative file name from
  // that directory, so callers should pass an absolute path. With -e there is no script file, so
  // the script finds the database name in process.argv[1].
  return run_command("cd " + shell_quote(LH_NODE_PREFIX) + " && node --input-type=module -e " + shell_quote(script) +
                     " " + shell_quote(file));
}

// Two digits a byte, high half first: 0x7B gives 7b or 7B.
std::string hex(const Bytes& b, bool upper) {
  static const char* lo = "0123456789abcdef";
  static const char* up = "0123456789ABCDEF";
  std::string s;
  for (auto c : b) {
    // A named pointer: GCC 12 with -fsanitize=undefined at -O0 miscompiles
    // indexing the conditional expression directly.
    const char* digits = upper ? up : lo;
    s += digits[c >> 4];
    s += digits[c & 15];
  }
  return s;
}

// A GUID's first three groups are little-endian numbers.
std::string guid_text(const Bytes& b, bool upper) {
  // Needs 16 bytes. The last two groups stay joined: 33 22 11 00 55 44 77 66 88 99 AA and so on
  // gives 00112233-4455-6677-8899AABB..., and as_mdbreader puts in the missing hyphen.
  Bytes ordered = {b[3], b[2], b[1], b[0], b[5], b[4], b[7], b[6]};
  ordered.insert(ordered.end(), b.begin() + 8, b.end());
  std::string h = hex(ordered, upper);
  return h.substr(0, 8) + "-" + h.substr(8, 4) + "-" + h.substr(12, 4) + "-" + h.substr(16);
}

}  // namespace

// With -1 each name has a line to itself, so names with blanks stay whole.
std::vector<std::string> mdbtools_tables(const std::string& file) {
  return lines(run_command("mdb-tables -1 " + shell_quote(file)));
}

// Reads the CREATE TABLE statements line by line. The variable table holds the name of the
// statement being read and is empty between statements, so a column line counts only inside one.
std::map<std::string, std::vector<ReaderColumn>> mdbtools_schema(const std::string& file) {
  std::map<std::string, std::vector<ReaderColumn>> out;
  std::string table;
  for (const auto& line : lines(run_command("mdb-schema " + shell_quote(file) + " access 2>/dev/null"))) {
    if (line.rfind("CREATE TABLE [", 0) == 0) {
      // 14 is the length of the prefix up to and including the bracket. Searching for the closing
      // bracket from the right keeps a name that contains one whole.
      table = line.substr(14, line.rfind(']') - 14);
      // The bare lookup creates the entry, so a table without columns still appears in the result.
      out[table];
    } else if (!table.empty() && line.size() > 2 && line[0] == '\t' && line[1] == '[') {
      // A line of tab, [Code], tabs and "Text (6)," gives the name Code and the type "Text (6)".
      // The trailing comma and blanks have to go first, because NOT NULL is recognised only at the
      // very end. It is dropped since mdbtools_type does not produce it.
      std::size_t close = line.find(']');
      std::string type = line.substr(close + 1);
      type.erase(0, type.find_first_not_of('\t'));
      while (!type.empty() && (type.back() == ',' || type.back() == ' ')) type.pop_back();
      const std::string not_null = " NOT NULL";
      if (type.size() > not_null.size() && type.ends_with(not_null)) type.resize(type.size() - not_null.size());
      out[table].push_back({line.substr(2, close - 2), type});
    } else if (line.rfind(");", 0) == 0) {
      table.clear();
    }
  }
  return out;
}

std::vector<std::vector<std::optional<std::string>>> mdbtools_export(const std::string& file, const std::string& table) {
  // -H leaves out the header line, so every parsed row is data. Both date options get the same
  // format, which same_as_mdbtools relies on when it cuts its own text to whole seconds.
  std::string csv = run_command("mdb-export -H -e -b hex -D '%Y-%m-%d %H:%M:%S' -T '%Y-%m-%d %H:%M:%S' " +
                                shell_quote(file) + " " + shell_quote(table));
  std::vector<std::vector<std::optional<std::string>>> rows;
  std::vector<std::optional<std::string>> row;
  std::size_t i = 0;
  while (i < csv.size()) {
    std::optional<std::string> field;
    // Commas and newlines inside quotes belong to the value, so the text cannot be split into
    // lines first. A doubled quote stands for one quote; a single one ends the field.
    if (csv[i] == '"') {
      std::string s;
      ++i;
      while (i < csv.size()) {
        if (csv[i] == '"') {
          if (i + 1 < csv.size() && csv[i + 1] == '"') {
            s += '"';
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        s += csv[i++];
      }
      field = s;
    } else {
      std::size_t j = i;
      while (j < csv.size() && csv[j] != ',' && csv[j] != '\n') ++j;
      // An unquoted field of no characters stays nullopt, while a quoted empty one becomes an
      // empty string. This is how NULL is told from empty text.
      if (j > i) field = csv.substr(i, j - i);
      i = j;
    }
    row.push_back(field);
    if (i >= csv.size() || csv[i] == '\n') {
      rows.push_back(std::move(row));
      // After the move the vector's content is unspecified; clearing it makes it fit for the next
      // row.
      row.clear();
    }
    ++i;
  }
  return rows;
}

std::vector<ReaderTable> mdbreader_dump(const std::string& file) {
  // One line a table, a column and a row; binary values as 0x-hex, big
  // integers as text, dates in ISO form, so the rows parse as plain JSON.
  const std::string script =
      "import { readFileSync } from 'node:fs'; import MDBReader from 'mdb-reader';"
      "const db = new MDBReader(readFileSync(process.argv[1]));"
      "const plain = (k, v) => typeof v === 'bigint' ? String(v)"
      "  : v && v.type === 'Buffer' && Array.isArray(v.data) ? '0x' + Buffer.from(v.data).toString('hex') : v;"
      "for (const name of db.getTableNames()) {"
      "  const t = db.getTable(name);"
      "  console.log('## TABLE ' + JSON.stringify(name) + ' rows=' + t.rowCount);"
      "  for (const c of t.getColumns()) console.log('COL ' + JSON.stringify(c.name) + ' ' + c.type);"
      "  for (const row of t.getData()) console.log('ROW ' + JSON.stringify(row, plain));"
      "}";
  std::vector<ReaderTable> out;
  // Column and row lines go to the table added last, which works because the script prints a
  // table's heading before its contents.
  for (const auto& line : lines(run_mdbreader(script, file))) {
    if (line.rfind("## TABLE ", 0) == 0) {
      ReaderTable t;
      // Searched from the right, since a table name may itself contain " rows=". The name was
      // written as JSON and is parsed as such, which undoes its escapes.
      std::size_t rows_at = line.rfind(" rows=");
      t.name = nlohmann::json::parse(line.substr(9, rows_at - 9)).get<std::string>();
      t.declared_rows = std::stoul(line.substr(rows_at + 6));
      out.push_back(t);
    } else if (line.rfind("COL ", 0) == 0) {
      // The search starts at 5 to pass the opening quote at 4. In COL "Code" text the closing
      // quote is at 9, so six characters from 4 give the quoted name, and the type begins at 11.
      std::size_t end = line.find("\" ", 5);
      std::string name = nlohmann::json::parse(line.substr(4, end - 3)).get<std::string>();
      std::string rest = line.substr(end + 2);
      out.back().columns.push_back({name, rest.substr(0, rest.find(' '))});
    } else if (line.rfind("ROW ", 0) == 0) {
      out.back().rows.push_back(nlohmann::json::parse(line.substr(4)));
    }
  }
  return out;
}

std::string mdbreader_password(const std::string& file) {
  std::string script =
      "import { readFileSync } from 'node:fs'; import MDBReader from 'mdb-reader';"
      "console.log(JSON.stringify(new MDBReader(readFileSync(process.argv[1])).getPassword()));";
  std::string out = run_mdbreader(script, file);
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// The names are those mdb-reader reports, some far from ours: Single is float and GUID is repid. A
// value outside the list gives "?", which then shows up as a type difference.
std::string mdbreader_type(ColumnType t) {
  switch (t) {
    case ColumnType::Boolean: return "boolean";
    case ColumnType::Byte: return "byte";
    case ColumnType::Integer: return "integer";
    case ColumnType::Long: return "long";
    case ColumnType::Currency: return "currency";
    case ColumnType::Single: return "float";
    case ColumnType::Double: return "double";
    case ColumnType::DateTime: return "datetime";
    case ColumnType::Binary: return "binary";
    case ColumnType::Text: return "text";
    case ColumnType::OLE: return "ole";
    case ColumnType::Memo: return "memo";
    case ColumnType::GUID: return "repid";
    case ColumnType::Numeric: return "numeric";
  }
  return "?";
}

std::string mdbtools_type(const Column& c) {
  switch (c.type) {
    case ColumnType::Boolean: return "Boolean";
    case ColumnType::Byte: return "Byte";
    case ColumnType::Integer: return "Integer";
    case ColumnType::Long: return "Long Integer";
    case ColumnType::Currency: return "Currency";
    case ColumnType::Single: return "Single";
    case ColumnType::Double: return "Double";
    case ColumnType::DateTime: return "DateTime";
    case ColumnType::Binary: return "Binary";
    // Column lengths are in bytes and mdb-schema shows characters: a CHAR(6) column has length 12
    // and reads "Text (6)".
    case ColumnType::Text: return "Text (" + std::to_string(c.length / 2) + ")";
    case ColumnType::OLE: return "OLE (255)";
    case ColumnType::Memo: return "Memo/Hyperlink (255)";
    case ColumnType::GUID: return "Replication ID";
    case ColumnType::Numeric: return "Numeric (" + std::to_string(c.precision) + ", " + std::to_string(c.scale) + ")";
  }
  return "?";
}

// The type held by the value picks the JSON form. Currency and Decimal go out as text, so their
// digits are compared exactly and not through a double.
nlohmann::json as_mdbreader(const Column&, const Value& v) {
  if (is_null(v)) return nullptr;
  if (auto* b = std::get_if<bool>(&v)) return *b;
  if (auto* i = std::get_if<std::int64_t>(&v)) return *i;
  if (auto* d = std::get_if<double>(&v)) return *d;
  if (auto* m = std::get_if<Currency>(&v)) return to_string(*m);
  if (auto* n = std::get_if<Decimal>(&v)) return to_string(*n);
  if (auto* t = std::get_if<DateTime>(&v)) {
    std::string iso = to_iso(*t);
    // A JavaScript date in JSON has milliseconds and a Z, so 2024-01-31T10:20:30 becomes
    // 2024-01-31T10:20:30.000Z.
    if (iso.size() == 19) iso += ".000";
    return iso + "Z";
  }
  if (auto* s = std::get_if<std::string>(&v)) return *s;
  if (auto* g = std::get_if<Guid>(&v)) {
    std::string h = guid_text(Bytes(g->bytes.begin(), g->bytes.end()), false);
    // The first 23 characters are three groups and the first four digits of the joined rest; the
    // hyphen belongs after them.
    return h.substr(0, 23) + "-" + h.substr(23);
  }
  return "0x" + hex(std::get<Bytes>(v), false);
}

bool same_as_mdbtools(const Column& c, const Value& v, const std::optional<std::string>& text) {
  if (c.type == ColumnType::Boolean) return text && *text == (std::get<bool>(v) ? "1" : "0");
  if (is_null(v)) return !text.has_value();
  // mdb-export prints empty text as an empty field; a variable Binary value
  // also, a fixed one in hex up to its first zero byte (it takes the bytes
  // for a C string).
  if (c.type == ColumnType::Binary) {
    const Bytes& b = std::get<Bytes>(v);
    return !text || text->empty() || *text == hex(Bytes(b.begin(), std::find(b.begin(), b.end(), 0)), true);
  }
  if (std::holds_alternative<std::string>(v) && std::get<std::string>(v).empty()) return !text || text->empty();
  if (!text) return false;
  if (auto* i = std::get_if<std::int64_t>(&v)) return *text == std::to_string(*i);
  if (auto* d = std::get_if<double>(&v)) {
    double theirs = std::strtod(text->c_str(), nullptr);
    return std::fabs(theirs - *d) <= 1e-6 * std::max(1.0, std::fabs(*d));
  }
  if (auto* m = std::get_if<Currency>(&v)) return *text == to_string(*m);
  if (auto* n = std::get_if<Decimal>(&v)) return *text == to_string(*n);
  if (auto* t = std::get_if<DateTime>(&v)) {
    std::string iso = to_iso(*t).substr(0, 19);
    iso[10] = ' ';
    return *text == iso;
  }
  if (auto* s = std::get_if<std::string>(&v)) {
    // mdb-export -e escapes CR, LF, tab and backslash.
    std::string e;
    for (char ch : *s) {
      if (ch == '\r') e += "\\r";
      else if (ch == '\n') e += "\\n";
      else if (ch == '\t') e += "\\t";
      else if (ch == '\\') e += "\\\\";
      else e += ch;
    }
    return *text == e;
  }
  if (auto* g = std::get_if<Guid>(&v)) {
    // With -b hex mdb-export hex-encodes the GUID's text form.
    std::string t = "{" + guid_text(Bytes(g->bytes.begin(), g->bytes.end()), true) + "}";
    return *text == hex(Bytes(t.begin(), t.end()), true);
  }
  return *text == hex(std::get<Bytes>(v), true);
}

std::vector<std::string> compare_with_readers(const std::string& file) {
  std::vector<std::string> diffs;
  auto differ = [&](const std::string& what) { diffs.push_back(file + ": " + what); };
  // Read-only, so the comparison itself cannot change the file the other readers look at.
  Database db = Database::open(file, Database::Access::ReadOnly);
  std::vector<std::string> mine = db.table_names();
  std::vector<std::string> theirs = mdbtools_tables(file);
  std::vector<ReaderTable> dump = mdbreader_dump(file);
  std::vector<std::string> dumped;
  for (const auto& t : dump) dumped.push_back(t.name);
  // Takes a copy, because the order in which each reader lists tables is of no interest and mine
  // is needed unchanged.
  auto sorted = [](std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
  };
  if (sorted(mine) != sorted(theirs)) differ("table list differs from mdb-tables");
  if (sorted(mine) != sorted(dumped)) differ("table list differs from mdb-reader");
  auto schema = mdbtools_schema(file);
  for (const auto& rt : dump) {
    // A table this engine does not list has been reported above through the list comparison, and
    // there is nothing to compare it with.
    if (std::find(mine.begin(), mine.end(), rt.name) == mine.end()) continue;
    std::string tn = "table " + rt.name + ": ";
    TableDef t = db.table(rt.name);
    std::vector<Record> records = db.read_all(rt.name);
    // Columns are paired with mdb-reader's by position below, so differing counts end the work on
    // this table.
    if (t.columns.size() != rt.columns.size()) {
      differ(tn + "column count differs from mdb-reader");
      continue;
    }
    // For a table mdb-schema did not show, the lookup gives an empty list: the count differs and
    // every column is reported as missing.
    const auto& mt = schema[rt.name];
    if (mt.size() != t.columns.size()) differ(tn + "column count differs from mdb-schema");
    for (std::size_t i = 0; i < t.columns.size(); ++i) {
      const Column& c = t.columns[i];
      if (c.name != rt.columns[i].name || mdbreader_type(c.type) != rt.columns[i].type)
        differ(tn + "column " + c.name + " " + type_name(c.type) + " vs mdb-reader " + rt.columns[i].name + " " + rt.columns[i].type);
      auto it = std::find_if(mt.begin(), mt.end(), [&](const ReaderColumn& m) { return m.name == c.name; });
      if (it == mt.end() || it->type != mdbtools_type(c))
        differ(tn + "column " + c.name + " " + mdbtools_type(c) + " vs mdb-schema " + (it == mt.end() ? "(missing)" : it->type));
    }
    // The definition's row count (mdb-reader's rowCount) is the check's business.
    if (records.size() != rt.rows.size())
      differ(tn + std::to_string(records.size()) + " rows, mdb-reader " + std::to_string(rt.rows.size()));
    auto exported = mdbtools_export(file, rt.name);
    if (exported.size() != records.size())
      differ(tn + std::to_string(records.size()) + " rows, mdb-export " + std::to_string(exported.size()));
    // Rows are paired by position, so both readers must return them in this engine's order. When
    // the counts differ, the rows all sides have are still compared.
    for (std::size_t r = 0; r < records.size() && r < rt.rows.size(); ++r) {
      for (std::size_t i = 0; i < t.columns.size(); ++i) {
        const Column& c = t.columns[i];
        const Value& v = records[r].values[i];
        nlohmann::json ours = as_mdbreader(c, v);
        // JSON numbers compare by value, so our double 5.0 equals the 5 the script prints.
        if (ours != rt.rows[r][c.name])
          differ(tn + "row " + std::to_string(r) + " " + c.name + ": " + ours.dump() + " vs mdb-reader " + rt.rows[r][c.name].dump());
        if (r < exported.size()) {
          // mdb-export lists columns in the order of mdb-schema.
          auto it = std::find_if(mt.begin(), mt.end(), [&](const ReaderColumn& m) { return m.name == c.name; });
          // The position in mdb-schema's list is the field's position in the exported row. A field
          // beyond the end of that row is treated as NULL.
          std::size_t at = static_cast<std::size_t>(it - mt.begin());
          std::optional<std::string> text = at < exported[r].size() ? exported[r][at] : std::nullopt;
          if (!same_as_mdbtools(c, v, text))
            differ(tn + "row " + std::to_string(r) + " " + c.name + ": " + ours.dump() + " vs mdb-export " + text.value_or("NULL"));
        }
      }
    }
  }
  return diffs;
}

}  // namespace lh::jet::testing
