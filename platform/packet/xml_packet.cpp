/*
 * Converts a DataPacket to and from its XML text. Reading settles the document's encoding first,
 * lets pugixml split the markup with escapes untouched, builds fields and their codecs, then
 * parameters, then rows, whose attributes are matched to fields by raw name. Writing goes through
 * the same parts in the same order and appends to one string. Both directions choose the text form
 * of a value by the FieldCodec of its field, so parse_value and format_value must change together.
 * Contents the XML form cannot express are refused with a PacketError, and the two public
 * functions turn encoding errors into that type too.
 */
#include "platform/packet/xml_packet.h"

#include <charconv>
#include <cstdio>
#include <cstring>
#include <unordered_map>

#include <pugixml.hpp>

#include "platform/packet/base64.h"
#include "platform/packet/packet_error.h"
#include "platform/packet/value_codec.h"
#include "platform/text/encoding.h"

namespace lh::packet {
namespace tw = type_word;
namespace {

// ---- text and escapes ----------------------------------------------------

// What every refusal of the writer ends with: the binary form carries it all.
constexpr const char* kUseBinary = "; save the packet in the binary form instead";

// Uses the strict conversion as the test and throws its result away, so the cost is that of
// converting the whole text.
bool valid_utf8(std::string_view s) {
  try {
    (void)text::utf8_to_utf16(s);
    return true;
  } catch (const text::EncodingError&) {
    return false;
  }
}

// A code point above 0xFFFF becomes a surrogate pair: 0x1F600 less 0x10000 is 0xF600, which splits
// into 0xD83D and 0xDE00. Smaller ones are stored as they are.
void append_code_point(std::u16string& out, std::uint32_t cp) {
  if (cp >= 0x10000) {
    cp -= 0x10000;
    out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
    out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
  } else {
    out.push_back(static_cast<char16_t>(cp));
  }
}

// Reads one entity starting at s[i] == '&'; returns its code point and
// moves i past the ';'.
std::uint32_t read_entity(std::string_view s, std::size_t& i) {
  // The limit of 12 makes a stray '&' fail even if some ';' follows much later, yet leaves room
  // for the longest sensible reference, such as "&#x10FFFF;".
  const std::size_t end = s.find(';', i);
  if (end == std::string_view::npos || end - i > 12)
    throw PacketError("unterminated character reference in \"" + std::string(s.substr(i, 16)) + "\"");
  const std::string_view name = s.substr(i + 1, end - i - 1);
  // From here on i already points behind the reference, which is where the callers start their
  // next raw run.
  i = end + 1;
  if (name == "lt") return '<';
  if (name == "gt") return '>';
  if (name == "amp") return '&';
  if (name == "quot") return '"';
  if (name == "apos") return '\'';
  if (name.size() >= 2 && name[0] == '#') {
    std::uint32_t cp = 0;
    const bool hex = name[1] == 'x' || name[1] == 'X';
    const char* b = name.data() + (hex ? 2 : 1);
    const char* e = name.data() + name.size();
    // from_chars reports overflow and stops at the first foreign character, so r.ptr == e demands
    // that the whole name is a number. b != e refuses "&#x;", and the range check keeps out
    // surrogates, which are no characters by themselves.
    const auto r = std::from_chars(b, e, cp, hex ? 16 : 10);
    if (r.ec == std::errc() && r.ptr == e && b != e && cp <= 0x10FFFF && (cp < 0xD800 || cp > 0xDFFF))
      return cp;
  }
  throw PacketError("unknown character reference &" + std::string(name) + ";");
}

// Decodes an attribute value of the document into the packet's text form:
// code page 936 bytes. Raw runs are GBK already (ANSI document) or UTF-8
// (UTF-8 document); references are code points.
std::string to_gbk(std::string_view raw, bool utf8_doc) {
  std::string out;
  std::size_t run = 0, i = 0;
  // Converts the raw bytes from run up to the given position in one piece. An empty run occurs
  // between two adjacent references and is skipped.
  auto flush = [&](std::size_t to) {
    if (to == run) return;
    const std::string_view piece = raw.substr(run, to - run);
    out += utf8_doc ? text::utf8_to_cp936(piece) : std::string(piece);
  };
  // Looking for '&' byte by byte cannot cut a character in two: GBK trail bytes start at 0x40 and
  // UTF-8 continuation bytes at 0x80, both above '&' (0x26).
  while (i < raw.size()) {
    if (raw[i] != '&') {
      ++i;
      continue;
    }
    flush(i);
    const std::uint32_t cp = read_entity(raw, i);
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
    } else {
      // Goes through UTF-16 because the converter takes that; a character without a code page 936
      // form is reported by it as an EncodingError, which decode_xml rewraps.
      std::u16string w;
      append_code_point(w, cp);
      out += text::utf16_to_cp936(w);
    }
    run = i;
  }
  flush(raw.size());
  return out;
}

// Walks the value like to_gbk, but a reference goes straight into the UTF-16 result. Characters
// that code page 936 lacks therefore survive in wide fields even in an ANSI document.
std::u16string to_wide(std::string_view raw, bool utf8_doc) {
  std::u16string out;
  std::size_t run = 0, i = 0;
  auto flush = [&](std::size_t to) {
    if (to == run) return;
    const std::string_view piece = raw.substr(run, to - run);
    out += utf8_doc ? text::utf8_to_utf16(piece) : text::cp936_to_utf16(piece);
  };
  while (i < raw.size()) {
    if (raw[i] != '&') {
      ++i;
      continue;
    }
    flush(i);
    append_code_point(out, read_entity(raw, i));
    run = i;
  }
  flush(raw.size());
  return out;
}

// Escapes 8-bit text for an attribute value. In an ANSI document the lead
// and trail byte of a GBK character are copied together, so a trail byte
// that happens to be a backslash stays part of its character.
void escape_into(std::string& out, std::string_view s, bool gbk_pairs) {
  // With gbk_pairs set, a byte from 0x81 to 0xFE takes the next byte along unexamined. A lead byte
  // at the very end has no partner and is copied alone by the default case.
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (gbk_pairs && c >= 0x81 && c != 0xFF && i + 1 < s.size()) {
      out.push_back(s[i]);
      out.push_back(s[++i]);
      continue;
    }
    switch (c) {
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '&': out += "&amp;"; break;
      case '\'': out += "&apos;"; break;
      // Line ends and tabs must be references, because an XML parser that normalizes attribute
      // values would turn the raw characters into spaces.
      case '\r': out += "&#013;"; break;
      case '\n': out += "&#010;"; break;
      case '\t': out += "&#009;"; break;
      case '\\': out += "&#092;"; break;
      default:
        // XML 1.0 has no form, not even a reference, for the other C0 controls.
        if (c < 0x20) {
          char hex[8];
          std::snprintf(hex, sizeof hex, "0x%02X", c);
          throw PacketError(std::string("text holds the control character ") + hex + ", which XML cannot carry" +
                            kUseBinary);
        }
        out.push_back(static_cast<char>(c));
    }
  }
}

