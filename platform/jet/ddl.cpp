/*
 * Turns the text of one CREATE TABLE statement into a CreateTable value holding column and index
 * specifications. The text is first split completely into tokens, then a recursive-descent parser
 * walks them with a single cursor, looking one token ahead. Keys written beside a column and keys
 * written as separate constraints end up in the same index list, in the order they appear. Errors
 * are thrown as JetError, so the caller never receives a half-filled result.
 */
#include "platform/jet/ddl.h"

#include <cctype>
#include <map>

#include "platform/jet/jet_error.h"

namespace lh::jet {

namespace {

// Word and Bracketed are kept apart so that keywords match bare words only: [PRIMARY] can be a
// name but never a keyword. The position is a byte offset into the statement, used in error
// messages.
struct Token {
  enum Kind { Word, Bracketed, Number, Symbol, End } kind;
  std::string text;
  std::size_t pos;
};

std::vector<Token> tokenize(std::string_view s) {
  std::vector<Token> out;
  std::size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (std::isspace(c)) {
      ++i;
    } else if (c == '[') {
      // The name runs to the first closing bracket, so it may hold spaces and symbols but not a ]
      // itself. An empty [] passes here and is refused by name().
      std::size_t close = s.find(']', i + 1);
      if (close == std::string_view::npos) throw JetError("unclosed [ at position " + std::to_string(i));
      out.push_back({Token::Bracketed, std::string(s.substr(i + 1, close - i - 1)), i});
      i = close + 1;
    } else if (c == '(' || c == ')' || c == ',' || c == ';') {
      out.push_back({Token::Symbol, std::string(1, static_cast<char>(c)), i});
      ++i;
    } else if (std::isdigit(c)) {
      // A run of digits ends at the first other character, so 2nd becomes the number 2 and the
      // word nd. A name that starts with a digit therefore needs brackets.
      std::size_t j = i;
      while (j < s.size() && std::isdigit(static_cast<unsigned char>(s[j]))) ++j;
      out.push_back({Token::Number, std::string(s.substr(i, j - i)), i});
      i = j;
    } else {
      // A bare word: letters, digits, underscore and any non-ASCII byte (so
      // unbracketed Chinese names work).
      std::size_t j = i;
      while (j < s.size()) {
        unsigned char d = static_cast<unsigned char>(s[j]);
        if (!(std::isalnum(d) || d == '_' || d >= 0x80)) break;
        ++j;
      }
      // Nothing was consumed, so without this throw the outer loop would stay on the same byte for
      // ever.
      if (j == i) throw JetError("unexpected \"" + std::string(1, static_cast<char>(c)) + "\" at position " + std::to_string(i));
      out.push_back({Token::Word, std::string(s.substr(i, j - i)), i});
      i = j;
    }
  }
  // The closing End token lets the parser peek without testing for the end of the list.
  out.push_back({Token::End, "", s.size()});
  return out;
}

std::string upper(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

class Parser {
public:
  explicit Parser(std::string_view sql) : t_(tokenize(sql)) {}

  // Columns and named constraints may be mixed in any order within the parentheses, but at least
  // one item is required.
  Statement statement() {
    expect_word("CREATE");
    expect_word("TABLE");
    CreateTable ct;
    ct.name = name("table name");
    expect_symbol("(");
    do {
      // At the start of an item the bare word CONSTRAINT is taken as the keyword; a column of that
      // name must be bracketed.
      if (is_word("CONSTRAINT")) {
        next();
        std::string index_name = name("constraint name");
        ct.indexes.push_back(key_constraint(index_name, true));
      } else {
        ct.columns.push_back(column(ct.indexes));
      }
    } while (accept_symbol(","));
    expect_symbol(")");
    accept_symbol(";");
    // One semicolon is optional, and anything after it is an error, so a second statement is
    // refused rather than ignored.
    if (peek().kind != Token::End) fail("end of statement");
    return ct;
  }

private:
  const Token& peek() const { return t_[i_]; }
  // Returns the current token and then moves on, except at End, where the cursor stays so that it
  // never leaves the list.
  const Token& next() { return t_[i_ < t_.size() - 1 ? i_++ : i_]; }
  // Reports the token under the cursor, so it has to be called before the offending token is
  // consumed.
  [[noreturn]] void fail(const std::string& wanted) const {
    const Token& t = peek();
    throw JetError("syntax error at position " + std::to_string(t.pos) + ": expected " + wanted +
                   (t.kind == Token::End ? ", found the end" : ", found \"" + t.text + "\""));
  }
  // The word to compare with must be given in upper case, since only the token is converted.
  bool is_word(const char* w) const { return peek().kind == Token::Word && upper(peek().text) == w; }
  void expect_word(const char* w) {
    if (!is_word(w)) fail(w);
    next();
  }
  // Consumes the token only when it matches, which lets callers use it both for optional parts and
  // as a loop condition.
  bool accept_symbol(const char* s) {
    if (peek().kind == Token::Symbol && peek().text == s) {
      next();
      return true;
    }
    return false;
  }
  void expect_symbol(const char* s) {
    if (!accept_symbol(s)) fail(std::string("\"") + s + "\"");
  }
  // Keywords are accepted as names here, because only the place in the grammar decides what a word
  // means.
  std::string name(const char* what) {
    if (peek().kind != Token::Word && peek().kind != Token::Bracketed) fail(what);
    std::string n = next().text;
    if (n.empty()) fail(what);
    return n;
  }
  int number() {
    if (peek().kind != Token::Number) fail("a number");
    // Six digits at most are converted, so std::stoi cannot overflow. 1234567 gives 123456, still
    // far above the limits column() applies.
    return std::stoi(next().text.substr(0, 6));
  }

  // PRIMARY KEY or UNIQUE, with its column list when it stands alone.
  IndexSpec key_constraint(const std::string& index_name, bool with_columns) {
    // When the constraint belongs to a single column, the column list stays empty here and
    // column() fills it in.
    IndexSpec ix;
    ix.name = index_name;
    if (is_word("PRIMARY")) {
      next();
      expect_word("KEY");
      ix.flags = kIndexUnique | kIndexRequired;
      ix.kind = 1;
    } else if (is_word("UNIQUE")) {
      next();
      ix.flags = kIndexUnique;
    } else {
      fail("PRIMARY KEY or UNIQUE");
    }
    if (with_columns) {
      expect_symbol("(");
      do ix.columns.push_back(name("column name"));
      while (accept_symbol(","));
      expect_symbol(")");
    }
    return ix;
  }

  // Reads the name, type, optional size and then any options. Keys found among the options are
  // appended to the caller's index list.
  ColumnSpec column(std::vector<IndexSpec>& indexes) {
    ColumnSpec c;
    c.name = name("column name");
    if (peek().kind != Token::Word) fail("a column type");
    std::string type = upper(next().text);
    // Several spellings share one type. What the type alone cannot tell, such as CHAR against
    // VARCHAR, is taken from the spelling further down.
    static const std::map<std::string, ColumnType> types = {
        {"BIT", ColumnType::Boolean},      {"YESNO", ColumnType::Boolean},    {"LOGICAL", ColumnType::Boolean},
        {"BOOLEAN", ColumnType::Boolean},  {"BYTE", ColumnType::Byte},        {"TINYINT", ColumnType::Byte},
        {"SMALLINT", ColumnType::Integer}, {"SHORT", ColumnType::Integer},    {"INTEGER2", ColumnType::Integer},
        {"INTEGER", ColumnType::Long},     {"INT", ColumnType::Long},         {"LONG", ColumnType::Long},
        {"INTEGER4", ColumnType::Long},    {"COUNTER", ColumnType::Long},     {"AUTOINCREMENT", ColumnType::Long},
        {"MONEY", ColumnType::Currency},   {"CURRENCY", ColumnType::Currency}, {"REAL", ColumnType::Single},
        {"SINGLE", ColumnType::Single},    {"FLOAT4", ColumnType::Single},    {"FLOAT", ColumnType::Double},
        {"DOUBLE", ColumnType::Double},    {"FLOAT8", ColumnType::Double},    {"NUMBER", ColumnType::Double},
        {"DATETIME", ColumnType::DateTime}, {"DATE", ColumnType::DateTime},   {"TIME", ColumnType::DateTime},
        {"TIMESTAMP", ColumnType::DateTime}, {"TEXT", ColumnType::Text},      {"VARCHAR", ColumnType::Text},
        {"CHAR", ColumnType::Text},        {"NVARCHAR", ColumnType::Text},    {"NCHAR", ColumnType::Text},
        {"STRING", ColumnType::Text},      {"ALPHANUMERIC", ColumnType::Text}, {"MEMO", ColumnType::Memo},
        {"LONGTEXT", ColumnType::Memo},    {"NOTE", ColumnType::Memo},        {"LONGCHAR", ColumnType::Memo},
        {"BINARY", ColumnType::Binary},    {"VARBINARY", ColumnType::Binary}, {"LONGBINARY", ColumnType::OLE},
        {"OLEOBJECT", ColumnType::OLE},    {"GENERAL", ColumnType::OLE},      {"IMAGE", ColumnType::OLE},
        {"DECIMAL", ColumnType::Numeric},  {"NUMERIC", ColumnType::Numeric},  {"DEC", ColumnType::Numeric},
        {"GUID", ColumnType::GUID},        {"UNIQUEIDENTIFIER", ColumnType::GUID},
    };
    auto it = types.find(type);
    if (it == types.end()) {
      // The type word is already consumed, so the cursor steps back to make the message point at
      // it.
      --i_;
      fail("a Jet column type");
    }
    c.type = it->second;
    c.autonumber = type == "COUNTER" || type == "AUTOINCREMENT";
    c.fixed_length = type == "CHAR" || type == "NCHAR";
    // These defaults hold when no size is given; a size in parentheses overwrites them.
    if (c.type == ColumnType::Text || c.type == ColumnType::Binary) c.text_chars = 255;
    if (c.type == ColumnType::Numeric) {
      c.precision = 18;
      c.scale = 0;
    }
    if (accept_symbol("(")) {
      int a = number();
      // Since number() never yields a negative value, -1 marks a missing second number.
      // DECIMAL(10) gets precision 10 and scale 0, DECIMAL(10,2) gets scale 2, and DECIMAL(5,6) is
      // refused.
      int b = -1;
      if (accept_symbol(",")) b = number();
      expect_symbol(")");
      if (c.type == ColumnType::Text || c.type == ColumnType::Binary) {
        if (b >= 0 || a < 1 || a > 255) throw JetError("size of column \"" + c.name + "\" must be 1 to 255");
        c.text_chars = static_cast<std::uint16_t>(a);
      } else if (c.type == ColumnType::Numeric) {
        if (a < 1 || a > 28 || b > a) throw JetError("precision and scale of column \"" + c.name + "\" out of range");
        c.precision = static_cast<std::uint8_t>(a);
        c.scale = static_cast<std::uint8_t>(b < 0 ? 0 : b);
      } else {
        throw JetError("column \"" + c.name + "\" of type " + type + " takes no size");
      }
    }
    // Options may come in any order. The loop ends at the comma or closing parenthesis, which
    // statement() then checks.
    while (peek().kind == Token::Word) {
      if (is_word("WITH")) {
        next();
        if (!(is_word("COMPRESSION") || is_word("COMP"))) fail("COMPRESSION");
        next();
        if (c.type != ColumnType::Text && c.type != ColumnType::Memo)
          throw JetError("WITH COMPRESSION applies to text columns only");
        c.compressed = true;
      } else if (is_word("NULL")) {
        // Accepted without effect on the column.
        next();
      } else if (is_word("PRIMARY") || is_word("UNIQUE") || is_word("CONSTRAINT")) {
        // An unnamed primary key is called PrimaryKey and an unnamed unique key takes the column's
        // name, so "code TEXT UNIQUE" gives an index called code.
        std::string index_name = is_word("PRIMARY") ? "PrimaryKey" : c.name;
        if (is_word("CONSTRAINT")) {
          next();
          index_name = name("constraint name");
        }
        IndexSpec ix = key_constraint(index_name, false);
        ix.columns = {c.name};
        indexes.push_back(std::move(ix));
      } else if (is_word("NOT") || is_word("REFERENCES") || is_word("DEFAULT")) {
        throw JetError("column \"" + c.name + "\": " + upper(peek().text) +
                       " is not supported (constraints other than keys and column properties are not written)");
      } else {
        fail("\",\" or \")\"");
      }
    }
    return c;
  }

  std::vector<Token> t_;
  std::size_t i_ = 0;
};

}  // namespace

// Tokens own copies of their text, so the result does not refer back to the statement passed in.
Statement parse_statement(std::string_view sql) { return Parser(sql).statement(); }

}  // namespace lh::jet
