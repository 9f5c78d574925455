/*
 * Exercises IniFile through its public calls on small in-memory texts and on a path that does not
 * exist.
 */
#include <gtest/gtest.h>

#include "platform/ini/ini_file.h"

namespace lh::ini {
namespace {

TEST(IniFile, NamesIgnoreCaseAndValuesKeepTheirBytes) {
  // The same name sits in two sections with values 1 and 2, so a key that ignored the section
  // would show up here.
  auto ini = IniFile::Parse(
      "; client settings\r\n[FDBVer]\r\nisYgz = 1\r\n[Paths]\r\nName=\xD0\xC5\xCF\xA2\xBC\xDB\r\nisygz=2\r\n");
  EXPECT_EQ(ini.Get("fdbver", "ISYGZ"), "1");
  EXPECT_EQ(ini.Get("paths", "name"), "\xD0\xC5\xCF\xA2\xBC\xDB");
  EXPECT_FALSE(ini.Get("FDBVer", "missing"));
  EXPECT_FALSE(ini.Get("missing", "isYgz"));
}

TEST(IniFile, IntegersMustBeWholeDecimalNumbers) {
  auto ini = IniFile::Parse("[S]\na=1\nb=true\nc=-12\nd=\ne=12x\nf=+3\n");
  EXPECT_EQ(ini.GetInteger("S", "a"), 1);
  EXPECT_EQ(ini.GetInteger("S", "c"), -12);
  EXPECT_EQ(ini.GetInteger("S", "f"), 3);
  // An empty value ("d") gives the same nullopt as an absent key.
  for (const char* key : {"b", "d", "e", "missing"}) EXPECT_FALSE(ini.GetInteger("S", key)) << key;
}

TEST(IniFile, MissingFileReadsEmpty) {
  auto ini = IniFile::Load("/nonexistent/KelCostClient.ini");
  EXPECT_FALSE(ini.Get("FDBVer", "isYgz"));
}

}  // namespace
}  // namespace lh::ini