// UTF-8 needs no pairing: the bytes of its multi-byte characters are all 0x80 or above and cannot
// be mistaken for markup or a backslash. GBK trail bytes can be, so the ANSI branch turns pairing
// on.
void escape_text(std::string& out, std::string_view gbk, bool utf8_doc) {
  if (utf8_doc) {
    escape_into(out, text::cp936_to_utf8(gbk), false);
  } else {
    escape_into(out, gbk, true);
  }
}

// Everything outside ASCII becomes a decimal reference, so the output is plain ASCII and fits
// either document encoding. That is why no encoding flag is passed, unlike in escape_text.
void escape_wide(std::string& out, std::u16string_view w) {
  for (std::size_t i = 0; i < w.size(); ++i) {
    std::uint32_t cp = w[i];
    if (cp < 0x80) {
      const char c = static_cast<char>(cp);
      escape_into(out, std::string_view(&c, 1), false);
      continue;
    }
    // Joins a surrogate pair into one code point and steps over its second half: 0xD83D 0xDE00
    // gives 0x1F600, written as "&#128512;". Two separate references would be refused by
    // read_entity.
    if (cp >= 0xD800 && cp < 0xDC00 && i + 1 < w.size() && w[i + 1] >= 0xDC00 && w[i + 1] < 0xE000)
      cp = 0x10000 + ((cp - 0xD800) << 10) + (w[++i] - 0xDC00);
    char buf[16];
    std::snprintf(buf, sizeof buf, "&#%03u;", cp);
    out += buf;
  }
}

// ---- type names ----------------------------------------------------------

struct KnownAttr {
  std::string_view name;
  std::uint32_t type;
};
// Parameters the platform writes as plain attributes, with the binary type
// a reader gives them.
const KnownAttr kKnownAttrs[] = {
    {"WIDTH", tw::make(tw::kUInt, 2)},
    {"DECIMALS", tw::make(tw::kUInt, 2)},
    {"SUBTYPE", tw::make(tw::kString, 2, tw::kVarying)},
    {"LCID", tw::make(tw::kInt, 4)},
    {"CHANGE_LOG", tw::make(tw::kUInt, 4, tw::kArray)},
    {"DATASET_DELTA", tw::make(tw::kInt, 4)},
    {"DEFAULT_ORDER", tw::make(tw::kUInt, 2, tw::kArray)},
    {"PRIMARY_KEY", tw::make(tw::kUInt, 2, tw::kArray)},
    {"UNIQUE_KEY", tw::make(tw::kUInt, 2, tw::kArray)},
    {"AUTOINCVALUE", tw::make(tw::kInt, 4)},
    {"MD_SEMANTICS", tw::make(tw::kInt, 4)},
    {"UPDATEMODE", tw::make(tw::kInt, 4)},
    {"READONLY", tw::make(tw::kBool, 2)},
    {"SERVER_COL", tw::make(tw::kString, 2, tw::kVarying)},
    {"TABLE_NAME", tw::make(tw::kString, 2, tw::kVarying)},
    {"TYPENAME", tw::make(tw::kString, 2, tw::kVarying)},
    {"MINVALUE", tw::make(tw::kString, 2, tw::kVarying)},
    {"MAXVALUE", tw::make(tw::kString, 2, tw::kVarying)},
};

// Returns a pointer into the static table, or null for a name it does not hold. Letter case is
// left to same_name, so the reader and the writer agree on which parameters are plain attributes.
const KnownAttr* known_attr(std::string_view name) {
  for (const auto& k : kKnownAttrs)
    if (same_name(k.name, name)) return &k;
  return nullptr;
}

// XML name of a parameter or field base type ("i4", "string", ...).
std::string type_name_of(std::uint32_t word) {
  // Undoes field_type_word and param_type_word. The array flag is tested first because an array's
  // base alone would give the name of a single integer. The varying flag does not show in the
  // name: fixed and varying bytes are both "bin.hex", and the reader tells them apart by SUBTYPE
  // and WIDTH.
  const std::uint32_t size = tw::size(word);
  if (word & tw::kArray) return tw::base(word) == tw::kInt ? "IntArray" : "UIntArray";
  switch (tw::base(word)) {
    case tw::kInt: return "i" + std::to_string(size);
    case tw::kUInt: return "ui" + std::to_string(size);
    case tw::kBool: return "boolean";
    case tw::kFloat: return size == 4 ? "r4" : "r8";
    case tw::kBcd: return "fixed";
    case tw::kFmtBcd: return "fixedFMT";
    case tw::kDate: return "date";
    case tw::kTime: return "time";
    case tw::kDateTime: return "dateTime";
    case tw::kSqlTimeStamp: return "SQLdateTime";
    case tw::kString: return "string";
    case tw::kWideString: return "string.uni";
    case tw::kBytes: return "bin.hex";
    default: throw PacketError("type word has no XML name");
  }
}

