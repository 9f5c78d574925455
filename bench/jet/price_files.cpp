/*
 * Builds price tables through the Jet engine and remembers their paths, so that calls with the
 * same row count and index choice share one file. The files lie in a folder named after the
 * process id. Because a file is shared, rows changed by one benchmark stay changed for the next.
 */
#include "bench/jet/price_files.h"

#include <unistd.h>

#include <map>

#include "platform/jet/database.h"

namespace lh::bench {

namespace fs = std::filesystem;
using namespace lh::jet;

// The folder is created on the first call only; once removed, it is not made again.
fs::path work_dir() {
  static fs::path dir = [] {
    fs::path d = fs::temp_directory_path() / ("lh-jet-bench-" + std::to_string(::getpid()));
    fs::create_directories(d);
    return d;
  }();
  return dir;
}

std::string price_file(int rows, bool indexed) {
  static std::map<std::pair<int, bool>, std::string> made;
  auto it = made.find({rows, indexed});
  if (it != made.end()) return it->second;
  std::string path = (work_dir() / ("prices-" + std::to_string(rows) + (indexed ? "-indexed" : "") + ".mdb")).string();
  Database db = Database::create(path);
  db.set_sync(false);
  db.execute(std::string("Create Table 信息表 (   [FID] Integer,   [Code] Integer") + (indexed ? " PRIMARY KEY" : "") +
             ",   [Name] Varchar(50),   [Guige] Varchar(50),   [Unit] Varchar(50),   [DJValue] Money" +
             (indexed ? ", CONSTRAINT NameIndex UNIQUE (Name, Code) )" : " )"));
  // Names repeat every 97 rows, so rows 0 and 97 share one; Code keeps the (Name, Code) pair
  // unique.
  for (int i = 0; i < rows; ++i)
    db.insert(kTable, {{"FID", std::int64_t{0}},
                       {"Code", std::int64_t{i}},
                       {"Name", std::string("沥青混凝土 AC-") + std::to_string(i % 97)},
                       {"Guige", std::string("5-20mm")},
                       {"Unit", std::string(i % 2 ? "t" : "m3")},
                       {"DJValue", Currency{i * 125LL}}});
  // Remembered only after every row is in, so a build that throws leaves no entry.
  return made[{rows, indexed}] = path;
}

}  // namespace lh::bench
