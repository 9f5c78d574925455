/*
 * Loads the material table of the system library into plain structs and indexes them by code. The
 * database is open only during the read, so the results do not depend on it, and engine errors
 * leave as ImportError with the file's name.
 */
#include "ratebook/core/import/material_library.h"

#include <array>

#include "platform/jet/database.h"
#include "platform/jet/jet_error.h"
#include "platform/jet/text_codec.h"
#include "ratebook/core/import/import_error.h"
#include "ratebook/core/import/jet_text.h"

namespace lh::ratebook {

namespace {

// A value of any type other than integer counts as NULL.
std::optional<std::int32_t> int_or_null(const jet::Value& v) {
  if (auto* i = std::get_if<std::int64_t>(&v)) return static_cast<std::int32_t>(*i);
  return std::nullopt;
}

}  // namespace

std::vector<Material> read_material_library(const std::filesystem::path& system_library) {
  const std::string file = system_library.string();
  std::error_code ec;
  if (!std::filesystem::is_regular_file(system_library, ec)) throw ImportError("找不到系统库" + in_quotes(file) + "。");
  try {
    const jet::Database db = jet::Database::open(file, jet::Database::Access::ReadOnly);
    const jet::TableDef t = db.table(kMaterialTable);
    // at[k] is the position of names[k] in the table. Matching by name frees the read from the
    // column order of the file.
    std::array<std::size_t, 4> at{};
    const std::array<std::string_view, 4> names = {"Code", "Name", "Unit", "iType"};
    for (std::size_t k = 0; k < names.size(); ++k) {
      std::size_t i = 0;
      while (i < t.columns.size() && !jet::names_equal(t.columns[i].name, names[k])) ++i;
      if (i == t.columns.size())
        throw ImportError("系统库" + in_quotes(file) + "的表“基价表”中没有列" + in_quotes(std::string(names[k])) + "。");
      at[k] = i;
    }
    std::vector<Material> out;
    db.scan(kMaterialTable, [&](const jet::Record& r) {
      out.push_back({int_or_null(r.values[at[0]]), cell_text(r.values[at[1]]), cell_text(r.values[at[2]]),
                     int_or_null(r.values[at[3]])});
      // True asks the scan for the next record.
      return true;
    });
    return out;
  } catch (const jet::JetError& e) {
    throw ImportError("无法读取系统库" + in_quotes(file) + "：" + e.what());
  }
}

MaterialIndex::MaterialIndex(const std::vector<Material>& materials) {
  // Materials without a code are left out. try_emplace keeps the entry already there, so the first
  // of several with the same code wins.
  for (const Material& m : materials)
    if (m.code) by_code_.try_emplace(*m.code, m);
}

// The pointer refers into the index and is valid only as long as the index lives.
const Material* MaterialIndex::find(std::int32_t code) const {
  auto it = by_code_.find(code);
  return it == by_code_.end() ? nullptr : &it->second;
}

}  // namespace lh::ratebook
