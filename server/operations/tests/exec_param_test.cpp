// Reading Param: the platform's conversions, 16-bit values, absolute
// indices, and errors that name the tag and the element.
#include <gtest/gtest.h>

#include <functional>

#include "server/operations/exec_param.h"

namespace lh::server::operations {
namespace {

using com::Variant;

// SafeArrayPutElement takes absolute indices, so i starts at the low bound and not at 0. It stores
// copies, so the items may go away afterwards.
Variant ArrayFrom(std::int32_t low, std::initializer_list<Variant> items) {
  com::SAFEARRAYBOUND bound{static_cast<std::uint32_t>(items.size()), low};
  com::SAFEARRAY* psa = com::SafeArrayCreate(com::VT_VARIANT, 1, &bound);
  std::int32_t i = low;
  for (const auto& item : items) {
    com::SafeArrayPutElement(psa, &i, &item);
    ++i;
  }
  return Variant::Array(psa);
}

// A read that does not throw yields "no error", so a missing failure shows up as a plain text
// mismatch.
std::string ErrorOf(const std::function<void()>& read) {
  try {
    read();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "no error";
}

// The doubles show halves going to the even neighbour: 2.5 gives 2 and 3.5 gives 4. True converts
// to -1, and -65537 has all of its low 16 bits set, so its small value is -1 too.
TEST(ExecParam, ConvertsScalarsByThePlatformsRules) {
  struct Case {
    Variant param;
    std::int32_t integer;
    std::int16_t small;
  } cases[] = {
      {Variant::Int(65539), 65539, 3},    {Variant::Int(65535), 65535, -1}, {Variant::Text(u"17"), 17, 17},
      {Variant::Double(2.5), 2, 2},        {Variant::Double(3.5), 4, 4},     {Variant::Bool(true), -1, -1},
      {Variant::Int(-65537), -65537, -1},
  };
  for (const auto& c : cases) {
    ExecParam p(114, c.param);
    EXPECT_EQ(p.integer(), c.integer);
    EXPECT_EQ(p.small_integer(), c.small);
  }
  EXPECT_EQ(ExecParam(116, Variant::Text(u"\u4E2D")).text(), "\xD6\xD0");
  EXPECT_EQ(ExecParam(116, Variant::Int(12)).text(), "12");
  EXPECT_TRUE(ExecParam(112, Variant::Text(u"True")).boolean());
  // False is numeric as well, because the type decides and not the value.
  EXPECT_TRUE(ExecParam(113, Variant::Bool(false)).is_numeric());
  EXPECT_TRUE(ExecParam(113, Variant::Double(3)).is_numeric());
  EXPECT_FALSE(ExecParam(113, Variant::Text(u"3")).is_numeric());
  EXPECT_FALSE(ExecParam(113, Variant()).is_numeric());
}

TEST(ExecParam, ReadsElementsByAbsoluteIndex) {
  Variant from_one = ArrayFrom(1, {Variant::Text(u"a"), Variant::Int(7)});
  ExecParam p(108, from_one);
  EXPECT_EQ(p.text(1), "a");
  EXPECT_EQ(p.integer(2), 7);
  // Index 0 lies below the low bound 1, so it is reported as missing and not read as the first
  // element.
  EXPECT_EQ(ErrorOf([&] { p.integer(0); }), "Exec 标记 108：参数 Param[0] 缺失");
  // A Param by reference reads as its value.
  Variant inner = ArrayFrom(0, {Variant::Int(5)});
  Variant ref;
  ref.vt = com::VT_BYREF | com::VT_VARIANT;
  // ref only borrows inner, which therefore has to stay alive while ref is read.
  ref.pvarVal = &inner;
  EXPECT_EQ(ExecParam(100, ref).integer(0), 5);
  ref.vt = com::VT_EMPTY;  // not owned
}

// The cases stop at different checks. "x" fails the digit test, while the eleven nines pass it and
// fail the 32-bit conversion. Reading Int(1) by index fails before any element is looked for, so
// the message says Param and not Param[0]. The last text has its unencodable character after one
// letter, hence position 1.
TEST(ExecParam, FailuresNameTagAndElement) {
  Variant array = ArrayFrom(0, {Variant::Text(u"x"), Variant::Null()});
  struct Case {
    std::function<void()> read;
    std::string message;
  } cases[] = {
      {[&] { ExecParam(105, array).integer(0); },
       "Exec 标记 105：参数 Param[0]（文本 \"x\"）不能转换为整数"},
      {[&] { ExecParam(105, array).text(1); }, "Exec 标记 105：参数 Param[1]（NULL）不能转换为文本"},
      {[&] { ExecParam(125, array).integer(); }, "Exec 标记 125：参数 Param（数组）不能转换为整数"},
      {[&] { ExecParam(100, Variant::Int(1)).integer(0); }, "Exec 标记 100：参数 Param（类型为 3 的值）不是数组"},
      {[&] { ExecParam(119, Variant::Text(u"yes")).boolean(); },
       "Exec 标记 119：参数 Param（文本 \"yes\"）不能转换为布尔值"},
      {[&] { ExecParam(122, Variant::Text(u"99999999999")).integer(); },
       "Exec 标记 122：参数 Param（文本 \"99999999999\"）不能转换为整数"},
      {[&] { ExecParam(116, Variant::Text(u"a\U0001F600")).text(); },
       "Exec 标记 116：参数 Param 含有代码页 936 无法表示的字符（位置 1）"},
  };
  // Whole messages are compared, so a change of wording in describe or fail has to be repeated in
  // the table.
  for (const auto& c : cases) EXPECT_EQ(ErrorOf(c.read), c.message);
}

}  // namespace
}  // namespace lh::server::operations
