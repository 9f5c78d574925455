/*
 * Parses a filter text into a tree of conditions, evaluates that tree against rows, and supplies
 * the ordering of values it relies on. Parser runs once, in the constructor, and resolves field
 * names to indexes, so a row must hold its values in the order of the field list given there.
 * Node::eval walks the tree in three-valued logic and calls compare_values for comparisons whose
 * operands are both present; matches then turns an unknown outcome into false. Text literals stay
 * text in the tree and are converted to the other side's kind at each comparison.
 */
#include "platform/packet/filter_expression.h"

#include <charconv>
#include <cstring>

#include "platform/packet/packet_error.h"

namespace lh::packet {
namespace {

// ---- ordering of values --------------------------------------------------

bool numeric(ValueKind k) {
  // Booleans count as numbers, so a boolean against an integer is compared by value and not by
  // kind.
  return k == ValueKind::integer || k == ValueKind::floating || k == ValueKind::decimal ||
         k == ValueKind::boolean;
}

// Needs only operator< from T, and gives exactly -1, 0 or 1.
template <typename T>
int cmp(const T& a, const T& b) {
  return a < b ? -1 : (b < a ? 1 : 0);
}

// Reads a literal text as a number, date or time when the other side of a
// comparison is one.
std::optional<Value> text_as(const std::string& s, ValueKind want) {
  // A PacketError raised while the value is built counts as a failed conversion, so odd text in a
  // row does not stop the evaluation.
  try {
    switch (want) {
      case ValueKind::integer:
      case ValueKind::floating:
      case ValueKind::decimal: {
        double d = 0;
        const auto r = std::from_chars(s.data(), s.data() + s.size(), d);
        // The number must use up the whole text: "12" converts, "12a" does not.
        if (r.ec == std::errc() && r.ptr == s.data() + s.size() && !s.empty()) return Value::floating(d);
        return std::nullopt;
      }
      case ValueKind::date:
      case ValueKind::datetime: {
        // "yyyy-mm-dd" or "yyyy/mm/dd", optionally " hh:nn[:ss]" or "Thh:nn[:ss]".
        int y, m, d, hh = 0, mm = 0, ss = 0;
        char s1, s2;
        int used = 0;
        // %n is not counted in the result, so five means the date is complete, and used tells
        // where it ended. Both separators must agree: "2024-01/31" is refused.
        if (std::sscanf(s.c_str(), "%4d%c%2d%c%2d%n", &y, &s1, &m, &s2, &d, &used) != 5 ||
            (s1 != '-' && s1 != '/') || s2 != s1)
          return std::nullopt;
        // For "2024-01-31 08:30" used is 10 and the rest is " 08:30"; two numbers are read and the
        // seconds stay 0. A date alone means midnight.
        if (static_cast<std::size_t>(used) < s.size()) {
          const char* rest = s.c_str() + used;
          if ((*rest != ' ' && *rest != 'T') || std::sscanf(rest + 1, "%2d:%2d:%2d", &hh, &mm, &ss) < 2)
            return std::nullopt;
        }
        return Value::datetime(make_datetime(y, m, d, hh, mm, ss));
      }
      case ValueKind::time: {
        int hh, mm, ss = 0;
        if (std::sscanf(s.c_str(), "%2d:%2d:%2d", &hh, &mm, &ss) < 2) return std::nullopt;
        return Value::time(make_time(hh, mm, ss));
      }
      default: return std::nullopt;
    }
  } catch (const PacketError&) {
    return std::nullopt;
  }
}

// Puts dates and datetimes on one scale of milliseconds, a plain date being its midnight. The cast
// comes before the multiplication because 25 days already make 2160000000 ms, more than 32 signed
// bits hold.
std::int64_t day_ms(const Value& v) {
  if (v.kind() == ValueKind::date) return static_cast<std::int64_t>(v.as_date().day) * 86400000;
  const DateTime dt = v.as_datetime();
  return static_cast<std::int64_t>(dt.day) * 86400000 + dt.ms;
}

}  // namespace

int compare_values(const Value& a, const Value& b) {
  const ValueKind ka = a.kind(), kb = b.kind();
  // An absent value sorts first: absent against 5 is cmp(false, true), which is -1. Two absent
  // values are equal.
  if (a.is_absent() || b.is_absent()) return cmp(!a.is_absent(), !b.is_absent());
  if (numeric(ka) && numeric(kb)) {
    if (ka == ValueKind::integer && kb == ValueKind::integer) return cmp(a.as_integer(), b.as_integer());
    // Two decimals, like two integers above, are compared in their own kind; only mixed numbers go
    // through double, so integer 3 against decimal 2.5 compares 3.0 with 2.5.
    if (ka == ValueKind::decimal && kb == ValueKind::decimal) {
      const auto c = a.as_decimal() <=> b.as_decimal();
      return c < 0 ? -1 : (c > 0 ? 1 : 0);
    }
    return cmp(a.to_double(), b.to_double());
  }
  const bool da = ka == ValueKind::date || ka == ValueKind::datetime;
  const bool db = kb == ValueKind::date || kb == ValueKind::datetime;
  if (da && db) return cmp(day_ms(a), day_ms(b));
  // The converted value is a number, datetime or time and no longer text, so the nested call
  // cannot come back here. When the conversion fails, control falls through to the comparison by
  // kind.
  if (ka == ValueKind::text && kb != ValueKind::text) {
    if (auto conv = text_as(a.as_text(), kb)) return compare_values(*conv, b);
  }
  if (kb == ValueKind::text && ka != ValueKind::text) {
    if (auto conv = text_as(b.as_text(), ka)) return compare_values(a, *conv);
  }
  if (ka != kb) {
    // Text against bytes compares the bytes; other strangers by kind.
    const bool sa = ka == ValueKind::text || ka == ValueKind::bytes;
    const bool sb = kb == ValueKind::text || kb == ValueKind::bytes;
    if (sa && sb) {
      const std::string& x = ka == ValueKind::text ? a.as_text() : a.as_bytes();
      const std::string& y = kb == ValueKind::text ? b.as_text() : b.as_bytes();
      return cmp(std::string_view(x), std::string_view(y));
    }
    // Different kinds give a nonzero result here, so a text such as 'abc' is unequal to the number
    // 5 and still has a fixed place in the order.
    return cmp(static_cast<int>(ka), static_cast<int>(kb));
  }
  switch (ka) {
    case ValueKind::time: return cmp(a.as_time().ms, b.as_time().ms);
    case ValueKind::text: {
      // Byte order: unsigned, so GBK sorts after ASCII.
      const int c = std::string_view(a.as_text()).compare(b.as_text());
      return c < 0 ? -1 : (c > 0 ? 1 : 0);
    }
    case ValueKind::wide_text: return cmp(a.as_wide_text(), b.as_wide_text());
    case ValueKind::bytes: return cmp(std::string_view(a.as_bytes()), std::string_view(b.as_bytes()));
    default: return 0;
  }
}

// ---- expression tree -----------------------------------------------------

enum class Truth { no, yes, unknown };

// One node of the parsed condition. A node owns its children; op_not uses only left, and the leaf
// kinds have none.
struct FilterExpression::Node {
  enum class Kind { op_and, op_or, op_not, compare, is_null, is_not_null, constant } kind;
  // Read only for compare nodes. The eq default matters: parse_comparison relies on it when it
  // turns a lone boolean field into "field = true".
  enum class Op { eq, ne, lt, gt, le, ge } op = Op::eq;
  std::unique_ptr<Node> left, right;
  // Operands of comparisons: a field index, or a literal.
  int field_a = -1, field_b = -1;
  // Used only where the matching field index is negative.
  Value lit_a, lit_b;

