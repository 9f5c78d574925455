/*
 * Checks the binary packet codec and the streaming PacketWriter against three yardsticks:
 * hand-written bytes, sample files, and each other. Most packets pass through encode_binary and
 * decode_binary and must come back equal. Fixed byte strings are needed as well, since an encoder
 * and a decoder sharing the same mistake would still round-trip. Damaged packets and ill-fitting
 * values must end in PacketError. The writer tests follow the order begin_row, one put per field,
 * end_row, then a finish call that spends the writer.
 */
#include "platform/packet/binary_packet.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>

#include "platform/packet/packet_error.h"
#include "platform/packet/tests/test_support.h"

using namespace lh::packet;
using namespace lh::packet::testing;

namespace {

// Turns hex text into bytes, two digits at a time. Spaces may stand only between whole bytes:
// "0300 02" gives 03 00 02, but a space inside a pair would shift the reading. A single digit left
// at the end is dropped without an error, so a mistyped expectation shows up as a length mismatch.
std::vector<std::uint8_t> hex(const std::string& h) {
  std::vector<std::uint8_t> out;
  for (std::size_t i = 0; i + 1 < h.size();) {
    if (h[i] == ' ') {
      ++i;
      continue;
    }
    out.push_back(static_cast<std::uint8_t>(std::stoi(h.substr(i, 2), nullptr, 16)));
    i += 2;
  }
  return out;
}

}  // namespace

TEST(BinaryPacket, EveryTypeRoundTrips) {
  DataPacket p = every_type_packet();
  const std::vector<std::uint8_t> bytes = encode_binary(p);
  const DataPacket back = decode_binary(bytes);
  // Newer field types (timestamp, FMTBcd) raise the header version.
  EXPECT_EQ(bytes[4], 2);
  // The encoder writes the raised version into the bytes and not into p, so p has to be given the
  // decoded version before the two can compare equal.
  p.version_major = 2;
  EXPECT_EQ(back, p);
  EXPECT_EQ(encode_binary(back), bytes);
  // Field metadata that consumers print.
  EXPECT_EQ(back.fields[0].provider_flags(), kKeyFieldFlags);
  EXPECT_EQ(back.fields[1].name(), kGbkType);
  EXPECT_EQ(back.fields[1].size(), 40);
  EXPECT_EQ(back.fields[6].type(), FieldType::ftFMTBcd);
  EXPECT_EQ(back.fields[6].scale(), 4);
  EXPECT_EQ(back.fields[19].provider_flags(), pfHidden);
  EXPECT_EQ(back.rows[0].values[6].as_decimal().to_string(), "-123456789012.3456");
}

// The layout of a small packet, byte for byte from the documented format:
// header, descriptors with a WIDTH parameter and a roundtrip PROVFLAGS, a
// row with a NULL, a date and a GBK string.
TEST(BinaryPacket, WritesTheDocumentedLayout) {
  DataPacket p;
  p.fields = {FieldDef::make("ID", FieldType::ftInteger, 0, kKeyFieldFlags),
              FieldDef::make("NAME", FieldType::ftString, 20), FieldDef::make("D", FieldType::ftDate)};
  p.rows.push_back(Row{0, {Value::integer(5), Value::text(kGbkChinese), Value::date(make_date(2024, 1, 31))}});
  p.rows.push_back(Row{0, {Value::integer(6), Value(), Value()}});
  // The row offset 5a00 is 90: a 24-byte header, 11 bytes for ID and 18 for its PROVFLAGS, 13 for
  // NAME and 12 for its WIDTH, 10 for D, and 2 for the packet parameter count. A row starts with
  // its state byte, then two status bits per field, lowest bits first. In row 2, 0x14 is 01 01 00
  // in binary: field 1 has a value, while fields 2 and 3 are NULL and take up no bytes.
  const auto expected = hex(
      "9619e0bd 0100 0000 18000000 0300 02000000 03000000 5a00"  // header: 3 fields, 2 rows, rows at 90
      "02 4944 04000100 0000 0100"                                // ID i4, 1 parameter
      "09 50524f56464c414753 04000180 07000000"                   // PROVFLAGS i4 roundtrip = 7
      "04 4e414d45 01004900 0000 0100"                            // NAME string, 1-byte length
      "05 5749445448 02000200 1400"                               // WIDTH ui2 = 20
      "01 44 04000600 0000 0000"                                  // D date
      "0000"                                                      // no packet parameters
      "00 00 05000000 04 d6d0cec4 64460b00"                        // row 1: day 738916
      "00 14 06000000");                                          // row 2: fields 2 and 3 NULL
  EXPECT_EQ(encode_binary(p), expected);
  EXPECT_EQ(decode_binary(expected), p);
}

