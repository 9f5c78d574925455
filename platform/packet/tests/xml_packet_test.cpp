/*
 * Tests that hold the XML form of a data packet to its contract: what it writes, what it reads
 * back and what it refuses. Packets built in memory go through encode_xml and decode_xml and are
 * compared by expect_same_content, while documents written by hand or taken from sample files are
 * decoded and checked field by field. The binary codec serves as a second route, showing that both
 * forms agree and that data refused by the XML form still survives elsewhere. Failures are
 * recognised by a fragment of the PacketError message, so changing those messages can break tests
 * here.
 */
#include "platform/packet/xml_packet.h"

#include <gtest/gtest.h>

#include "platform/packet/binary_packet.h"
#include "platform/packet/packet_error.h"
#include "platform/packet/tests/test_support.h"

using namespace lh::packet;
using namespace lh::packet::testing;

namespace {

DataPacket from_xml(const std::string& doc) { return decode_xml(bytes_of(doc)); }

// Fields read from XML carry the "came from XML" attribute; apart from that
// they must equal the originals.
void expect_same_content(const DataPacket& got, const DataPacket& want) {
  // The sizes are asserted before the loops index into both sides. In this helper a failed ASSERT
  // leaves the helper alone, so the calling test carries on after it.
  ASSERT_EQ(got.fields.size(), want.fields.size());
  for (std::size_t i = 0; i < want.fields.size(); ++i) {
    SCOPED_TRACE(want.fields[i].name());
    EXPECT_EQ(got.fields[i].name(), want.fields[i].name());
    EXPECT_EQ(got.fields[i].type_word(), want.fields[i].type_word());
    EXPECT_EQ(got.fields[i].params(), want.fields[i].params());
    // The mask is applied to the decoded side only, so the expected packet must not carry
    // faXmlAttrName itself.
    EXPECT_EQ(got.fields[i].attributes() & ~faXmlAttrName, want.fields[i].attributes());
  }
  EXPECT_EQ(got.params, want.params);
  ASSERT_EQ(got.rows.size(), want.rows.size());
  for (std::size_t r = 0; r < want.rows.size(); ++r)
    for (std::size_t i = 0; i < want.fields.size(); ++i)
      EXPECT_EQ(got.rows[r].values[i], want.rows[r].values[i]) << "row " << r << " field " << want.fields[i].name();
}

// Opening part shared by the handwritten documents. It stops inside FIELDS, so a test appends its
// FIELD elements and then closes FIELDS, METADATA and DATAPACKET itself. It declares no encoding,
// as the ANSI form does.
const std::string kHead = "<?xml version=\"1.0\" standalone=\"yes\"?>  <DATAPACKET Version=\"2.0\"><METADATA><FIELDS>";

}  // namespace

TEST(XmlPacket, EveryTypeRoundTripsInBothEncodings) {
  const DataPacket p = every_type_packet();
  for (XmlEncoding enc : {XmlEncoding::ansi, XmlEncoding::utf8}) {
    SCOPED_TRACE(enc == XmlEncoding::ansi ? "ansi" : "utf8");
    const std::string xml = encode_xml(p, enc);
    expect_same_content(from_xml(xml), p);
    // Writing the decoded packet again must give the identical text. This also catches changes in
    // spelling, order or spacing that a comparison of decoded values would miss.
    EXPECT_EQ(encode_xml(from_xml(xml), enc), xml);
  }
}

