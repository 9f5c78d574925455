// The XML form as readers other than ours take it: Python's XML parser
// (expat, a conforming parser) and Free Pascal's TBufDataset, an
// independent reader of data packets.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "platform/packet/tests/test_support.h"
#include "platform/packet/xml_packet.h"
#include "platform/text/encoding.h"

using namespace lh::packet;
using namespace lh::packet::testing;

namespace {

namespace fs = std::filesystem;

struct Output {
  int status;
  std::string out;
};

Output run(const std::string& command) {
  Output r{-1, {}};
  FILE* p = ::popen((command + " 2>/dev/null").c_str(), "r");
  if (!p) return r;
  char buf[4096];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) r.out.append(buf, n);
  const int status = ::pclose(p);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

class XmlReaders : public ::testing::Test {
protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("lh-xml-readers-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string write(const std::string& name, const std::string& bytes) {
    const fs::path p = dir_ / name;
    std::ofstream(p, std::ios::binary) << bytes;
    return "'" + p.string() + "'";
  }

  fs::path dir_;
};

// Every ROW's attributes as Python's parser reads them, as JSON.
constexpr const char* kPythonRows =
    "python3 -c 'import sys, json, xml.etree.ElementTree as E; "
    "print(json.dumps([r.attrib for r in E.parse(sys.argv[1]).getroot().iter(\"ROW\")]))' ";

// The texts of every type come through a conforming parser as they are in
// the packet; the ANSI form, without a declaration, is not XML to it.
TEST_F(XmlReaders, PythonReadsTheUtf8FormAndRefusesTheAnsiForm) {
  const DataPacket p = every_type_packet();
  const Output utf8 = run(kPythonRows + write("utf8.xml", encode_xml(p, XmlEncoding::utf8)));
  ASSERT_EQ(utf8.status, 0) << "Python's parser refused the UTF-8 form";
  const nlohmann::json rows = nlohmann::json::parse(utf8.out);
  ASSERT_EQ(rows.size(), p.rows.size());
  std::size_t texts = 0;
  for (std::size_t r = 0; r < p.rows.size(); ++r) {
    for (std::size_t f = 0; f < p.fields.size(); ++f) {
      const Value& v = p.rows[r].values[f];
      const std::string attr = lh::text::cp936_to_utf8(p.fields[f].name());
      SCOPED_TRACE("row " + std::to_string(r) + " " + attr);
      if (v.is_null()) {
        EXPECT_FALSE(rows[r].contains(attr));
        continue;
      }
      ASSERT_TRUE(rows[r].contains(attr));
      const std::string got = rows[r][attr];
      if (v.kind() == ValueKind::text && p.fields[f].type() != FieldType::ftBlob) {
        EXPECT_EQ(got, lh::text::cp936_to_utf8(v.as_text()));
        ++texts;
      } else if (v.kind() == ValueKind::wide_text) {
        EXPECT_EQ(got, lh::text::utf16_to_utf8(v.as_wide_text()));
        ++texts;
      } else if (v.kind() == ValueKind::integer) {
        EXPECT_EQ(got, std::to_string(v.as_integer()));
      }
    }
  }
  EXPECT_GE(texts, 8u) << "Chinese, escaped, memo and wide texts compared";

  DataPacket chinese;
  chinese.fields = {FieldDef::make("NAME", FieldType::ftString, 20)};
  chinese.rows = {Row{0, {Value::text(kGbkCost)}}};
  EXPECT_NE(run(kPythonRows + write("ansi.xml", encode_xml(chinese, XmlEncoding::ansi))).status, 0);
  EXPECT_EQ(run(kPythonRows + write("ansi-utf8.xml", encode_xml(chinese, XmlEncoding::utf8))).out,
            "[{\"NAME\": \"\\u9020\\u4ef7\"}]\n");
}

// Free Pascal's reader, compiled here from a short program, reads the
// UTF-8 form value for value. Its own gaps leave out two types: it parses
// dates by the locale's date format and takes memos as base64.
TEST_F(XmlReaders, FreePascalReadsTheUtf8Form) {
  if (run("command -v fpc").status != 0) GTEST_SKIP() << "fpc (with fp-units-db) is not installed";
  const fs::path program = dir_ / "read_packet";
  const Output built = run("fpc -v0 -o'" + program.string() + "' -FU'" + dir_.string() + "' '" LH_SOURCE_DIR
                           "/platform/packet/tests/read_packet.pas'");
  ASSERT_EQ(built.status, 0) << built.out;

  DataPacket p;
  p.fields = {FieldDef::make("ID", FieldType::ftInteger),        FieldDef::make(kGbkType, FieldType::ftString, 40),
              FieldDef::make("RATIO", FieldType::ftFloat),       FieldDef::make("WIDE", FieldType::ftWideString, 20),
              FieldDef::make("PRICE", FieldType::ftFMTBcd, 18, kDefaultProviderFlags, 4),
              FieldDef::make("FLAG", FieldType::ftBoolean),      FieldDef::make("SMALL", FieldType::ftSmallint)};
  p.rows = {Row{0,
                {Value::integer(1), Value::text(kGbkChinese + " a<b>&\"'\\"), Value::floating(19.6850393700787),
                 Value::wide_text(u"中文 Зé"), Value::decimal(Decimal{-1234567890123456, 4}), Value::boolean(true),
                 Value::integer(-32768)}},
            Row{0, std::vector<Value>(p.fields.size())}};
  p.rows[1].values[0] = Value::integer(2);
  const Output read = run("'" + program.string() + "' " + write("fpc.xml", encode_xml(p, XmlEncoding::utf8)));
  ASSERT_EQ(read.status, 0) << read.out;
  EXPECT_EQ(read.out,
            "ID:Integer:0\t类型:String:40\tRATIO:Float:0\tWIDE:WideString:20\tPRICE:FMTBcd:18\tFLAG:Boolean:0\t"
            "SMALL:Smallint:0\n"
            "1\t中文 a<b>&\"'\\\t19.6850393700787\t中文 Зé\t-123456789012.3456\tTrue\t-32768\n"
            "2\t<NULL>\t<NULL>\t<NULL>\t<NULL>\t<NULL>\t<NULL>\n");
}

}  // namespace