  // The row needs a value for each field index in the tree; the indexes are not checked here.
  Truth eval(const std::vector<Value>& row) const {
    switch (kind) {
      case Kind::op_and: {
        const Truth a = left->eval(row);
        // One "no" settles an "and" even beside an unknown: with ID null, "ID>5 and 1=2" is no,
        // while "ID>5 and 1=1" stays unknown.
        if (a == Truth::no) return a;
        const Truth b = right->eval(row);
        if (b == Truth::no) return b;
        return a == Truth::yes && b == Truth::yes ? Truth::yes : Truth::unknown;
      }
      case Kind::op_or: {
        const Truth a = left->eval(row);
        // The mirror case: one "yes" settles an "or", so a null on the other side does not hide
        // the row.
        if (a == Truth::yes) return a;
        const Truth b = right->eval(row);
        if (b == Truth::yes) return b;
        return a == Truth::no && b == Truth::no ? Truth::no : Truth::unknown;
      }
      case Kind::op_not: {
        const Truth a = left->eval(row);
        // Unknown must survive the negation; otherwise "not (NAME='x')" would select rows whose
        // NAME is null.
        return a == Truth::unknown ? a : (a == Truth::yes ? Truth::no : Truth::yes);
      }
      case Kind::is_null:
      case Kind::is_not_null: {
        // Unlike a comparison, this test gives a definite answer for an absent value.
        const bool null = (field_a >= 0 ? row[field_a] : lit_a).is_absent();
        return null == (kind == Kind::is_null) ? Truth::yes : Truth::no;
      }
      case Kind::constant: return lit_a.as_boolean() ? Truth::yes : Truth::no;
      case Kind::compare: {
        const Value& a = field_a >= 0 ? row[field_a] : lit_a;
        const Value& b = field_b >= 0 ? row[field_b] : lit_b;
        // This also covers the literal null: "ID=null" is unknown for every row, and finding nulls
        // takes "is null".
        if (a.is_absent() || b.is_absent()) return Truth::unknown;
        const int c = compare_values(a, b);
        bool r = false;
        switch (op) {
          case Op::eq: r = c == 0; break;
          case Op::ne: r = c != 0; break;
          case Op::lt: r = c < 0; break;
          case Op::gt: r = c > 0; break;
          case Op::le: r = c <= 0; break;
          case Op::ge: r = c >= 0; break;
        }
        return r ? Truth::yes : Truth::no;
      }
    }
    return Truth::unknown;
  }
};

namespace {

using Node = FilterExpression::Node;

// pos is the zero-based offset of the token's first byte; error messages show it plus one.
struct Token {
  enum class Kind { end, name, number, text, op, lparen, rparen } kind = Kind::end;
  std::string text;
  std::size_t pos = 0;
};

bool name_byte(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '.' || c >= 0x80;
}

// Recursive descent with one token of lookahead in tok_. Each parse method starts with tok_ on its
// first token and leaves it on the first token it did not use. Precedence comes from the nesting:
// "or" calls "and", which calls "not", which calls the comparison.
class Parser {
public:
  Parser(std::string_view text, const std::vector<FieldDef>& fields) : s_(text), fields_(fields) {
    advance();
  }