// How each kind of value is laid out in a row, from the documented format.
TEST(BinaryPacket, ValueLayouts) {
  struct Case {
    FieldDef field;
    Value value;
    const char* bytes;
  };
  // Time is milliseconds since midnight: 10:20:30.005 is 37230005, or 0x023815b5. Date-time is a
  // double holding day number times 86400000 plus those milliseconds. An FMTBcd value starts with
  // its digit count, then the scale with 0x80 added for a negative number, then two digits per
  // byte from the left. So -12.3400 is 06 84 12 34 00, and 0.05 is 03 02 00 50, its zeros counted
  // as digits. The wide string's length prefix counts bytes, not characters: 4 for two UTF-16
  // units.
  const std::vector<Case> cases = {
      {FieldDef::make("B", FieldType::ftBoolean), Value::boolean(true), "0100"},
      {FieldDef::make("S", FieldType::ftSmallint), Value::integer(-2), "feff"},
      {FieldDef::make("L", FieldType::ftLargeint), Value::integer(1), "0100000000000000"},
      {FieldDef::make("F", FieldType::ftFloat), Value::floating(1.5), "000000000000f83f"},
      {FieldDef::make("D", FieldType::ftDate), Value::date(make_date(1, 1, 1)), "01000000"},
      {FieldDef::make("T", FieldType::ftTime), Value::time(make_time(10, 20, 30, 5)), "b5153802"},
      {FieldDef::make("DT", FieldType::ftDateTime), Value::datetime(make_datetime(2024, 1, 31, 10, 20, 30, 5)),
       "80da022e3b08cd42"},
      {FieldDef::make("TS", FieldType::ftTimeStamp), Value::datetime(make_datetime(2024, 1, 31, 10, 20, 30, 5)),
       "e80701001f000a0014001e0005000000"},
      {FieldDef::make("N", FieldType::ftFMTBcd, 18, kDefaultProviderFlags, 4), Value::decimal(Decimal{-123400, 4}),
       "068412340000000000000000"},
      // Odd and even digit counts, zeros before the point, the widest value.
      {FieldDef::make("N1", FieldType::ftFMTBcd, 18, kDefaultProviderFlags, 2), Value::decimal(Decimal{5, 2}),
       "030200500000000000000000"},
      {FieldDef::make("N2", FieldType::ftFMTBcd, 18, kDefaultProviderFlags, 2), Value::decimal(Decimal{1234567, 2}),
       "070212345670000000000000"},
      {FieldDef::make("N3", FieldType::ftFMTBcd, 18, kDefaultProviderFlags, 0), Value::decimal(Decimal{0, 0}),
       "010000000000000000000000"},
      {FieldDef::make("N4", FieldType::ftFMTBcd, 18, kDefaultProviderFlags, 4),
       Value::decimal(Decimal{-999999999999999999, 4}), "128499999999999999999900"},
      {FieldDef::make("I", FieldType::ftInteger), Value::integer(-1), "ffffffff"},
      {FieldDef::make("U", FieldType::ftWord), Value::integer(65535), "ffff"},
      {FieldDef::make("S1", FieldType::ftString, 20), Value::text("ab"), "026162"},
      {FieldDef::make("W", FieldType::ftWideString, 10), Value::wide_text(u"中a"), "042d4e6100"},
      {FieldDef::make("M", FieldType::ftMemo), Value::text("ab"), "020000006162"},
      {FieldDef::make("V", FieldType::ftVarBytes, 300), Value::bytes("\x01"), "010001"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.field.name());
    DataPacket p;
    p.fields = {c.field};
    p.rows = {Row{0, {c.value}}};
    const auto bytes = encode_binary(p);
    const auto value = hex(c.bytes);
    // The only row ends the packet, so it can be cut from the tail without knowing how long the
    // descriptors are. The two extra bytes are the row state and the status byte of the single
    // field; both are 0 for an unmodified row with a value present.
    const std::vector<std::uint8_t> row(bytes.end() - static_cast<std::ptrdiff_t>(value.size() + 2), bytes.end());
    std::vector<std::uint8_t> want = {0, 0};
    want.insert(want.end(), value.begin(), value.end());
    EXPECT_EQ(row, want);
    EXPECT_EQ(decode_binary(bytes).rows[0].values[0], c.value);
  }
}