TEST(XmlPacket, RealFilesDecodeAndReencodeExactly) {
  LH_NEED_REFERENCE(lh::testing::testdata("datapacket"));
  {
    const auto bytes = sample("dmvc-samplecds-changelog.xml");
    const DataPacket p = decode_xml(bytes);
    ASSERT_EQ(p.fields.size(), 5u);
    EXPECT_EQ(p.fields[3].type(), FieldType::ftDate);
    EXPECT_EQ(p.fields[4].type(), FieldType::ftBoolean);
    const Param* log = p.find_param("CHANGE_LOG");
    ASSERT_NE(log, nullptr);
    // The log is one flat list of 15 integers, three for each of the five rows, and its order has
    // to survive decoding.
    EXPECT_EQ(log->items, (std::vector<std::int64_t>{1, 0, 4, 2, 1, 8, 3, 2, 8, 4, 0, 4, 5, 0, 4}));
    ASSERT_EQ(p.rows.size(), 5u);
    std::vector<int> states;
    for (const Row& r : p.rows) states.push_back(r.state);
    // States can combine several bits, for example 13 = 8 + 4 + 1, so they are compared as whole
    // numbers rather than as one state out of a list.
    EXPECT_EQ(states, (std::vector<int>{5, 13, 12, 4, 4}));
    EXPECT_EQ(p.rows[2].values[1].as_text(), "Daniele");
    EXPECT_EQ(p.rows[2].values[2].as_text(), "Teti");
    EXPECT_EQ(p.rows[0].values[3].as_date(), make_date(1979, 11, 4));
    EXPECT_FALSE(p.rows[4].values[4].as_boolean());
    // Byte-for-byte equality with the sample pins the writer's attribute order, spacing and
    // escapes as well as the data.
    EXPECT_EQ(encode_xml(p), std::string(bytes.begin(), bytes.end()));
  }
  {
    const auto bytes = sample("jvcl-images-2004.xml");
    const DataPacket p = decode_xml(bytes);
    ASSERT_EQ(p.rows.size(), 6u);
    // The same fields as the binary packet the platform made from this
    // file's series.
    const DataPacket bin = decode_binary(sample("jvcl-dbimage-2004.cds"));
    EXPECT_EQ(p.fields, bin.fields);
    // Leading bytes that identify each image format. The ICO entry gives its length explicitly
    // because a string built from a plain literal would end at the first zero byte and match
    // everything.
    const std::vector<std::pair<std::string, std::string>> magic = {
        {"PCX", "\x0A"}, {"JPG", "\xFF\xD8"}, {"ICO", std::string("\0\0\1\0", 4)},
        {"BMP", "BM"}, {"GIF", "GIF8"}, {"ANI", "RIFF"}};
    for (const Row& r : p.rows) {
      // The row's own type name picks the signature its picture must start with. A type that is
      // not in the table is passed over, so a sample with a new format needs an entry there.
      const std::string& type = r.values[1].as_text();
      for (const auto& [t, head] : magic)
        if (t == type) {
          EXPECT_EQ(r.values[2].as_bytes().substr(0, head.size()), head) << type;
        }
    }
    EXPECT_EQ(encode_xml(p), std::string(bytes.begin(), bytes.end()));
  }
}

// The ANSI form keeps GBK bytes raw and names a multi-byte field by number;
// the UTF-8 form carries the same text as UTF-8. Both read to the same GBK.
TEST(XmlPacket, ChineseTextInBothForms) {
  DataPacket p;
  p.fields = {FieldDef::make(kGbkType, FieldType::ftInteger), FieldDef::make("NAME", FieldType::ftString, 20)};
  p.rows = {Row{0, {Value::integer(1), Value::text(kGbkCost)}}};
  const std::string ansi = encode_xml(p, XmlEncoding::ansi);
  // The multi-byte name cannot serve as the attribute name here, so the first field becomes xF1
  // and its real name moves to fieldname, still in GBK.
  EXPECT_NE(ansi.find("attrname=\"xF1\" fieldname=\"" + kGbkType + "\""), std::string::npos) << ansi;
  EXPECT_NE(ansi.find("NAME=\"" + kGbkCost + "\""), std::string::npos);
  const std::string utf8 = encode_xml(p, XmlEncoding::utf8);
  EXPECT_NE(utf8.find("encoding=\"UTF-8\""), std::string::npos);
  EXPECT_NE(utf8.find("attrname=\"类型\""), std::string::npos);
  EXPECT_NE(utf8.find("NAME=\"造价\""), std::string::npos);
  expect_same_content(from_xml(ansi), p);
  expect_same_content(from_xml(utf8), p);
  // A hand-written UTF-8 file with a BOM and references in a string field.
  const DataPacket hand = from_xml("\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\"?><DATAPACKET Version=\"2.0\"><METADATA><FIELDS>"
                                   "<FIELD attrname=\"类型\" fieldtype=\"i4\"/><FIELD attrname=\"NAME\" fieldtype=\"string\" WIDTH=\"20\"/>"
                                   "</FIELDS><PARAMS/></METADATA><ROWDATA><ROW 类型=\"1\" NAME=\"造&#20215;\"/></ROWDATA></DATAPACKET>");
  // The reference &#20215; is 0x4EF7, the second character of the text. One half of the value thus
  // arrives as UTF-8 and the other as a reference, and together they must give the same GBK bytes
  // as kGbkCost.
  expect_same_content(hand, p);
}

