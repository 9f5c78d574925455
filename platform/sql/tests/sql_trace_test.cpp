/*
 * Tests the SQL trace: the JSON line built for one statement, the file that running statements
 * append to, and how the trace is switched by the LEDGERHUB_TRACE_SQL variable. The variable
 * belongs to the whole process, so the tests that set it also remove it again before they end.
 */
#include "platform/sql/sql_trace.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <optional>

#include "platform/sql/query.h"
#include "temp_database.h"

namespace lh::sql {
namespace {

// Covers a parameter of each JSON form: numbers without quotes, a null for a value that was not
// set, and dates as strings. Decimal{-5, 2} must come out as -0.05, with its leading zeros. The
// statement text is converted to UTF-8 just as the parameter values are.
TEST(SqlTraceTest, LineFormat) {
  ParamList params;
  params.create("SYSID", FieldType::ftInteger).set_value(std::int64_t{2});
  params.create("NAME", FieldType::ftString).set_value(std::string("\xD6\xD0\"\\\n"));  // 中 and escapes
  params.create("N", FieldType::ftString);
  params.create("B", FieldType::ftBoolean).set_value(true);
  params.create("P", FieldType::ftFMTBcd).set_value(Decimal{-5, 2});
  params.create("F", FieldType::ftFloat).set_value(1.25);
  params.create("D", FieldType::ftDate).set_value(Date{2024, 1, 31});
  params.create("X", FieldType::ftString).set_value(std::string("a\xFF"));  // not GBK
  EXPECT_EQ(SqlTrace::format_line("conSys", "SELECT 1 WHERE \xCE\xC4=:NAME", params),
            "{\"conn\":\"conSys\",\"sql\":\"SELECT 1 WHERE \xE6\x96\x87=:NAME\",\"params\":{\"SYSID\":2,"
            "\"NAME\":\"\xE4\xB8\xAD\\\"\\\\\\n\",\"N\":null,\"B\":true,\"P\":-0.05,\"F\":1.25,"
            "\"D\":\"2024-01-31\",\"X\":\"a\xEF\xBF\xBD\"}}");
}

TEST(SqlTraceTest, EveryStatementRunIsAppendedWithoutThePassword) {
  testdb::TempDatabase db;
  std::string file = (db.folder() / "trace.jsonl").string();
  setenv("LEDGERHUB_TRACE_SQL", file.c_str(), 1);
  Connection c("conSys");
  db.configure(c);
  // A password that occurs nowhere else, so that searching the trace for it is conclusive.
  c.params().set("Password", "s3cret-pw");
  Query q(c);
  q.set_sql("SELECT * FROM RDB$DATABASE WHERE 1 = :ONE");
  q.param("ONE").set(FieldType::ftInteger, std::int64_t{1});
  q.open();
  q.close();
  // A second run without a new text must be traced as well, which is why the same line is expected
  // twice.
  q.open();
  unsetenv("LEDGERHUB_TRACE_SQL");
  q.close();
  q.open();  // tracing is off again

  std::ifstream in(file);
  std::string all((std::istreambuf_iterator<char>(in)), {});
  const std::string line = "{\"conn\":\"conSys\",\"sql\":\"SELECT * FROM RDB$DATABASE WHERE 1 = :ONE\",\"params\":{\"ONE\":1}}\n";
  // Exact equality also shows that the third run, made after the variable was removed, and the
  // connecting itself wrote nothing.
  EXPECT_EQ(all, line + line);
  EXPECT_EQ(all.find("s3cret"), std::string::npos);
}

// The trace follows every kind of change to the environment between two
// statements, including those that keep the number of entries.
TEST(SqlTraceTest, FollowsTheEnvironmentBetweenStatements) {
  // putenv puts this array itself into the environment instead of a copy, so it must outlive the
  // step that uses it; hence static.
  static char put_entry[] = "LEDGERHUB_TRACE_SQL=/tmp/put.jsonl";
  struct Step {
    const char* what;
    std::function<void()> change;
    const char* expected;  // null: tracing is off
  };
  // The order matters, as each step starts from the environment the one before it left.
  const Step steps[] = {
      {"unset", [] { unsetenv("LEDGERHUB_TRACE_SQL"); }, nullptr},
      {"set", [] { setenv("LEDGERHUB_TRACE_SQL", "/tmp/a.jsonl", 1); }, "/tmp/a.jsonl"},
      {"replaced", [] { setenv("LEDGERHUB_TRACE_SQL", "/tmp/b.jsonl", 1); }, "/tmp/b.jsonl"},
      {"another added", [] { setenv("LH_TRACE_TEST_OTHER", "1", 1); }, "/tmp/b.jsonl"},
      {"another removed", [] { unsetenv("LH_TRACE_TEST_OTHER"); }, "/tmp/b.jsonl"},
      {"removed", [] { unsetenv("LEDGERHUB_TRACE_SQL"); }, nullptr},
      {"added as another goes",
       [] {
         setenv("LH_TRACE_TEST_OTHER", "1", 1);
         // Asking here makes the trace see the environment with the other variable in it. The next
         // two calls remove one entry and add one, so the count is the same as at this point.
         SqlTrace::active();
         unsetenv("LH_TRACE_TEST_OTHER");
         setenv("LEDGERHUB_TRACE_SQL", "/tmp/c.jsonl", 1);
       },
       "/tmp/c.jsonl"},
      {"put", [] { putenv(put_entry); }, "/tmp/put.jsonl"},
      {"empty", [] { setenv("LEDGERHUB_TRACE_SQL", "", 1); }, nullptr},
      {"set again", [] { setenv("LEDGERHUB_TRACE_SQL", "/tmp/a.jsonl", 1); }, "/tmp/a.jsonl"},
  };
  for (const Step& step : steps) {
    step.change();
    // Asked twice with no change between, so an answer remembered from the first call has to agree
    // with it.
    std::optional<SqlTrace> first = SqlTrace::active(), second = SqlTrace::active();
    for (const auto& t : {first, second}) {
      ASSERT_EQ(t.has_value(), step.expected != nullptr) << step.what;
      if (t) {
        EXPECT_EQ(t->path(), step.expected) << step.what;
      }
    }
  }
  unsetenv("LEDGERHUB_TRACE_SQL");
  EXPECT_FALSE(SqlTrace::active());
}

}  // namespace
}  // namespace lh::sql
