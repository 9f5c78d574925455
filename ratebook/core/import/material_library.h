#pragma once
// The ministry material list "基价表" of the system library: Code, Name,
// Unit and iType (1 labour, 3 material, 4 machinery) of each record, in
// reading order. Read by the material picker and by the import's save.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace lh::ratebook {

inline constexpr std::string_view kMaterialTable = "基价表";

struct Material {
  std::optional<std::int32_t> code;  // NULL stays NULL
  std::string name, unit;            // NULL is empty
  std::optional<std::int32_t> type;
};

// Throws ImportError when the file is missing or not readable, or has no
// "基价表" with those columns.
std::vector<Material> read_material_library(const std::filesystem::path& system_library);

// The first material of each code.
class MaterialIndex {
public:
  explicit MaterialIndex(const std::vector<Material>& materials);
  const Material* find(std::int32_t code) const;

private:
  std::unordered_map<std::int32_t, Material> by_code_;
};

}  // namespace lh::ratebook
