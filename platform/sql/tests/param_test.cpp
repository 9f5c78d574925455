#include "platform/sql/param.h"

#include <gtest/gtest.h>

#include "platform/sql/sql_error.h"

namespace lh::sql {
namespace {

TEST(ParamListTest, RebuildKeepsTypeAndValueOfNamesThatStay) {
  ParamList params;
  params.create("SYSID", FieldType::ftInteger).set_value(std::int64_t{2});
  params.create("CODE", FieldType::ftString).set_value(std::string("A1"));

  // Names match without regard to case; a name used twice is one parameter.
  params.rebuild({"sysid", "NAME", "SYSID"});
  ASSERT_EQ(params.size(), 2u);
  EXPECT_EQ(params[0].name(), "SYSID");
  EXPECT_EQ(params[0].data_type(), FieldType::ftInteger);
  EXPECT_EQ(std::get<std::int64_t>(params[0].value()), 2);
  EXPECT_EQ(params[1].name(), "NAME");
  EXPECT_TRUE(params[1].is_null());
  EXPECT_EQ(params.find("code"), nullptr);
  EXPECT_THROW(params.by_name("CODE"), SqlError);
}

TEST(ParamListTest, ValueWithoutTypeGivesTheType) {
  Param p("X");
  p.set_value(std::string("abc"));
  EXPECT_EQ(p.data_type(), FieldType::ftString);
  p.set_value(std::int64_t{5});  // the type stays once known
  EXPECT_EQ(p.data_type(), FieldType::ftString);
}

}  // namespace
}  // namespace lh::sql