TEST(XmlPacket, EscapesAndWideStrings) {
  DataPacket p;
  p.fields = {FieldDef::make("S", FieldType::ftString, 50), FieldDef::make("W", FieldType::ftWideString, 10)};
  p.rows = {Row{0, {Value::text("<a & \"b\" 'c'>\r\n\t\\"), Value::wide_text(u"Зé中")}}};
  const std::string xml = encode_xml(p);
  // Carriage return, line feed and tab have to be written as references, because an XML parser
  // turns them into spaces when they stand literally in an attribute. The numbers are padded to
  // three digits, so a tab is &#009;.
  EXPECT_NE(xml.find("S=\"&lt;a &amp; &quot;b&quot; &apos;c&apos;&gt;&#013;&#010;&#009;&#092;\""), std::string::npos) << xml;
  // Wide characters outside ASCII become decimal references to their code points, such as 20013
  // for 0x4E2D, so they do not depend on the code page of the surrounding text.
  EXPECT_NE(xml.find("W=\"&#1047;&#233;&#20013;\""), std::string::npos) << xml;
  expect_same_content(from_xml(xml), p);
}

// A GBK character whose trail byte is a backslash (0x5C) stays one
// character in the ANSI form instead of being escaped in half.
TEST(XmlPacket, GbkTrailBytesAreNotEscaped) {
  DataPacket p;
  p.fields = {FieldDef::make("S", FieldType::ftString, 10)};
  const std::string text = "\xD5\x5C\\";  // a character with trail byte 0x5C, then a real backslash
  p.rows = {Row{0, {Value::text(text)}}};
  const std::string xml = encode_xml(p);
  // Of the two 0x5C bytes, the first belongs to the character begun by 0xD5 and stays raw, and
  // only the second is written as &#092;. A writer that escaped byte by byte would replace both.
  EXPECT_NE(xml.find("S=\"\xD5\x5C&#092;\""), std::string::npos);
  EXPECT_EQ(from_xml(xml).rows[0].values[0].as_text(), text);
}

TEST(XmlPacket, ToleratesOldWritersAndPlatformParameters) {
  // An old engine's stray end tag, PROVFLAGS as a PARAM, DATASET_DELTA="TRUE",
  // a modified delta row listing only its changed field.
  const DataPacket d = from_xml(
      kHead +
      "<FIELD attrname=\"ID\" fieldtype=\"i4\" required=\"true\"><PARAM Name=\"PROVFLAGS\" Value=\"7\" Type=\"i4\" Roundtrip=\"True\"/>"
      "<PARAM Name=\"ORIGIN\" Value=\"T.ID\" Roundtrip=\"True\"/></FIELD><FIELD attrname=\"N\" fieldtype=\"string\" WIDTH=\"5\"/>"
      "</FIELDS><PARAMS DATASET_DELTA=\"TRUE\"/></PARAMS></METADATA><ROWDATA><ROW RowState=\"1\" ID=\"3\" N=\"a\"/>"
      "<ROW RowState=\"8\" N=\"b\"/></ROWDATA></DATAPACKET>");
  // The flag is given as the word TRUE here, while the packets built in this file use the integer
  // 1; both have to mark a delta.
  EXPECT_TRUE(d.is_delta());
  EXPECT_EQ(d.fields[0].provider_flags(), kKeyFieldFlags);
  EXPECT_EQ(d.fields[0].attributes() & faRequired, faRequired);
  // ORIGIN has no Type attribute, and such a parameter is read as text.
  EXPECT_EQ(d.fields[0].find_param("ORIGIN")->value.as_text(), "T.ID");
  // In a modified delta row a missing attribute means "not changed", which is different from null.
  EXPECT_TRUE(d.rows[1].values[0].is_unchanged());
  EXPECT_EQ(d.rows[1].values[1].as_text(), "b");
  // Through binary and back to XML, the parameters keep their form.
  const std::string again = encode_xml(decode_binary(encode_binary(d)));
  EXPECT_NE(again.find("<PARAM Name=\"PROVFLAGS\" Value=\"7\" Type=\"i4\" Roundtrip=\"True\"/>"), std::string::npos) << again;
}

