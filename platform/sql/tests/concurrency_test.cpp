/*
 * Lets several threads insert into and count from one database file, each through its own
 * Connection and Query. The main thread creates the table before any of them starts and compares
 * the counts after all have joined.
 */
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "platform/sql/query.h"
#include "temp_database.h"

namespace lh::sql {
namespace {

// Connections share nothing: eight threads, each with its own attachment to
// one file, write and read at once.
TEST(ConcurrencyTest, ConnectionsOnSeveralThreadsDoNotInterfere) {
  testdb::TempDatabase db;
  db.connection().execute_direct("CREATE TABLE T (THREADNO INTEGER NOT NULL, N INTEGER NOT NULL, TXT VARCHAR(20))");
  constexpr int kThreads = 8, kRows = 40;
  // Each thread writes only its own element, so no lock is needed; -1 can't be mistaken for a
  // count.
  std::vector<std::int64_t> seen(kThreads, -1);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      Connection c("con" + std::to_string(t));
      db.configure(c);
      Query q(c);
      q.set_sql("INSERT INTO T VALUES (:T, :N, :TXT)");
      for (int n = 0; n < kRows; ++n) {
        q.param("T").set(FieldType::ftInteger, std::int64_t{t});
        q.param("N").set(FieldType::ftInteger, std::int64_t{n});
        q.param("TXT").set(FieldType::ftString, "row " + std::to_string(t));
        q.execute();
      }
      // T and TXT keep their values from the last insert, since the new text names them again.
      q.set_sql("SELECT COUNT(*) FROM T WHERE THREADNO = :T AND TXT = :TXT");
      q.open();
      seen[t] = std::get<std::int64_t>(q.fields()[0].value());
    });
  }
  for (auto& th : threads) th.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(seen[t], kRows) << "thread " << t;
}

}  // namespace
}  // namespace lh::sql