  std::unique_ptr<Node> parse() {
    auto n = parse_or();
    // A valid condition may end before the text does, as in "ID=1 2"; the leftover token is an
    // error, not ignored.
    if (tok_.kind != Token::Kind::end) error("unexpected \"" + tok_.text + "\"");
    return n;
  }

private:
  [[noreturn]] void error(const std::string& what) const {
    throw PacketError("filter \"" + std::string(s_) + "\": " + what + " at position " +
                      std::to_string(tok_.pos + 1));
  }

  void advance() {
    while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\r' || s_[i_] == '\n')) ++i_;
    // The reset is needed because the branches below append to text. pos is taken after the
    // blanks, so an unterminated text is reported at its opening quote.
    tok_ = Token{};
    tok_.pos = i_;
    if (i_ >= s_.size()) return;
    const auto c = static_cast<unsigned char>(s_[i_]);
    if (c == '(') {
      tok_.kind = Token::Kind::lparen;
      tok_.text.assign(1, '(');
      ++i_;
    } else if (c == ')') {
      tok_.kind = Token::Kind::rparen;
      tok_.text.assign(1, ')');
      ++i_;
    } else if (c == '\'' || c == '"') {
      // Quoted text; a doubled quote stands for itself.
      tok_.kind = Token::Kind::text;
      ++i_;
      for (;;) {
        if (i_ >= s_.size()) error("unterminated text");
        if (s_[i_] == static_cast<char>(c)) {
          // A doubled quote adds one quote and the text goes on: 'it''s' becomes it's. The other
          // quote character needs no doubling.
          if (i_ + 1 < s_.size() && s_[i_ + 1] == static_cast<char>(c)) {
            tok_.text += s_[i_];
            i_ += 2;
            continue;
          }
          ++i_;
          break;
        }
        tok_.text += s_[i_++];
      }
    } else if (c == '[') {
      const std::size_t end = s_.find(']', i_);
      if (end == std::string_view::npos) error("unterminated [field name]");
      tok_.kind = Token::Kind::name;
      tok_.text = std::string(s_.substr(i_ + 1, end - i_ - 1));
      i_ = end + 1;
    } else if (std::strchr("=<>!", c)) {
      tok_.kind = Token::Kind::op;
      tok_.text = s_[i_++];
      // Takes a second byte for two-byte operators. "==" also becomes one token here and is
      // refused later by the operator table.
      if (i_ < s_.size() && (s_[i_] == '=' || (tok_.text == "<" && s_[i_] == '>'))) tok_.text += s_[i_++];
      if (tok_.text == "!") error("unknown operator \"!\"");
    } else if ((c >= '0' && c <= '9') || c == '-' || c == '+') {
      // Digits are tested before name bytes, so a field name that starts with a digit must be
      // written in brackets.
      tok_.kind = Token::Kind::number;
      tok_.text = s_[i_++];
      while (i_ < s_.size() && ((s_[i_] >= '0' && s_[i_] <= '9') || s_[i_] == '.')) tok_.text += s_[i_++];
      if (tok_.text == "-" || tok_.text == "+") error("a sign without a number");
    } else if (name_byte(c)) {
      tok_.kind = Token::Kind::name;
      while (i_ < s_.size() && name_byte(static_cast<unsigned char>(s_[i_]))) {
        // A GBK character is a lead byte and a trail byte; the trail byte
        // may look like ASCII and still belongs to the name.
        if (static_cast<unsigned char>(s_[i_]) >= 0x80 && i_ + 1 < s_.size()) tok_.text += s_[i_++];
        tok_.text += s_[i_++];
      }
    } else {
      error(std::string("unexpected character '") + static_cast<char>(c) + "'");
    }
  }