TEST(BinaryPacket, RealFilesDecodeAndReencodeExactly) {
  LH_NEED_REFERENCE(lh::testing::testdata("datapacket"));
  {
    const auto bytes = sample("jvcl-dbimage-2004.cds");
    const DataPacket p = decode_binary(bytes);
    ASSERT_EQ(p.fields.size(), 3u);
    EXPECT_EQ(p.fields[0].name(), "Filename");
    EXPECT_EQ(p.fields[0].type_word(), 0x00490002u);  // WIDTH 255: 2-byte lengths
    EXPECT_EQ(p.fields[0].size(), 255);
    EXPECT_EQ(p.fields[1].type_word(), 0x00490001u);
    EXPECT_EQ(p.fields[1].size(), 12);
    EXPECT_EQ(p.fields[2].type(), FieldType::ftGraphic);
    EXPECT_EQ(p.fields[2].type_word(), 0x004B0004u);
    for (const auto& f : p.fields) EXPECT_EQ(f.attributes(), faXmlAttrName);
    ASSERT_EQ(p.rows.size(), 13u);
    EXPECT_EQ(p.rows[0].values[0].as_text(), "Cd.bmp");
    EXPECT_EQ(p.rows[0].values[1].as_text(), "BMP");
    EXPECT_EQ(p.rows[0].values[2].as_bytes().substr(0, 2), "BM");
    // The last row is read correctly only if the length of each value before it was, so this one
    // blob vouches for the walk through the whole file. FF D8 is the marker that opens a JPEG.
    const std::string& jpeg = p.rows[12].values[2].as_bytes();
    EXPECT_EQ(jpeg.size(), 239619u);
    EXPECT_EQ(jpeg.substr(0, 2), "\xFF\xD8");
    // Byte equality is stricter than comparing decoded packets: anything the decoder dropped or
    // reordered, such as a field attribute or parameter, would show here.
    EXPECT_EQ(encode_binary(p), bytes);
  }
  struct Meta {
    const char* file;
    std::vector<std::string> names;
  };
  for (const Meta& m : {Meta{"jvcl-lookup-items.cds", {"ID", "OMSCHR", "LISTTYPE", "LISTID"}},
                        Meta{"jvcl-lookup-list1.cds", {"ID", "OMSCHR", "EX"}}}) {
    SCOPED_TRACE(m.file);
    const auto bytes = sample(m.file);
    const DataPacket p = decode_binary(bytes);
    ASSERT_EQ(p.fields.size(), m.names.size());
    for (std::size_t i = 0; i < m.names.size(); ++i) {
      EXPECT_EQ(p.fields[i].name(), m.names[i]);
      EXPECT_EQ(p.fields[i].type(), m.names[i] == "OMSCHR" || m.names[i] == "EX" ? FieldType::ftString
                                                                                  : FieldType::ftInteger);
    }
    EXPECT_EQ(p.fields[1].size(), 20);
    // These files carry descriptors and no rows, the same shape Provider::get_records gives for a
    // count of 0.
    EXPECT_TRUE(p.rows.empty());
    EXPECT_TRUE(p.params.empty());
    EXPECT_EQ(encode_binary(p), bytes);
  }
}

