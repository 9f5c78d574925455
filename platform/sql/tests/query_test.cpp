#include <gtest/gtest.h>

#include "platform/sql/query.h"
#include "temp_database.h"

namespace lh::sql {
namespace {

TEST(QueryTest, Smoke) {
  testing::TempDatabase db;
  Query q(db.connection());
  q.setSql("CREATE TABLE T (A INTEGER NOT NULL, B VARCHAR(10))");
  q.execute();
  q.setSql("INSERT INTO T VALUES (:A, :B)");
  q.param("a").set(FieldType::ftInteger, std::int64_t{1});
  q.param("B").set(FieldType::ftString, std::string("x"));
  EXPECT_EQ(q.execute(), 1);
  q.setSql("SELECT * FROM T");
  q.open();
  ASSERT_FALSE(q.eof());
  EXPECT_EQ(std::get<std::int64_t>(q.fieldByName("A").value()), 1);
  EXPECT_EQ(std::get<std::string>(q.fieldByName("B").value()), "x");
}

}  // namespace
}  // namespace lh::sql