  bool keyword(const char* k) const {
    // Quoted text has another token kind, so 'and' in quotes is a value and not an operator.
    return tok_.kind == Token::Kind::name && same_name(tok_.text, k);
  }

  std::unique_ptr<Node> binary(Node::Kind kind, std::unique_ptr<Node> l, std::unique_ptr<Node> r) {
    auto n = std::make_unique<Node>();
    n->kind = kind;
    n->left = std::move(l);
    n->right = std::move(r);
    return n;
  }

  std::unique_ptr<Node> parse_or() {
    auto n = parse_and();
    // The loop groups to the left: "A or B or C" becomes (A or B) or C. Since operands come from
    // parse_and, "A or B and C" means A or (B and C).
    while (keyword("or")) {
      advance();
      n = binary(Node::Kind::op_or, std::move(n), parse_and());
    }
    return n;
  }

  std::unique_ptr<Node> parse_and() {
    auto n = parse_not();
    while (keyword("and")) {
      advance();
      n = binary(Node::Kind::op_and, std::move(n), parse_not());
    }
    return n;
  }

  std::unique_ptr<Node> parse_not() {
    // Calls itself, so "not not A" works. It takes one comparison or parenthesis: "not A and B"
    // means (not A) and B.
    if (keyword("not")) {
      advance();
      return binary(Node::Kind::op_not, parse_not(), nullptr);
    }
    return parse_comparison();
  }

