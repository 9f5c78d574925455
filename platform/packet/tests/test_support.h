/*
 * Gives the packet tests readable failure output and common input data. The PrintTo overloads
 * build on each other, packet to row to value, and sit in the namespace of the types they print
 * because GoogleTest finds them by argument-dependent lookup. The remaining helpers load files as
 * raw bytes, hold a few GBK words, and build a packet whose rows suit its field list position by
 * position.
 */
#pragma once
// Helpers shared by the packet tests: the real sample files and a packet
// with a field of every type.

#include <cstdint>
#include <fstream>
#include <iterator>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/packet/data_packet.h"
#include "testsupport/reference_files.h"

namespace lh::packet {

// Readable values in test failure messages.
inline void PrintTo(const Value& v, std::ostream* os) {
  *os << value_kind_name(v.kind());
  // Each accessor is called only for its own kind, so printing a value never asks it for a type it
  // doesn't hold.
  switch (v.kind()) {
    case ValueKind::boolean: *os << ' ' << v.as_boolean(); break;
    case ValueKind::integer: *os << ' ' << v.as_integer(); break;
    case ValueKind::floating: *os << ' ' << v.as_floating(); break;
    case ValueKind::decimal: *os << ' ' << v.as_decimal().to_string(); break;
    case ValueKind::date: *os << ' ' << to_iso(v.as_date()); break;
    case ValueKind::time: *os << ' ' << to_iso(v.as_time()); break;
    case ValueKind::datetime: *os << ' ' << to_iso(v.as_datetime()); break;
    // The bytes go out as stored, without conversion, so GBK text may look garbled on a UTF-8
    // console.
    case ValueKind::text: *os << " \"" << v.as_text() << '"'; break;
    // Wide text and byte values show only their length, which keeps long or unprintable content
    // out of the test log.
    case ValueKind::wide_text: *os << " (" << v.as_wide_text().size() << " units)"; break;
    case ValueKind::bytes: *os << " (" << v.as_bytes().size() << " bytes)"; break;
    // Kinds without a case, such as NULL, are fully described by the kind name already written.
    default: break;
  }
}

// Has to stay below the overload for Value and above the one for DataPacket, since these are
// ordinary functions and each call needs its target declared first.
inline void PrintTo(const Row& r, std::ostream* os) {
  *os << "{state " << int(r.state) << ':';
  for (const Value& v : r.values) {
    *os << ' ';
    PrintTo(v, os);
    *os << ';';
  }
  *os << '}';
}

inline void PrintTo(const DataPacket& p, std::ostream* os) {
  *os << "packet v" << p.version_major << '.' << p.version_minor << ", fields:";
  for (const FieldDef& f : p.fields) *os << ' ' << f.name() << '(' << field_type_name(f.type()) << ')';
  *os << ", " << p.params.size() << " params, rows:";
  for (const Row& r : p.rows) {
    *os << ' ';
    PrintTo(r, os);
  }
}

}  // namespace lh::packet

