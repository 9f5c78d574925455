/*
 * Checks how ConnectionParams finds and replaces its "Name=value" lines and how flag() reads a
 * value as true or false.
 */
#include "platform/sql/connection_params.h"

#include <gtest/gtest.h>

namespace lh::sql {
namespace {

TEST(ConnectionParamsTest, LinesByNameWithoutCase) {
  ConnectionParams p({"DriverName=Interbase", "Database=", "Interbase TransIsolation=ReadCommited",
                      "Password=a=b"});
  p.set("database", "/x/y.fdb");
  EXPECT_EQ(p.value("DATABASE"), "/x/y.fdb");
  EXPECT_EQ(p.value("interbase transisolation"), "ReadCommited");
  EXPECT_EQ(p.value("Password"), "a=b");  // only the first "=" splits
  // Setting "database" filled the existing empty line; a fifth line would mean the name was
  // matched with case.
  EXPECT_EQ(p.lines().size(), 4u);
  EXPECT_FALSE(p.get("RoleName"));
  EXPECT_THROW(ConnectionParams({"no equals sign"}), std::invalid_argument);
}

TEST(ConnectionParamsTest, Flags) {
  ConnectionParams p({"A=True", "B=false", "C=", "D=maybe"});
  EXPECT_TRUE(p.flag("A", false));
  EXPECT_FALSE(p.flag("B", true));
  // An empty value yields the default, here true.
  EXPECT_TRUE(p.flag("C", true));
  EXPECT_FALSE(p.flag("missing", false));
  EXPECT_THROW(p.flag("D", true), std::invalid_argument);
}

}  // namespace
}  // namespace lh::sql