bool istarts(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && same_name(s.substr(0, prefix.size()), prefix);
}

// Size of the length prefix for a varying value. Widths 1 to 254 take one byte; 255 and more take
// two, as does a missing width, which arrives as 0.
std::uint32_t prefix_for(int width) { return width > 0 && width < 255 ? 1 : 2; }

// Two digits to a byte, rounded up to an even number of bytes, plus the sign and precision header.
// Precision 9 needs 5 bytes, rounded to 6, so the size is 8; precision 32 gives 18.
int bcd_size_for(int precision) {
  int digit_bytes = (precision + 1) / 2;
  if (digit_bytes % 2) ++digit_bytes;
  return digit_bytes + 2;
}

// Type word of a FIELD from its fieldtype, SUBTYPE and WIDTH.
std::uint32_t field_type_word(std::string_view xml, std::string_view subtype, int width,
                              const std::string& field) {
  // Takes what follows "i" or "ui" in the type name. Only the four integer widths pass, so the
  // single digit can be turned into the size directly.
  auto sized_int = [&](std::string_view digits, tw::Base base) -> std::uint32_t {
    if (digits == "1" || digits == "2" || digits == "4" || digits == "8")
      return tw::make(base, static_cast<std::uint32_t>(digits[0] - '0'));
    throw PacketError("field \"" + field + "\" has an unknown fieldtype \"" + std::string(xml) + "\"");
  };
  if (same_name(xml, "string")) return tw::make(tw::kString, prefix_for(width), tw::kVarying);
  // WIDTH counts UTF-16 units here while the prefix counts bytes, hence the doubling: width 127 is
  // 254 bytes and gets a one-byte prefix, width 128 gets two.
  if (same_name(xml, "string.uni")) return tw::make(tw::kWideString, prefix_for(width * 2), tw::kVarying);
  // The whole names "i", "int" and "uint" have to be matched before the prefix tests further down,
  // which would take "nt" for a size and refuse it.
  if (same_name(xml, "i") || same_name(xml, "int")) return tw::make(tw::kInt, 4);
  if (same_name(xml, "uint")) return tw::make(tw::kUInt, 4);
  if (same_name(xml, "boolean")) return tw::make(tw::kBool, 2);
  if (same_name(xml, "r8")) return tw::make(tw::kFloat, 8);
  if (same_name(xml, "r4")) return tw::make(tw::kFloat, 4);
  // Must come before the test for a leading "f", which takes any other such name as plain BCD.
  // Without a WIDTH, 32 digits are assumed.
  if (same_name(xml, "fixedFMT")) return tw::make(tw::kFmtBcd, bcd_size_for(width > 0 ? width : 32));
  if (istarts(xml, "f") && !same_name(xml, "fixedFMT"))
    return tw::make(tw::kBcd, bcd_size_for(width > 0 ? width : 32));
  if (same_name(xml, "date")) return tw::make(tw::kDate, 4);
  if (same_name(xml, "time")) return tw::make(tw::kTime, 4);
  if (same_name(xml, "dateTime")) return tw::make(tw::kDateTime, 8);
  if (same_name(xml, "SQLdateTime")) return tw::make(tw::kSqlTimeStamp, 16);
  // Three layouts share this name. A width without a subtype means fixed bytes, "Binary" with a
  // width means varying bytes with a short prefix, and everything else is a blob with a four-byte
  // length.
  if (same_name(xml, "bin.hex")) {
    if (subtype.empty() && width > 0) return tw::make(tw::kBytes, static_cast<std::uint32_t>(width));
    if (same_name(subtype, "Binary") && width > 0)
      return tw::make(tw::kBytes, prefix_for(width), tw::kVarying);
    return tw::make(tw::kBytes, 4, tw::kVarying);
  }
  if (istarts(xml, "ui")) return sized_int(xml.substr(2), tw::kUInt);
  if (istarts(xml, "i")) return sized_int(xml.substr(1), tw::kInt);
  if (same_name(xml, "nested")) throw PacketError("field \"" + field + "\": nested data sets are not supported");
  throw PacketError("field \"" + field + "\" has an unknown fieldtype \"" + std::string(xml) + "\"");
}

// Parameter type from a PARAM's Type attribute (absent: string).
std::uint32_t param_type_word(std::string_view xml) {
  if (xml.empty() || same_name(xml, "string")) return tw::make(tw::kString, 2, tw::kVarying);
  if (same_name(xml, "UIntArray")) return tw::make(tw::kUInt, 4, tw::kArray);
  if (same_name(xml, "IntArray")) return tw::make(tw::kInt, 4, tw::kArray);
  if (same_name(xml, "bin.hex")) return tw::make(tw::kBytes, 4, tw::kVarying);
  // The remaining names are read as field types with no width. Of the results, only the kinds that
  // read_param_element has a case for are let through, so "r4" or "date" is refused although a
  // field may have it.
  const std::uint32_t w = field_type_word(xml, "", 0, "PARAM");
  const auto b = tw::base(w);
  if (b == tw::kInt || b == tw::kUInt || b == tw::kBool || (b == tw::kFloat && tw::size(w) == 8)) return w;
  throw PacketError("parameter type \"" + std::string(xml) + "\" is not supported");
}

// ---- value texts ---------------------------------------------------------

std::int64_t parse_int(std::string_view s, const std::string& what) {
  std::int64_t v = 0;
  const char* b = s.data();
  const char* e = b + s.size();
  // from_chars does not accept a leading plus, so it is skipped by hand. A lone "+" then leaves an
  // empty range and is refused. Trailing characters and values beyond int64 are refused as well.
  if (b != e && *b == '+') ++b;
  const auto r = std::from_chars(b, e, v);
  if (r.ec != std::errc() || r.ptr != e || b == e)
    throw PacketError(what + ": \"" + std::string(s) + "\" is not an integer");
  return v;
}