namespace lh::packet::testing {

inline std::vector<std::uint8_t> read_bytes(const std::string& path) {
  // Binary mode matters on Windows, where text mode would turn CR LF into LF and change the
  // packet's bytes.
  std::ifstream in(path, std::ios::binary);
  // A missing file raises an error here, whereas an empty one gives an empty vector.
  if (!in) throw std::runtime_error("cannot open " + path);
  return std::vector<std::uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline std::vector<std::uint8_t> sample(const std::string& name) {
  return read_bytes(lh::testing::testdata("datapacket/" + name).string());
}

// Copies by the string's length, so zero bytes inside it are kept, and a char such as 0xC0 becomes
// 192 even where char is signed.
inline std::vector<std::uint8_t> bytes_of(const std::string& s) {
  return std::vector<std::uint8_t>(s.begin(), s.end());
}

// GBK bytes of a few words, from the GB 2312 code table.
inline const std::string kGbkType = "\xC0\xE0\xD0\xCD";      // 类型
inline const std::string kGbkChinese = "\xD6\xD0\xCE\xC4";   // 中文
inline const std::string kGbkCost = "\xD4\xEC\xBC\xDB";      // 造价

// A field of every type the databases use, plus the other platform types
// the packet carries, and three rows: ordinary values, edge values, NULLs.
inline DataPacket every_type_packet() {
  DataPacket p;
  auto key = FieldDef::make("ID", FieldType::ftInteger, 0, kKeyFieldFlags);
  // There are 20 fields, and the rows below list their values in this same order. A field added
  // here needs a value at the same position in the first two rows; the NULL row takes its size
  // from the list.
  p.fields = {key,
              FieldDef::make(kGbkType, FieldType::ftString, 40),
              FieldDef::make("LONGNAME", FieldType::ftString, 300),
              FieldDef::make("SMALL", FieldType::ftSmallint),
              FieldDef::make("BIG", FieldType::ftLargeint),
              FieldDef::make("WORD", FieldType::ftWord),
              FieldDef::make("PRICE", FieldType::ftFMTBcd, 18, kDefaultProviderFlags, 4),
              FieldDef::make("RATE", FieldType::ftBCD, 9, kDefaultProviderFlags, 2),
              FieldDef::make("RATIO", FieldType::ftFloat),
              FieldDef::make("MONEY", FieldType::ftCurrency),
              FieldDef::make("FLAG", FieldType::ftBoolean),
              FieldDef::make("DAY", FieldType::ftDate),
              FieldDef::make("CLOCK", FieldType::ftTime),
              FieldDef::make("STAMP", FieldType::ftTimeStamp),
              FieldDef::make("WHEN", FieldType::ftDateTime),
              FieldDef::make("NOTE", FieldType::ftMemo),
              FieldDef::make("IMAGE", FieldType::ftBlob),
              FieldDef::make("WIDE", FieldType::ftWideString, 20),
              FieldDef::make("RAW", FieldType::ftVarBytes, 16),
              FieldDef::make("HIDDEN", FieldType::ftInteger, 0, pfHidden)};
  // The explicit length is needed because the data begins with a zero byte, where a plain C string
  // would end.
  std::string blob("\x00\x01\xFF\x89PNG\r\n\x1A\n", 10);
  // Values past 255 wrap around, so every possible byte occurs at least once, and the blob becomes
  // longer than a one-byte length could express.
  for (int i = 0; i < 300; ++i) blob.push_back(static_cast<char>(i));
  // Ordinary does not mean easy: the text has characters that XML must escape, LONGNAME is filled
  // to its 300 characters, and SMALL and WORD sit at the ends of their 16-bit ranges. Each
  // Decimal's second number repeats the last argument of its field, 4 for PRICE and 2 for RATE.
  // The emoji in the wide text takes two UTF-16 units, so that string is 5 units long.
  p.rows.push_back(Row{rsUnmodified,
                       {Value::integer(1), Value::text(kGbkChinese + " a<b>&\"'\\"),
                        Value::text(std::string(300, 'x')), Value::integer(-32768),
                        Value::integer(-9000000000000000000), Value::integer(65535),
                        Value::decimal(Decimal{-1234567890123456, 4}), Value::decimal(Decimal{12345, 2}),
                        Value::floating(19.6850393700787), Value::floating(-0.1),
                        Value::boolean(true), Value::date(make_date(2024, 1, 31)),
                        Value::time(make_time(23, 59, 59, 999)),
                        Value::datetime(make_datetime(2024, 1, 31, 10, 20, 30, 5)),
                        Value::datetime(make_datetime(1899, 12, 30)),
                        Value::text(kGbkCost + "\r\nline\ttab"), Value::bytes(blob),
                        Value::wide_text(u"中文 \U0001F600"), Value::bytes(std::string("\0\1\2", 3)),
                        Value::integer(7)}});
  // Empty strings and empty blobs here stand against the NULLs of the next row, so a format that
  // confuses the two is caught. The dates run from year 1 to the last millisecond of 9999 and
  // include a leap day with a single millisecond.
  p.rows.push_back(Row{rsUnmodified,
                       {Value::integer(2147483647), Value::text(""), Value::text(""),
                        Value::integer(32767), Value::integer(0), Value::integer(0),
                        Value::decimal(Decimal{0, 4}), Value::decimal(Decimal{-1, 2}),
                        Value::floating(1e300), Value::floating(0), Value::boolean(false),
                        Value::date(make_date(1, 1, 1)), Value::time(make_time(0, 0, 0)),
                        Value::datetime(make_datetime(9999, 12, 31, 23, 59, 59, 999)),
                        Value::datetime(make_datetime(2000, 2, 29, 0, 0, 0, 1)), Value::text(""),
                        Value::bytes(""), Value::wide_text(u""), Value::bytes(""),
                        Value::integer(-1)}});
  // Default values are NULL, so this fills a whole row with them whatever the number of fields;
  // only the key then gets a value.
  Row nulls{rsUnmodified, std::vector<Value>(p.fields.size())};
  nulls.values[0] = Value::integer(3);
  p.rows.push_back(nulls);
  return p;
}

}  // namespace lh::packet::testing
