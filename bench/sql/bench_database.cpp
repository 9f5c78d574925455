/*
 * Builds a temporary Firebird database for the benchmarks and removes it afterwards. The
 * constructor makes a unique folder and creates the database file in it, after which a table is
 * made with create_table and then loaded with fill. Both work through the one connection that the
 * object owns and hands out, and the destructor closes it before deleting the folder.
 */
#include "bench_database.h"

#include <stdlib.h>

#include "platform/sql/query.h"

namespace lh::bench {

BenchDatabase::BenchDatabase() : connection_("conBench") {
  std::string pattern = (std::filesystem::temp_directory_path() / "lh-sql-bench-XXXXXX").string();
  // mkdtemp writes the generated name over the X characters in pattern, which is why folder_ is
  // taken from it afterwards.
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  folder_ = pattern;
  for (const char* line : {"SQLDialect=3", "Interbase TransIsolation=ReadCommited", "WaitOnLocks=True",
                           "User_Name=SYSDBA", "Password=masterkey"})
    connection_.params().add_line(line);
  connection_.params().set("Database", path());
  connection_.create_database();
}

BenchDatabase::~BenchDatabase() {
  connection_.close();
  // The error code overload keeps a failed removal from throwing out of the destructor.
  std::error_code ec;
  std::filesystem::remove_all(folder_, ec);
}

void BenchDatabase::create_table(const std::string& name) {
  connection_.execute_direct("CREATE TABLE " + name +
                            " (CODE VARCHAR(20) NOT NULL, NAME VARCHAR(200), UNIT VARCHAR(20), NAMEJP VARCHAR(100),"
                            " DEXMID INTEGER, DEZMID INTEGER, DE999 DOUBLE PRECISION, BASEPRICE NUMERIC(15,2),"
                            " SYSID INTEGER NOT NULL, PRIMARY KEY (SYSID, CODE))");
}

void BenchDatabase::fill(const std::string& name, int rows) {
  connection_.start_transaction({});
  sql::Query q(connection_);
  q.set_sql("INSERT INTO " + name + " (" + kColumns + ") VALUES (:CODE, :NAME, :UNIT, :NAMEJP, :DEXMID, :DEZMID, :DE999, :BASEPRICE, 1)");
  const std::string gbk_name = "\xC8\xCB\xB9\xA4\xCD\xDA\xD4\xCB\xC6\xD5\xCD\xA8\xCD\xC1";  // 人工挖运普通土
  for (int i = 0; i < rows; ++i) {
    // SYSID is 1 throughout, so the row number keeps the primary key unique; filling the same
    // table twice would collide.
    q.param("CODE").set(sql::FieldType::ftString, "1-" + std::to_string(i));
    q.param("NAME").set(sql::FieldType::ftString, gbk_name + std::to_string(i));
    q.param("UNIT").set(sql::FieldType::ftString, std::string("1000m3"));
    q.param("NAMEJP").set(sql::FieldType::ftString, std::string("RGWYPTT"));
    q.param("DEXMID").set(sql::FieldType::ftInteger, std::int64_t{i / 10});
    q.param("DEZMID").set(sql::FieldType::ftInteger, std::int64_t{i});
    q.param("DE999").set(sql::FieldType::ftFloat, 1.0 + i % 7 * 0.01);
    q.param("BASEPRICE").set(sql::FieldType::ftFMTBcd, sql::Decimal{123456 + i, 2});
    q.execute();
  }
  connection_.commit({});
}

}  // namespace lh::bench
