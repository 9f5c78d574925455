// A second process for the lock-folder tests: attaches to a database file
// with the environment it was started with, then
//   lock_probe FILE insert N   adds row N to T and commits
//   lock_probe FILE count      counts the rows of T
// and prints the lock folder it used and the answer, or the error.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "platform/sql/connection.h"
#include "platform/sql/engine_setup.h"
#include "platform/sql/query.h"

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  try {
    lh::sql::Connection c("conProbe");
    for (const char* line : {"DriverName=Interbase", "SQLDialect=3", "User_Name=SYSDBA", "Password=masterkey",
                             "Interbase TransIsolation=ReadCommited", "WaitOnLocks=True"})
      c.params().add_line(line);
    c.params().set("Database", argv[1]);
    c.open();
    lh::sql::Query q(c);
    std::string answer;
    if (std::string(argv[2]) == "insert" && argc > 3) {
      q.set_sql("INSERT INTO T VALUES (:N)");
      q.param("N").set(lh::sql::FieldType::ftInteger, std::int64_t{std::atoi(argv[3])});
      q.execute();
      answer = "inserted";
    } else {
      q.set_sql("SELECT COUNT(*) FROM T");
      q.open();
      answer = std::to_string(std::get<std::int64_t>(q.fields()[0].value()));
    }
    std::printf("%s\n%s\n", lh::sql::engine_lock_folder().c_str(), answer.c_str());
    return 0;
  } catch (const std::exception& e) {
    std::printf("error: %s\n", e.what());
    return 1;
  }
}