  // One side of a comparison: a field or a literal.
  void operand(int& field, Value& lit) {
    // The caller passes field as -1. It stays so for a literal, and that sign later tells eval
    // which of the two to read.
    switch (tok_.kind) {
      case Token::Kind::name: {
        if (keyword("null")) {
          lit = Value::null();
          break;
        }
        if (keyword("true") || keyword("false")) {
          lit = Value::boolean(keyword("true"));
          break;
        }
        for (std::size_t k = 0; k < fields_.size(); ++k)
          if (same_name(fields_[k].name(), tok_.text)) field = static_cast<int>(k);
        if (field < 0) error("unknown field \"" + tok_.text + "\"");
        break;
      }
      case Token::Kind::number:
        if (tok_.text.find('.') == std::string::npos) {
          std::int64_t v = 0;
          // std::from_chars accepts a leading minus but no plus, so "+7" is read from its second
          // byte.
          const char* b = tok_.text.data() + (tok_.text[0] == '+' ? 1 : 0);
          const auto r = std::from_chars(b, tok_.text.data() + tok_.text.size(), v);
          // A number too large for 64 bits is refused here instead of being cut.
          if (r.ec != std::errc() || r.ptr != tok_.text.data() + tok_.text.size()) error("bad number \"" + tok_.text + "\"");
          lit = Value::integer(v);
        } else {
          try {
            lit = Value::decimal(Decimal::parse(tok_.text));
          } catch (const PacketError&) {
            // Raised again through error so that the message carries the filter text and the
            // position.
            error("bad number \"" + tok_.text + "\"");
          }
        }
        break;
      case Token::Kind::text: lit = Value::text(tok_.text); break;
      default: error(tok_.kind == Token::Kind::end ? "expression ends too early" : "unexpected \"" + tok_.text + "\"");
    }
    advance();
  }

  std::unique_ptr<Node> parse_comparison() {
    // The parenthesis encloses a whole condition, so parsing restarts at the lowest precedence.
    if (tok_.kind == Token::Kind::lparen) {
      advance();
      auto n = parse_or();
      if (tok_.kind != Token::Kind::rparen) error("missing \")\"");
      advance();
      return n;
    }
    auto n = std::make_unique<Node>();
    operand(n->field_a, n->lit_a);
    if (keyword("is")) {
      advance();
      bool negate = false;
      if (keyword("not")) {
        negate = true;
        advance();
      }
      if (!keyword("null")) error("\"is\" must be followed by \"null\" or \"not null\"");
      advance();
      n->kind = negate ? Node::Kind::is_not_null : Node::Kind::is_null;
      return n;
    }
    if (tok_.kind != Token::Kind::op) {
      // A lone boolean field or literal is a condition by itself.
      if (n->field_a >= 0 && fields_[n->field_a].value_kind() == ValueKind::boolean) {
        n->kind = Node::Kind::compare;
        n->lit_b = Value::boolean(true);
        return n;
      }
      // Only boolean literals become constants, which is what lets eval call as_boolean on them.
      if (n->field_a < 0 && n->lit_a.kind() == ValueKind::boolean) {
        n->kind = Node::Kind::constant;
        return n;
      }
      error("expected a comparison operator");
    }
    static const std::pair<const char*, Node::Op> ops[] = {
        {"=", Node::Op::eq}, {"<>", Node::Op::ne}, {"!=", Node::Op::ne}, {"<", Node::Op::lt},
        {">", Node::Op::gt}, {"<=", Node::Op::le}, {">=", Node::Op::ge}};
    bool found = false;
    // Whole texts are compared, so "<" does not match "<=" and the order of the table is free.
    for (const auto& [t, op] : ops)
      if (tok_.text == t) {
        n->op = op;
        found = true;
      }
    if (!found) error("unknown operator \"" + tok_.text + "\"");
    advance();
    operand(n->field_b, n->lit_b);
    n->kind = Node::Kind::compare;
    return n;
  }

  std::string_view s_;
  const std::vector<FieldDef>& fields_;
  std::size_t i_ = 0;
  Token tok_;
};

}  // namespace

FilterExpression::FilterExpression(std::string_view text, const std::vector<FieldDef>& fields)
    : root_(Parser(text, fields).parse()) {}
// The destructor and moves are defined here because std::unique_ptr needs the complete Node to
// delete it.
FilterExpression::~FilterExpression() = default;
FilterExpression::FilterExpression(FilterExpression&&) noexcept = default;
FilterExpression& FilterExpression::operator=(FilterExpression&&) noexcept = default;

bool FilterExpression::matches(const std::vector<Value>& values) const {
  // A moved-from expression has no tree and must not be evaluated until it is assigned again.
  return root_->eval(values) == Truth::yes;
}

}  // namespace lh::packet
