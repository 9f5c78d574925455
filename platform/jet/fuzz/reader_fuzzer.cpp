// Reads every table of a (mutated) Jet file and runs the structural check.
// Damage must surface as JetError: no crash, no hang, no read outside the
// file.

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/jet/checker.h"
#include "platform/jet/database.h"
#include "platform/jet/fuzz/memory_file.h"
#include "platform/jet/jet_error.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  lh::jet::MemoryFile file(data, size);
  if (!file.ok()) return 0;
  try {
    using lh::jet::Database;
    Database db = Database::open(file.path(), Database::Access::ReadOnly);
    for (const auto& name : db.table_names(true)) {
      try {
        db.columns(name);
        db.scan(name, [](const lh::jet::Record&) { return true; });
      } catch (const lh::jet::JetError&) {
      }
    }
    lh::jet::check_database(db);
  } catch (const lh::jet::JetError&) {
  }
  return 0;
}
