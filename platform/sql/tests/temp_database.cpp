/*
 * Gives a test a throwaway database: the constructor makes a unique folder, fills in the
 * connection settings and creates the database, and the destructor removes it all. The folder must
 * exist first, because path() is built from it.
 */
#include "temp_database.h"

#include <unistd.h>

#include <cstdlib>

namespace lh::sql::testdb {

TempDatabase::TempDatabase() : connection_("conTest") {
  std::string pattern = (std::filesystem::temp_directory_path() / "lh-sql-XXXXXX").string();
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  folder_ = pattern;
  configure(connection_);
  connection_.create_database();
}

TempDatabase::~TempDatabase() {
  // Detach first, then delete; the error_code overload keeps a failed removal from throwing out of
  // the destructor.
  connection_.close();
  std::error_code ec;
  std::filesystem::remove_all(folder_, ec);
}

void TempDatabase::configure(Connection& c) const {
  for (const char* line : {"DriverName=Interbase", "RoleName=RoleName", "ServerCharSet=", "SQLDialect=3",
                           "BlobSize=-1", "CommitRetain=False", "WaitOnLocks=True",
                           "Interbase TransIsolation=ReadCommited", "Trim Char=False", "User_Name=SYSDBA",
                           "Password=masterkey"})
    c.params().add_line(line);
  c.params().set("Database", path());
}

}  // namespace lh::sql::testdb
