#pragma once
// MSysObjects, the system catalog (table definition always on page 2): one
// row per object; a local table has Type 1 and its definition page in the
// low 24 bits of Id.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/jet/data_page.h"
#include "platform/jet/page_file.h"
#include "platform/jet/table_def.h"

namespace lh::jet {

constexpr std::uint32_t kCatalogPage = 2;
constexpr std::uint32_t kTablesContainerId = 0x0F000001;
constexpr std::uint32_t kSystemFlag = 0x80000000;
constexpr std::uint32_t kAltSystemFlag = 0x00000002;

struct CatalogEntry {
  std::string name;
  std::uint32_t id = 0;
  std::uint32_t parent = 0;
  int type = 0;
  std::uint32_t flags = 0;
  Bytes owner;

  bool is_table() const { return (type & 0x7F) == 1; }
  bool is_system() const { return flags & (kSystemFlag | kAltSystemFlag); }
  std::uint32_t table_page() const { return id & 0x00FFFFFF; }
};

// Visits the live rows of a table in storage order (pages of its owned
// map; moved rows at their new place, as other readers return them).
void scan_rows(const PageReader& pages, const TableDef& table,
               const std::function<bool(RowLocation, ByteSpan)>& visit);

std::vector<CatalogEntry> read_catalog(const PageReader& pages);

}  // namespace lh::jet