// Follows the same steps as parse_int. from_chars ignores the locale, so the decimal separator is
// a point on every machine.
double parse_double(std::string_view s, const std::string& what) {
  double v = 0;
  const char* b = s.data();
  const char* e = b + s.size();
  if (b != e && *b == '+') ++b;
  const auto r = std::from_chars(b, e, v);
  if (r.ec != std::errc() || r.ptr != e || b == e)
    throw PacketError(what + ": \"" + std::string(s) + "\" is not a number");
  return v;
}

// The first character alone decides, which accepts "TRUE", "true", "T" and "1" alike. An empty
// text is an error and not false.
bool parse_bool(std::string_view s, const std::string& what) {
  if (!s.empty()) {
    const char c = s[0];
    if (c == 'T' || c == 't' || c == '1') return true;
    if (c == 'F' || c == 'f' || c == '0') return false;
  }
  throw PacketError(what + ": \"" + std::string(s) + "\" is not a boolean");
}

// Reads exactly n digits from position at. The bound is checked for each digit, so a text that is
// too short is refused and not read past its end.
int digits(std::string_view s, std::size_t at, std::size_t n, const std::string& what) {
  int v = 0;
  for (std::size_t i = at; i < at + n; ++i) {
    if (i >= s.size() || s[i] < '0' || s[i] > '9')
      throw PacketError(what + ": \"" + std::string(s) + "\" is not a date or time");
    v = v * 10 + (s[i] - '0');
  }
  return v;
}

// The length check comes first so that trailing characters are refused too; digits looks only at
// the eight positions it is given.
Date parse_date(std::string_view s, const std::string& what) {
  if (s.size() != 8) throw PacketError(what + ": \"" + std::string(s) + "\" is not a date (yyyymmdd)");
  return make_date(digits(s, 0, 4, what), digits(s, 4, 2, what), digits(s, 6, 2, what));
}

// "hh:nn:SSmmm"; missing trailing digits of the seconds field count as 0.
Time parse_time(std::string_view s, const std::string& what) {
  // The length test has to stand first, since it makes reading s[2] and s[5] valid.
  if (s.size() < 6 || s[2] != ':' || s[5] != ':')
    throw PacketError(what + ": \"" + std::string(s) + "\" is not a time (hh:nn:SSmmm)");
  std::string sec(s.substr(6));
  if (sec.size() > 5) throw PacketError(what + ": \"" + std::string(s) + "\" is not a time");
  // Filling up on the right makes "07" count as 07000, that is 7 s and 0 ms, while "07120" is 7 s
  // and 120 ms. Both then split by 1000.
  sec.resize(5, '0');
  const int sms = digits(sec, 0, 5, what);
  return make_time(digits(s, 0, 2, what), digits(s, 3, 2, what), sms / 1000, sms % 1000);
}

// The cut to at most 8 characters never reads past a short text, and parse_date refuses anything
// shorter. After it s[8] exists unless the text is a date alone, which means midnight.
DateTime parse_datetime(std::string_view s, const std::string& what) {
  const Date d = parse_date(s.substr(0, std::min<std::size_t>(8, s.size())), what);
  if (s.size() == 8) return DateTime{d.day, 0};
  if (s[8] != 'T') throw PacketError(what + ": \"" + std::string(s) + "\" is not a date-time");
  std::string_view t = s.substr(9);
  // A time-zone offset ("+hh:mm") of the offset variant is not kept.
  const std::size_t off = t.find_first_of("+-");
  // Neither sign occurs in a time text, so the first one found begins the offset. The clock time
  // before it is taken as written, without shifting it.
  if (off != std::string_view::npos) t = t.substr(0, off);
  return DateTime{d.day, parse_time(t, what).ms};
}

// raw still holds its character references. Only the text and wide cases decode them; the other
// kinds are parsed as they stand, so a number written with references is refused. The name in
// front of each message is built here once for all parsers.
Value parse_value(std::string_view raw, const FieldDef& f, const FieldCodec& c, bool utf8_doc) {
  const std::string what = "field \"" + f.name() + "\"";
  switch (c.enc) {
    case Enc::sint:
    case Enc::uint: return Value::integer(parse_int(raw, what));
    case Enc::boolean: return Value::boolean(parse_bool(raw, what));
    case Enc::f64:
    case Enc::f32: return Value::floating(parse_double(raw, what));
    case Enc::bcd: return Value::decimal(Decimal::parse(raw));
    case Enc::date: return Value::date(parse_date(raw, what));
    case Enc::time: return Value::time(parse_time(raw, what));
    case Enc::datetime:
    case Enc::sql_timestamp: return Value::datetime(parse_datetime(raw, what));
    case Enc::text: return Value::text(to_gbk(raw, utf8_doc));
    case Enc::wide: return Value::wide_text(to_wide(raw, utf8_doc));
    case Enc::bytes:
    case Enc::fixed_bytes: return Value::bytes(base64_decode(raw, what));
  }
  throw PacketError(what + ": unreadable value");
}

// Seconds and milliseconds form one five-digit number: 29107120 ms is written "08:05:07120".
// parse_time depends on the leading zeros.
void format_time(std::string& out, int ms) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02d:%02d:%05d", ms / 3600000, ms / 60000 % 60, ms % 60000);
  out += buf;
}

void format_date(std::string& out, int day) {
  const CivilDate c = civil_date(Date{day});
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d%02d%02d", c.year, c.month, c.day);
  out += buf;
}