// Delta rows keep "not changed" apart from NULL, which only the binary form
// can do.
TEST(BinaryPacket, DeltaRowStatesAndUnchangedBitsSurvive) {
  DataPacket d;
  d.fields = {FieldDef::make("ID", FieldType::ftInteger, 0, kKeyFieldFlags),
              FieldDef::make("NAME", FieldType::ftString, 20)};
  d.mark_delta();
  // Covers the row states a delta uses, with each original row directly before its modified row,
  // the order Provider::changes_of insists on. The first modified row leaves ID alone and sets
  // NAME to NULL, so its status bits are 10 and 01, which makes the byte 0x06.
  d.rows = {Row{rsInserted, {Value::integer(1), Value::text("a")}},
            Row{rsDeleted, {Value::integer(2), Value()}},
            Row{rsOriginal, {Value::integer(3), Value::text("b")}},
            Row{rsModified, {Value::unchanged(), Value()}},
            Row{rsOriginal, {Value::integer(4), Value()}},
            Row{rsModified, {Value::unchanged(), Value::text(kGbkCost)}}};
  const DataPacket back = decode_binary(encode_binary(d));
  EXPECT_EQ(back, d);
  EXPECT_TRUE(back.is_delta());
  EXPECT_TRUE(back.rows[3].values[0].is_unchanged());
  EXPECT_TRUE(back.rows[3].values[1].is_null());

  // A field with both status bits set is unchanged, not null. The status
  // byte of a last row without values ends the packet.
  d.rows = {Row{rsModified, {Value::unchanged(), Value::unchanged()}}};
  std::vector<std::uint8_t> both = encode_binary(d);
  ASSERT_EQ(both.back(), 0x0A);
  both.back() = 0x0F;
  const DataPacket read = decode_binary(both);
  EXPECT_TRUE(read.rows[0].values[0].is_unchanged());
  EXPECT_TRUE(read.rows[0].values[1].is_unchanged());
}

