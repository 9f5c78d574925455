// Writes into every writable user table of a (mutated) Jet file: an
// update of the first row's numbers, texts (their index keys with them),
// binary values and Replication IDs, an insert and a delete. Damage must surface as JetError: no crash, no
// hang, no read or write outside the file.

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/jet/database.h"
#include "platform/jet/fuzz/scratch_file.h"
#include "platform/jet/jet_error.h"

namespace {

using namespace lh::jet;

void write_into(Database& db, const std::string& table) {
  if (db.write_refusal(table)) return;
  std::optional<Record> first;
  db.scan(table, [&](const Record& r) {
    first = r;
    return false;
  });
  if (first) {
    TableDef t = db.table(table);
    NamedValues changes;
    for (std::size_t i = 0; i < t.columns.size() && i < first->values.size(); ++i) {
      const Value& v = first->values[i];
      if (auto* n = std::get_if<std::int64_t>(&v)) changes.emplace_back(t.columns[i].name, *n + 1);
      // Text with letters and signs beyond Latin-1 (their keys too).
      else if (std::holds_alternative<std::string>(v)) changes.emplace_back(t.columns[i].name, std::string("z€Ё（ア"));
      // Binary values and Replication IDs written again, fixed or variable.
      else if (std::holds_alternative<Bytes>(v) || std::holds_alternative<Guid>(v)) changes.emplace_back(t.columns[i].name, v);
    }
    RowLocation at = db.update(table, first->location, changes);
    db.remove(table, at);
  }
  db.insert(table, {});
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  lh::jet::ScratchFile file(data, size);
  if (!file.ok()) return 0;
  try {
    Database db = Database::open(file.path());
    db.set_sync(false);
    for (const auto& name : db.table_names()) {
      try {
        write_into(db, name);
      } catch (const JetError&) {
      }
    }
  } catch (const JetError&) {
  }
  return 0;
}