void format_double(std::string& out, double v) {
  // The shortest text that reads back as the same double.
  char buf[32];
  // The shortest form of a double takes at most 24 characters, so the call cannot run out of
  // buffer and its error code needs no check.
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

// Counterpart of parse_value, appending to out. Only text and wide values are escaped; the other
// forms consist of digits, letters and signs that are harmless inside an attribute.
void format_value(std::string& out, const Value& v, const FieldCodec& c, bool utf8_doc) {
  switch (c.enc) {
    case Enc::sint:
    case Enc::uint: out += std::to_string(v.as_integer()); return;
    case Enc::boolean: out += v.as_boolean() ? "TRUE" : "FALSE"; return;
    case Enc::f64:
    case Enc::f32: format_double(out, v.as_floating()); return;
    case Enc::bcd: out += v.as_decimal().to_string(); return;
    case Enc::date: format_date(out, v.as_date().day); return;
    case Enc::time: format_time(out, v.as_time().ms); return;
    case Enc::datetime:
    case Enc::sql_timestamp: {
      const DateTime dt = v.as_datetime();
      format_date(out, dt.day);
      // A dateTime at midnight is written as a bare date, which parse_datetime reads back as 0 ms.
      // A SQL timestamp keeps its time part even when it is zero.
      if (dt.ms != 0 || c.enc == Enc::sql_timestamp) {
        out += 'T';
        format_time(out, dt.ms);
      }
      return;
    }
    case Enc::text: escape_text(out, v.as_text(), utf8_doc); return;
    case Enc::wide: escape_wide(out, v.as_wide_text()); return;
    case Enc::bytes:
    case Enc::fixed_bytes: out += base64_encode(v.as_bytes()); return;
  }
}

// ---- reading -------------------------------------------------------------

// Metadata attribute names are matched in any letter case: other writers
// spell them `width` or `Width`. Element names stay exact.
pugi::xml_attribute attribute_of(const pugi::xml_node& node, std::string_view name) {
  for (const pugi::xml_attribute& a : node.attributes())
    if (same_name(a.name(), name)) return a;
  return {};
}

// Takes the name from the table, so the parameter is spelled the same however the document wrote
// it. Type and value are set together, since the text may change the type.
Param read_known_attr(const KnownAttr& k, std::string_view raw, bool utf8) {
  Param p{std::string(k.name), k.type, Value(), {}};
  const std::string what = "parameter " + p.name;
  // Items are separated by one or more spaces, so "1 2  4" gives 1, 2 and 4. An empty text gives
  // an array with no items.
  if (p.type & tw::kArray) {
    std::size_t i = 0;
    while (i < raw.size()) {
      while (i < raw.size() && raw[i] == ' ') ++i;
      std::size_t j = raw.find(' ', i);
      if (j == std::string_view::npos) j = raw.size();
      // At trailing spaces i has reached the end and j equals i; without this test parse_int would
      // be handed an empty text and refuse the whole parameter.
      if (j > i) p.items.push_back(parse_int(raw.substr(i, j - i), what));
      i = j;
    }
    return p;
  }
  switch (tw::base(p.type)) {
    case tw::kInt:
    case tw::kUInt:
      // Older packets say DATASET_DELTA="1", newer ones "TRUE".
      if (!raw.empty() && (raw[0] == 'T' || raw[0] == 't' || raw[0] == 'F' || raw[0] == 'f')) {
        // The type changes along with the value, so the two agree and param_text writes the word
        // form again.
        p.type = tw::make(tw::kBool, 2);
        p.value = Value::boolean(parse_bool(raw, what));
      } else {
        p.value = Value::integer(parse_int(raw, what));
      }
      return p;
    case tw::kBool: p.value = Value::boolean(parse_bool(raw, what)); return p;
    default: p.value = Value::text(to_gbk(raw, utf8)); return p;
  }
}

// Reads a parameter that states its own name and type. An absent Type means string, an absent
// Value is an empty text, which the numeric and boolean parsers refuse.
Param read_param_element(const pugi::xml_node& node, bool utf8) {
  const std::string name = to_gbk(attribute_of(node, "Name").value(), utf8);
  if (name.empty()) throw PacketError("PARAM element without a Name");
  Param p{name, param_type_word(attribute_of(node, "Type").value()), Value(), {}};
  if (same_name(attribute_of(node, "Roundtrip").value(), "True")) p.type |= tw::kRoundtrip;
  const std::string_view raw = attribute_of(node, "Value").value();
  const std::string what = "parameter " + p.name;
  if (p.type & tw::kArray) {
    // Borrows the list parsing of read_known_attr through a temporary entry. Only the items are
    // taken, so the name and the Roundtrip flag set above stay.
    KnownAttr k{"", p.type};
    p.items = read_known_attr(k, raw, utf8).items;
    return p;
  }
  switch (tw::base(p.type)) {
    case tw::kInt:
    case tw::kUInt: p.value = Value::integer(parse_int(raw, what)); break;
    case tw::kBool: p.value = Value::boolean(parse_bool(raw, what)); break;
    case tw::kFloat: p.value = Value::floating(parse_double(raw, what)); break;
    case tw::kBytes: p.value = Value::bytes(base64_decode(raw, what)); break;
    default: p.value = Value::text(to_gbk(raw, utf8)); break;
  }
  return p;
}

// The field attribute an XML flag ("readonly", ...) stands for; 0 for any
// other name.
FieldAttributes flag_attribute(std::string_view name) {
  // The 0 for other names lets read_field use the result directly as a condition and go on to the
  // parameter table.
  if (same_name(name, "readonly")) return faReadOnly;
  if (same_name(name, "required")) return faRequired;
  if (same_name(name, "hidden")) return faHidden;
  if (same_name(name, "linkfield")) return faLink;
  return 0;
}

// What read_field hands back: the definition that moves into the packet, and the key under which
// the rows hold the field's values.
struct XmlField {
  FieldDef def;
  std::string attr;  // raw attribute name used in ROW elements
};

// Collects everything the element says about the field and works out the type at the end, since
// attributes may come in any order and the type depends on several of them.
XmlField read_field(const pugi::xml_node& node, bool utf8) {
  XmlField out;
  const pugi::xml_attribute attrname = attribute_of(node, "attrname");
  const pugi::xml_attribute tagname = attribute_of(node, "tagname");
  if (!attrname && tagname) throw PacketError("FIELD elements with tagname (element values) are not supported");
  if (!attrname) throw PacketError("FIELD element without attrname");
  // Kept undecoded, because the rows are looked up by the same undecoded spelling.
  out.attr = attrname.value();
  const pugi::xml_attribute fieldname = attribute_of(node, "fieldname");
  // fieldname holds the real name where attrname had to be altered, as for "xF2" made by
  // attr_name_for.
  std::string name = to_gbk(fieldname ? fieldname.value() : attrname.value(), utf8);

  FieldAttributes attrs = faXmlAttrName;
  std::vector<Param> params;
  std::string_view fieldtype;
  for (const pugi::xml_attribute& a : node.attributes()) {
    const std::string_view an = a.name();
    // Both were used above; letting them through would add them as text parameters.
    if (same_name(an, "attrname") || same_name(an, "fieldname")) continue;
    if (same_name(an, "fieldtype")) {
      fieldtype = a.value();
    } else if (const FieldAttributes flag = flag_attribute(an)) {
      // A flag with any value other than "true" is simply not set. It does not become a parameter
      // either.
      if (same_name(a.value(), "true")) attrs |= flag;
    } else if (const KnownAttr* k = known_attr(an)) {
      params.push_back(read_known_attr(*k, a.value(), utf8));
    } else {
      // An attribute this reader does not know travels as a text parameter.
      params.push_back(Param::text(std::string(an), to_gbk(a.value(), utf8)));
    }
  }
  // Child elements other than PARAM and FIELDS are ignored.
  for (const pugi::xml_node& child : node.children()) {
    if (std::strcmp(child.name(), "PARAM") == 0) {
      params.push_back(read_param_element(child, utf8));
    } else if (std::strcmp(child.name(), "FIELDS") == 0) {
      throw PacketError("field \"" + name + "\": nested data sets are not supported");
    }
  }
  if (fieldtype.empty()) throw PacketError("field \"" + name + "\" has no fieldtype");
  std::string subtype;
  int width = 0;
  // Runs over the finished list because both settings may come from attributes or from PARAM
  // children; the last one wins. The kind is checked first, since a PARAM without a Type is text
  // and cannot serve as a width.
  for (const Param& p : params) {
    if (same_name(p.name, "SUBTYPE") && p.value.kind() == ValueKind::text) subtype = p.value.as_text();
    if (same_name(p.name, "WIDTH") && p.value.kind() == ValueKind::integer) width = static_cast<int>(p.value.as_integer());
  }
  // Has to come before the next statement, which moves name and params away.
  const std::uint32_t word = field_type_word(fieldtype, subtype, width, name);
  out.def = FieldDef(std::move(name), word, attrs, std::move(params));
  return out;
}

// The platform's document declaration, if any, says the encoding; the BOM
// says UTF-8 too. UTF-8 is believed only when the bytes are valid UTF-8.
bool detect_utf8(std::string_view doc) {
  // A BOM settles the question without looking at the remaining bytes. The caller removes it
  // afterwards.
  if (doc.substr(0, 3) == "\xEF\xBB\xBF") return true;
  if (doc.substr(0, 5) != "<?xml") return false;
  const std::size_t end = doc.find("?>");
  const std::string decl(doc.substr(0, end));
  // The declaration is lowered so that "UTF-8" and "utf-8" both match; only ASCII letters are
  // touched.
  std::string lower;
  for (char c : decl) lower.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c));
  const bool says_utf8 = lower.find("encoding=\"utf-8\"") != std::string::npos ||
                         lower.find("encoding='utf-8'") != std::string::npos;
  // A document that claims UTF-8 but holds other bytes is treated as code page 936, so a wrong
  // declaration does not stop it from being read.
  return says_utf8 && valid_utf8(doc);
}

}  // namespace