TEST(BinaryPacket, BadInputFailsClearly) {
  const std::vector<std::uint8_t> good = encode_binary(every_type_packet());
  // Every truncation of a good packet is refused.
  for (std::size_t n = 0; n < good.size(); ++n) {
    std::vector<std::uint8_t> cut(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(n));
    EXPECT_THROW(decode_binary(cut), PacketError) << "length " << n;
  }
  struct Case {
    const char* label;
    std::size_t offset;
    std::vector<std::uint8_t> bytes;
    const char* message;
  };
  // Overwrites bytes in place, so the length stays right and only the patched value is wrong.
  auto patched = [&](std::size_t at, std::vector<std::uint8_t> with) {
    auto b = good;
    std::copy(with.begin(), with.end(), b.begin() + static_cast<std::ptrdiff_t>(at));
    return b;
  };
  auto appended = good;
  appended.push_back(0);
  // The offsets follow the header layout: version at 4, row count at 14, row offset at 22, first
  // descriptor at 24. Offset 27 lies in the type word only because of the length of the first
  // field's name: one length byte and two letters put it at 24 + 1 + 2. Renaming that field in
  // every_type_packet can move the target.
  const std::vector<Case> cases = {
      {"bad signature", 0, patched(0, {0x00, 0x11}), "signature"},
      {"version 4", 0, patched(4, {4}), "version"},
      {"huge row count", 0, patched(14, {0xFF, 0xFF, 0xFF, 0x7F}), "rows cannot fit"},
      {"wrong row offset", 0, patched(22, {0x10, 0x00}), "rows start"},
      {"unknown type word", 0, patched(27, {0x3F}), "type word"},
      {"trailing byte", 0, appended, "follow the last row"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    try {
      decode_binary(c.bytes);
      ADD_FAILURE() << "decoded";
    } catch (const PacketError& e) {
      // Matching part of the message proves that the intended check fired, since a patched packet
      // could also be refused further on for another reason.
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
  }
}

TEST(PacketWriter, RefusesValuesThatDoNotFit) {
  std::vector<FieldDef> fields = {FieldDef::make("N", FieldType::ftSmallint),
                                  FieldDef::make("S", FieldType::ftString, 10)};
  struct Case {
    const char* label;
    std::function<void(PacketWriter&)> run;
  };
  // A smallint ends at 32767, so 40000 must be refused rather than wrapped. A string of width 10
  // has a 1-byte length prefix, which holds at most 255, hence the 256 characters.
  const std::vector<Case> cases = {
      {"integer out of range", [](PacketWriter& w) { w.put_integer(40000); }},
      {"wrong kind", [](PacketWriter& w) { w.put_text("x"); }},
      {"too few values", [](PacketWriter& w) { w.put_integer(1); w.end_row(); }},
      {"too many values", [](PacketWriter& w) { w.put_integer(1); w.put_text("a"); w.put_null(); }},
      {"text longer than its length prefix",
       [](PacketWriter& w) { w.put_integer(1); w.put_text(std::string(256, 'x')); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Each case gets a fresh writer, because the one before was left in the middle of a row.
    PacketWriter w(fields);
    w.begin_row();
    EXPECT_THROW(c.run(w), PacketError);
  }
}

TEST(PacketWriter, StreamsManyRowsLikeTheWholePacketEncoder) {
  std::vector<FieldDef> fields = {FieldDef::make("ID", FieldType::ftInteger, 0, kKeyFieldFlags),
                                  FieldDef::make("NAME", FieldType::ftString, 60),
                                  FieldDef::make("V", FieldType::ftFloat)};
  DataPacket p;
  p.fields = fields;
  // Three writers take the same rows because a finish call spends its writer, and each way of
  // finishing needs one of its own.
  PacketWriter w(fields), into(fields), buffered(fields);
  // Enough rows for the buffer to grow several times, past the size from
  // which it is mapped.
  for (int i = 0; i < 60000; ++i) {
    // Every seventh row has a NULL in V and so lacks its 8 bytes, which keeps the row length
    // varying.
    Row r{0, {Value::integer(i), Value::text(kGbkCost + std::to_string(i)), i % 7 ? Value::floating(i * 0.5) : Value()}};
    for (PacketWriter* x : {&w, &into, &buffered}) {
      x->begin_row();
      for (const Value& v : r.values) x->put(v);
      x->end_row();
    }
    // Has to come after the writers have read r, since the move empties it.
    p.rows.push_back(std::move(r));
  }
  const auto streamed = w.finish();
  EXPECT_GT(streamed.size(), std::size_t{1} << 20);
  EXPECT_EQ(streamed, encode_binary(p));
  EXPECT_EQ(decode_binary(streamed), p);
  // Into a caller's buffer, which must have the announced size.
  std::vector<std::uint8_t> buffer(into.finished_size() - 1);
  EXPECT_THROW(into.finish_into(buffer), PacketError);
  buffer.resize(into.finished_size());
  into.finish_into(buffer);
  EXPECT_EQ(buffer, streamed);
  EXPECT_THROW(into.finish(), PacketError);  // spent
  // The buffer the rows were written to, handed out as it is.
  PacketBuffer own = buffered.finish_buffer();
  // The form of std::equal with both end pointers also fails on a difference in length.
  EXPECT_TRUE(std::equal(streamed.begin(), streamed.end(), own.data(), own.data() + own.size()));
  EXPECT_THROW(buffered.finish_buffer(), PacketError);
  // After release() the caller owns the memory and frees it with std::free, so the buffer must
  // come from the malloc family. Its size reads 0 from then on, which is why the comparison below
  // takes the length from streamed.
  std::unique_ptr<std::uint8_t, decltype(&std::free)> released(own.release(), &std::free);
  EXPECT_EQ(own.size(), 0u);
  EXPECT_EQ(std::memcmp(released.get(), streamed.data(), streamed.size()), 0);
}

// Rows larger than the writer's chunks, between small ones.
TEST(PacketWriter, RowsLargerThanAChunk) {
  DataPacket p;
  p.fields = {FieldDef::make("ID", FieldType::ftInteger), FieldDef::make("IMAGE", FieldType::ftBlob)};
  for (int i = 0; i < 6; ++i) {
    // Odd rows hold 700 KiB plus i bytes, so 716801 for row 1, and even rows hold 10. Each row
    // repeats its own letter, so bytes that end up in the wrong row are noticed.
    std::string blob(i % 2 ? (std::size_t{700} << 10) + i : 10, static_cast<char>('a' + i));
    p.rows.push_back(Row{0, {Value::integer(i), Value::bytes(std::move(blob))}});
  }
  EXPECT_EQ(decode_binary(encode_binary(p)), p);
}