TEST(XmlPacket, BadInputFailsClearly) {
  // Closes what kHead left open and stops inside ROWDATA, so each case adds just its faulty row
  // and the end tags. ID and D give the integer and date cases a field to fail on.
  const std::string fields = "<FIELD attrname=\"ID\" fieldtype=\"i4\"/><FIELD attrname=\"D\" fieldtype=\"date\"/></FIELDS><PARAMS/></METADATA><ROWDATA>";
  struct Case {
    const char* label;
    std::string doc;
    const char* message;
  };
  // Each entry breaks one thing and names a fragment of the expected message. The truncated
  // document is cut at 150 characters, which falls inside the second FIELD tag. The date 20230230
  // has the right shape but names 30 February, and 0xD800 is a surrogate, which no XML reference
  // may name.
  const std::vector<Case> cases = {
      {"not XML", "hello", "XML error"},
      {"truncated", (kHead + fields + "<ROW ID=\"1\"").substr(0, 150), "XML error"},
      {"no DATAPACKET", "<?xml version=\"1.0\"?><X/>", "DATAPACKET"},
      {"unknown field in a row", kHead + fields + "<ROW ID=\"1\" Q=\"2\"/></ROWDATA></DATAPACKET>", "unknown field"},
      {"bad integer", kHead + fields + "<ROW ID=\"1x\"/></ROWDATA></DATAPACKET>", "not an integer"},
      {"impossible date", kHead + fields + "<ROW D=\"20230230\"/></ROWDATA></DATAPACKET>", "impossible date"},
      {"unknown field type", kHead + "<FIELD attrname=\"X\" fieldtype=\"blob\"/></FIELDS></METADATA></DATAPACKET>", "unknown fieldtype"},
      {"nested data set", kHead + "<FIELD attrname=\"X\" fieldtype=\"nested\"><FIELDS/></FIELD></FIELDS></METADATA></DATAPACKET>", "nested"},
      {"text with no code page 936 form",
       "<?xml version=\"1.0\" encoding=\"UTF-8\"?><DATAPACKET Version=\"2.0\"><METADATA><FIELDS><FIELD attrname=\"S\" fieldtype=\"string\" WIDTH=\"5\"/>"
       "</FIELDS></METADATA><ROWDATA><ROW S=\"한\"/></ROWDATA></DATAPACKET>", "does not convert"},
      {"bad reference", kHead + "<FIELD attrname=\"S\" fieldtype=\"string\" WIDTH=\"5\"/></FIELDS></METADATA><ROWDATA><ROW S=\"&#xD800;\"/></ROWDATA></DATAPACKET>", "reference"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    try {
      from_xml(c.doc);
      // Reached only if decoding succeeded, which is the failure. Just PacketError is caught, so
      // an exception of another type also fails the test.
      ADD_FAILURE() << "decoded";
    } catch (const PacketError& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
  }
}

// What the XML form has no way to say is refused with the reason and a
// pointer to the binary form, which carries it; nothing is dropped.
TEST(XmlPacket, WhatTheXmlFormCannotCarryIsRefused) {
  const std::vector<FieldDef> fields = {FieldDef::make("ID", FieldType::ftInteger, 0, kKeyFieldFlags),
                                        FieldDef::make("N", FieldType::ftString, 5)};
  // A modified row shows an unchanged field by leaving its attribute out, and null has no text of
  // its own either. Written to XML, "set to NULL" would therefore read back as "not changed".
  DataPacket delta;
  delta.fields = fields;
  delta.params = {Param::integer("DATASET_DELTA", 1)};
  // A modified row lists what changed; here N was set to NULL.
  delta.rows = {Row{rsOriginal, {Value::integer(1), Value::text("a")}},
                Row{rsModified, {Value::unchanged(), Value::null()}}};
  // Outside a delta an omitted attribute stands for null, so the not-changed mark would be lost in
  // the same way.
  DataPacket plain;
  plain.fields = fields;
  plain.rows = {Row{rsUnmodified, {Value::integer(1), Value::unchanged()}}};
  DataPacket clash;
  // A space cannot stand in an XML attribute name. With an underscore in its place, "A B" would
  // collide with the second field, and a row could not tell the two apart.
  clash.fields = {FieldDef::make("A B", FieldType::ftInteger), FieldDef::make("A_B", FieldType::ftInteger)};
  DataPacket control;
  control.fields = fields;
  // XML 1.0 does not allow the character 0x01, even as a reference, so escaping cannot help.
  control.rows = {Row{rsUnmodified, {Value::integer(1), Value::text("a\x01")}}};
  struct Case {
    const char* what;
    // Held by reference, so the packets must outlive the loop; delta is altered only after it.
    const DataPacket& packet;
    const char* message;
  };
  for (const Case& c : {Case{"a field set to NULL in a delta", delta, "row 2: field \"N\" is set to NULL"},
                        Case{"a not-changed mark outside a delta's modified row", plain, "row 1: field \"N\" is marked"},
                        Case{"two fields under one attribute name", clash, "\"A B\" and \"A_B\""},
                        Case{"a control character", control, "control character 0x01"}}) {
    SCOPED_TRACE(c.what);
    for (XmlEncoding enc : {XmlEncoding::ansi, XmlEncoding::utf8}) {
      try {
        const std::string xml = encode_xml(c.packet, enc);
        ADD_FAILURE() << "written: " << xml;
      } catch (const PacketError& e) {
        EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        EXPECT_NE(std::string(e.what()).find("binary form"), std::string::npos) << e.what();
      }
    }
    // Proves the advice in the error message: the binary form returns the very rows that XML
    // refused.
    EXPECT_EQ(decode_binary(encode_binary(c.packet)).rows, c.packet.rows);
  }
  // A modified row's changed values and its not-changed marks are carried.
  delta.rows[1].values[1] = Value::text("b");
  expect_same_content(from_xml(encode_xml(delta, XmlEncoding::utf8)), delta);
}

// Other writers spell the metadata's attributes in lower case (`width`);
// they are read in any letter case and written in the platform's spelling.
TEST(XmlPacket, MetadataAttributeNamesInAnyLetterCase) {
  const DataPacket p = from_xml(
      kHead +
      "<FIELD ATTRNAME=\"ID\" FieldType=\"i4\" Required=\"true\"><PARAM name=\"PROVFLAGS\" value=\"7\" type=\"i4\" "
      "roundtrip=\"True\"/></FIELD><FIELD attrname=\"N\" fieldtype=\"string\" width=\"20\" subtype=\"FixedChar\"/>"
      "<FIELD AttrName=\"M\" FIELDNAME=\"M M\" fieldtype=\"bin.hex\" Subtype=\"Text\"/></FIELDS>"
      "<PARAMS lcid=\"2052\" Dataset_Delta=\"1\"/></METADATA><ROWDATA><ROW RowState=\"4\" ID=\"1\" N=\"abc\" M=\"x\"/></ROWDATA></DATAPACKET>");
  ASSERT_EQ(p.fields.size(), 3u);
  EXPECT_EQ(p.fields[0].attributes() & faRequired, faRequired);
  EXPECT_EQ(p.fields[0].provider_flags(), kKeyFieldFlags);
  // The type comes from fieldtype and subtype together: string with FixedChar gives ftFixedChar,
  // and below, bin.hex with Text gives ftMemo.
  EXPECT_EQ(p.fields[1].type(), FieldType::ftFixedChar);
  EXPECT_EQ(p.fields[1].size(), 20);
  // FIELDNAME supplies the field's name, while the row still uses the attribute name M for its
  // value.
  EXPECT_EQ(p.fields[2].name(), "M M");
  EXPECT_EQ(p.fields[2].type(), FieldType::ftMemo);
  EXPECT_TRUE(p.is_delta());
  // The parameter was read as lcid but is looked up as LCID, so the name is brought to the
  // platform's spelling on reading.
  ASSERT_NE(p.find_param("LCID"), nullptr);
  EXPECT_EQ(p.find_param("LCID")->value.as_integer(), 2052);
  EXPECT_EQ(p.rows[0].values[1].as_text(), "abc");
  const std::string again = encode_xml(p);
  for (const char* written : {"WIDTH=\"20\"", "SUBTYPE=\"FixedChar\"", "LCID=\"2052\"", "DATASET_DELTA=\"1\"",
                              "<PARAM Name=\"PROVFLAGS\" Value=\"7\" Type=\"i4\" Roundtrip=\"True\"/>"})
    EXPECT_NE(again.find(written), std::string::npos) << written << " in " << again;
  // The search is case-sensitive, so WIDTH= does not match and only a leftover lower-case spelling
  // would fail.
  EXPECT_EQ(again.find("width="), std::string::npos) << again;
}