// ---- public --------------------------------------------------------------

namespace {
// Declared ahead so that the public functions can stand before the long bodies; the definitions
// follow in a second unnamed namespace.
DataPacket decode_xml_document(std::span<const std::uint8_t> bytes);
std::string encode_xml_document(const DataPacket& packet, XmlEncoding encoding);
}  // namespace

// Text that has no code page 936 form (or is not valid in its own
// encoding) is bad input like any other.
DataPacket decode_xml(std::span<const std::uint8_t> bytes) {
  try {
    return decode_xml_document(bytes);
  } catch (const text::EncodingError& e) {
    throw PacketError(std::string("data packet text does not convert: ") + e.what());
  }
}

std::string encode_xml(const DataPacket& packet, XmlEncoding encoding) {
  try {
    return encode_xml_document(packet, encoding);
  } catch (const text::EncodingError& e) {
    throw PacketError(std::string("packet text has no UTF-8 form: ") + e.what());
  }
}

namespace {

DataPacket decode_xml_document(std::span<const std::uint8_t> bytes) {
  // Works on a copy, since the text is edited before parsing and the caller's bytes are read-only.
  std::string doc(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  const bool utf8 = detect_utf8(doc);
  // Must follow detect_utf8, which needs to see the BOM.
  if (doc.substr(0, 3) == "\xEF\xBB\xBF") doc.erase(0, 3);
  // An old engine wrote "<PARAMS .../></PARAMS>" when a change log was kept.
  for (std::size_t at; (at = doc.find("/></PARAMS>")) != std::string::npos;) doc.erase(at + 2, 9);

  pugi::xml_document xml;
  // Escapes and line ends are left alone here and decoded per field, so
  // GBK bytes and numeric references come out exactly.
  const pugi::xml_parse_result parsed =
      xml.load_buffer(doc.data(), doc.size(), pugi::parse_cdata, pugi::encoding_utf8);
  if (!parsed)
    throw PacketError(std::string("not a data packet: XML error at offset ") +
                      std::to_string(parsed.offset) + ": " + parsed.description());
  const pugi::xml_node root = xml.child("DATAPACKET");
  if (!root) throw PacketError("not a data packet: no DATAPACKET element");
  const pugi::xml_node metadata = root.child("METADATA");
  if (!metadata) throw PacketError("data packet has no METADATA");

  DataPacket packet;
  // by_attr leads from a raw attribute name to a field's index, and codecs runs parallel to
  // packet.fields, so both must grow in step with it.
  std::unordered_map<std::string, std::size_t> by_attr;
  std::vector<FieldCodec> codecs;
  for (const pugi::xml_node& f : metadata.child("FIELDS").children("FIELD")) {
    XmlField field = read_field(f, utf8);
    // The size before the push is the index the new field will get. emplace reports a name already
    // present, which would leave the row values ambiguous.
    if (!by_attr.emplace(field.attr, packet.fields.size()).second)
      throw PacketError("data packet names field \"" + field.attr + "\" twice");
    // The codec is taken before the definition is moved into the packet. It also refuses a field
    // without a value layout before any row is read.
    codecs.push_back(codec_of(field.def));
    packet.fields.push_back(std::move(field.def));
  }
  if (const pugi::xml_node params = metadata.child("PARAMS")) {
    for (const pugi::xml_attribute& a : params.attributes()) {
      if (const KnownAttr* k = known_attr(a.name())) {
        packet.params.push_back(read_known_attr(*k, a.value(), utf8));
      } else {
        // Unknown attributes are kept as text parameters, as in read_field, so they are not lost.
        packet.params.push_back(Param::text(a.name(), to_gbk(a.value(), utf8)));
      }
    }
    for (const pugi::xml_node& p : params.children("PARAM")) packet.params.push_back(read_param_element(p, utf8));
  }
  const bool delta = packet.is_delta();

  for (const pugi::xml_node& r : root.child("ROWDATA").children()) {
    // Only the first three letters are compared, so longer element names that begin with ROW count
    // as rows. Anything else under ROWDATA is skipped.
    if (r.type() != pugi::node_element || std::strncmp(r.name(), "ROW", 3) != 0) continue;
    Row row;
    // One slot per field from the start, so values can be stored by index whatever the order of
    // the attributes. A slot that no attribute fills stays NULL.
    row.values.resize(packet.fields.size());
    if (const pugi::xml_attribute s = r.attribute("RowState")) {
      const std::int64_t st = parse_int(s.value(), "RowState");
      // The state is held to the range of one byte before the cast.
      if (st < 0 || st > 255) throw PacketError("RowState " + std::to_string(st) + " is out of range");
      row.state = static_cast<RowState>(st);
    }
    // A delta's modified row lists only the changed fields.
    if (delta && (row.state & rsModified))
      for (Value& v : row.values) v = Value::unchanged();
    for (const pugi::xml_attribute& a : r.attributes()) {
      if (std::strcmp(a.name(), "RowState") == 0) continue;
      const auto it = by_attr.find(a.name());
      if (it == by_attr.end())
        throw PacketError("row " + std::to_string(packet.rows.size() + 1) + " has a value for unknown field \"" + a.name() + "\"");
      // The index from by_attr selects slot, definition and codec alike. If an attribute is
      // repeated, the later value replaces the earlier.
      row.values[it->second] = parse_value(a.value(), packet.fields[it->second], codecs[it->second], utf8);
    }
    packet.rows.push_back(std::move(row));
  }
  return packet;
}

// The attribute name under which a field's values are written: some
// characters are not allowed in XML names, and a multi-byte name of an
// ANSI document is replaced by a number (the real name goes to fieldname).
std::string attr_name_for(const std::string& name, std::size_t index, bool utf8) {
  // Works on the name in the packet's code page 936 form and leaves escaping to the caller. "ORDER
  // NO" becomes "ORDER_NO", and a Chinese name at index 1 becomes "xF2" in an ANSI document.
  // Different names can end up equal, which encode_xml_document checks.
  bool multibyte = false;
  std::string a;
  for (char c : name) {
    if (static_cast<unsigned char>(c) >= 0x80) multibyte = true;
    // strchr also finds the terminating zero of its list, so c itself is tested to keep a zero
    // byte from counting as a match.
    a.push_back(std::strchr(" #*!$%?", c) && c ? '_' : c);
  }
  if (multibyte && !utf8) return "xF" + std::to_string(index + 1);
  return a;
}

// Copies the value as it is: callers must have escaped it already, or a quote in it would end the
// attribute early.
void write_attr(std::string& out, std::string_view name, std::string_view escaped) {
  out += ' ';
  out += name;
  out += "=\"";
  out += escaped;
  out += '"';
}

// Returns text that is ready for write_attr. The form follows the kind of the value and not the
// declared type; a kind without a case, such as a date, is refused.
std::string param_text(const Param& p, bool utf8) {
  std::string s;
  if (p.is_array()) {
    // Joined with single spaces, the form that read_known_attr splits again.
    for (std::size_t i = 0; i < p.items.size(); ++i) {
      if (i) s += ' ';
      s += std::to_string(p.items[i]);
    }
    return s;
  }
  switch (p.value.kind()) {
    case ValueKind::integer: return std::to_string(p.value.as_integer());
    case ValueKind::boolean: return p.value.as_boolean() ? "TRUE" : "FALSE";
    case ValueKind::floating: format_double(s, p.value.as_floating()); return s;
    case ValueKind::text: escape_text(s, p.value.as_text(), utf8); return s;
    case ValueKind::bytes: return base64_encode(p.value.as_bytes());
    default: throw PacketError("parameter " + p.name + " has no XML form");
  }
}

// Known parameters become attributes of the element, others PARAM
// children.
void write_params(std::string& attrs, std::string& children, const std::vector<Param>& params,
                  bool utf8) {
  // attrs receives text inside a start tag that is still open, while children is gathered
  // separately because it may only follow the closing '>'. close_element joins the two.
  for (const Param& p : params) {
    // A known parameter with the roundtrip flag still goes out as a PARAM, since a plain attribute
    // has no place for the flag.
    if (known_attr(p.name) && !p.roundtrip()) {
      write_attr(attrs, p.name, param_text(p, utf8));
      continue;
    }
    std::string name;
    escape_text(name, p.name, utf8);
    children += "<PARAM";
    write_attr(children, "Name", name);
    write_attr(children, "Value", param_text(p, utf8));
    // The type is left out for a plain string, which is what param_type_word assumes when it is
    // absent.
    if (tw::base(p.type) != tw::kString || p.is_array()) write_attr(children, "Type", type_name_of(p.type));
    if (p.roundtrip()) write_attr(children, "Roundtrip", "True");
    children += "/>";
  }
}

// Ends a start tag the caller left open: with "/>" if there are no children, otherwise with the
// children and an end tag.
void close_element(std::string& out, const std::string& children, const char* element) {
  if (children.empty()) {
    out += "/>";
  } else {
    out += '>';
    out += children;
    out += "</";
    out += element;
    out += '>';
  }
}


// Builds the header, fields, parameters and rows in document order. attrs and codecs are filled
// once per field and then used by index for every row.
std::string encode_xml_document(const DataPacket& packet, XmlEncoding encoding) {
  const bool utf8 = encoding == XmlEncoding::utf8;
  std::string out = utf8 ? "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>  "
                         : "<?xml version=\"1.0\" standalone=\"yes\"?>  ";
  out += "<DATAPACKET Version=\"2.0\"><METADATA><FIELDS>";
  std::vector<std::string> attrs;
  std::vector<FieldCodec> codecs;
  // Remembers which field took each attribute name, so the refusal can name both: "A B" and "A_B"
  // would each be written as "A_B", and the reader could not tell their values apart.
  std::unordered_map<std::string, std::size_t> field_of_attr;
  for (std::size_t i = 0; i < packet.fields.size(); ++i) {
    const FieldDef& f = packet.fields[i];
    codecs.push_back(codec_of(f));
    attrs.push_back(attr_name_for(f.name(), i, utf8));
    if (const auto [at, fresh] = field_of_attr.emplace(attrs.back(), i); !fresh)
      throw PacketError("fields \"" + packet.fields[at->second].name() + "\" and \"" + f.name() +
                        "\" would both be written as the XML attribute \"" + attrs.back() + "\"" + kUseBinary);
    std::string escaped;
    escape_text(escaped, attrs.back(), utf8);
    out += "<FIELD";
    write_attr(out, "attrname", escaped);
    // The real name is written only where attr_name_for changed it; otherwise the reader takes
    // attrname for the name.
    if (attrs.back() != f.name()) {
      std::string real;
      escape_text(real, f.name(), utf8);
      write_attr(out, "fieldname", real);
    }
    write_attr(out, "fieldtype", type_name_of(f.type_word()));
    if (f.attributes() & faReadOnly) write_attr(out, "readonly", "true");
    if (f.attributes() & faRequired) write_attr(out, "required", "true");
    if (f.attributes() & faHidden) write_attr(out, "hidden", "true");
    if (f.attributes() & faLink) write_attr(out, "linkfield", "true");
    std::string children;
    // The FIELD tag is still open here, so known parameters join its attributes and the others
    // wait in children.
    write_params(out, children, f.params(), utf8);
    close_element(out, children, "FIELD");
  }
  out += "</FIELDS>";
  out += "<PARAMS";
  std::string children;
  write_params(out, children, packet.params, utf8);
  close_element(out, children, "PARAMS");
  out += "</METADATA><ROWDATA>";
  const bool delta = packet.is_delta();
  for (std::size_t r = 0; r < packet.rows.size(); ++r) {
    const Row& row = packet.rows[r];
    // Guards the loop below, which uses the position of a value to index attrs, codecs and
    // packet.fields.
    if (row.values.size() != packet.fields.size())
      throw PacketError("row has " + std::to_string(row.values.size()) + " values for " +
                        std::to_string(packet.fields.size()) + " fields");
    out += "<ROW";
    if (row.state != 0) write_attr(out, "RowState", std::to_string(row.state));
    // An absent attribute reads back as "not changed" in a delta's modified
    // row and as NULL everywhere else, so the other of the two has no form.
    const bool absent_is_unchanged = delta && (row.state & rsModified);
    for (std::size_t i = 0; i < row.values.size(); ++i) {
      const Value& v = row.values[i];
      // Spelled out only for a refusal: this runs for every value written.
      const auto where = [&] { return "row " + std::to_string(r + 1) + ": field \"" + packet.fields[i].name() + "\""; };
      if (v.is_null() && absent_is_unchanged)
        throw PacketError(where() + " is set to NULL, a change the XML form cannot carry in a delta" + kUseBinary);
      if (v.is_unchanged() && !absent_is_unchanged)
        throw PacketError(where() + " is marked not changed outside a delta's modified row, which the XML form cannot carry" +
                          kUseBinary);
      // Past the two checks above, an absent value is exactly the one that the reader restores
      // from a missing attribute, so leaving it out loses nothing.
      if (v.is_absent()) continue;
      out += ' ';
      escape_text(out, attrs[i], utf8);
      out += "=\"";
      // Adds the row and field to a refusal raised while formatting. An EncodingError is not
      // caught here and passes on to encode_xml.
      try {
        format_value(out, v, codecs[i], utf8);
      } catch (const PacketError& e) {
        throw PacketError(where() + ": " + e.what());
      }
      out += '"';
    }
    out += "/>";
  }
  out += "</ROWDATA></DATAPACKET>";
  return out;
}

}  // namespace
}  // namespace lh::packet
