/*
 * Checks how a Connection behaves inside and outside explicit transactions, using two attachments
 * to one database. Changes go through db.connection(), while other counts the rows it can see, so
 * a test can tell committed work from pending work. The fixture starts each test with a table T
 * holding the single row (1, 10).
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/sql/query.h"
#include "platform/sql/sql_error.h"
#include "temp_database.h"

namespace lh::sql {
namespace {

using ::testing::HasSubstr;

class TransactionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    db.connection().execute_direct("CREATE TABLE T (ID INTEGER NOT NULL PRIMARY KEY, V INTEGER)");
    db.connection().execute_direct("INSERT INTO T VALUES (1, 10)");
    // Only settings are given here; no test opens this connection by hand, it attaches when a
    // statement first needs it.
    db.configure(other);
  }
  // Rows as another attachment sees them.
  std::int64_t visible_rows() {
    Query q(other);
    q.set_sql("SELECT COUNT(*) FROM T");
    q.open();
    return std::get<std::int64_t>(q.fields()[0].value());
  }
  testdb::TempDatabase db;
  Connection other{"conOther"};
};

TEST_F(TransactionTest, ImplicitStatementsCommitOnTheirOwn) {
  EXPECT_FALSE(db.connection().in_transaction());
  db.connection().execute_direct("INSERT INTO T VALUES (2, 20)");
  EXPECT_EQ(visible_rows(), 2);
}

TEST_F(TransactionTest, ExplicitTransactionCommitsOrRollsBackItsStatements) {
  Connection& c = db.connection();
  TransactionDesc desc{.transaction_id = 42};
  c.start_transaction(desc);
  EXPECT_TRUE(c.in_transaction());
  // A second start is refused while one is active; the first stays usable, as the next insert
  // shows.
  EXPECT_THROW(c.start_transaction(desc), SqlError);
  c.execute_direct("INSERT INTO T VALUES (2, 20)");
  {
    Query own(c);  // the transaction's own statements see its rows
    own.set_sql("SELECT COUNT(*) FROM T");
    own.open();
    EXPECT_EQ(own.fields()[0].value(), Value(std::int64_t{2}));
  }
  EXPECT_EQ(visible_rows(), 1);
  // Id 7 is not the active 42, so commit throws and leaves the transaction open for the rollback
  // below.
  EXPECT_THROW(c.commit(TransactionDesc{.transaction_id = 7}), SqlError);
  c.rollback(desc);
  EXPECT_FALSE(c.in_transaction());
  EXPECT_EQ(visible_rows(), 1);

  c.start_transaction(desc);
  c.execute_direct("INSERT INTO T VALUES (3, 30)");
  c.commit(TransactionDesc{});  // a zero descriptor ends the active one
  EXPECT_EQ(visible_rows(), 2);
  EXPECT_THROW(c.commit(desc), SqlError);
}

TEST_F(TransactionTest, EndingATransactionClosesItsResultSets) {
  Connection& c = db.connection();
  Query inside(c);
  c.start_transaction({});
  inside.set_sql("SELECT * FROM T");
  inside.open();
  ASSERT_FALSE(inside.eof());
  c.commit({});
  EXPECT_FALSE(inside.active());
  // Calling next() on the closed set reports no row instead of throwing.
  EXPECT_FALSE(inside.next());
  inside.open();  // and opens again in an implicit one
  EXPECT_FALSE(inside.eof());
}

TEST_F(TransactionTest, CloseRollsBackAnOpenTransaction) {
  Connection& c = db.connection();
  c.start_transaction({});
  c.execute_direct("INSERT INTO T VALUES (2, 20)");
  c.close();
  EXPECT_FALSE(c.in_transaction());
  EXPECT_EQ(visible_rows(), 1);
}

TEST_F(TransactionTest, NoWaitOnLocksFailsAtOnceOnALockedRow) {
  Connection& c = db.connection();
  c.start_transaction({});
  c.execute_direct("UPDATE T SET V = 11 WHERE ID = 1");
  // Set before other runs its first statement here, so that the update below fails instead of
  // waiting for the lock.
  other.params().set("WaitOnLocks", "False");
  try {
    other.execute_direct("UPDATE T SET V = 12 WHERE ID = 1");
    FAIL() << "a locked row was updated";
  } catch (const SqlError& e) {
    EXPECT_THAT(e.what(), HasSubstr("conflict"));
  }
  // Releases the row lock; reading 11 afterwards shows that 12 was not stored.
  c.commit({});
  Query q(other);
  q.set_sql("SELECT V FROM T");
  q.open();
  EXPECT_EQ(q.fields()[0].value(), Value(std::int64_t{11}));
}

}  // namespace
}  // namespace lh::sql
