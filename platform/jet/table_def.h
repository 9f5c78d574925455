#pragma once
// Table definitions (TDEF pages): header counts, column descriptors, the
// index descriptors and the usage-map pointers.

#include <cstdint>
#include <string>
#include <vector>

#include "platform/jet/data_page.h"
#include "platform/jet/page_file.h"
#include "platform/jet/value.h"

namespace lh::jet {

constexpr std::uint8_t kColumnFixed = 0x01;
constexpr std::uint8_t kColumnNullable = 0x02;
constexpr std::uint8_t kColumnAutoNumber = 0x04;
constexpr std::uint8_t kExtraCompressed = 0x01;

struct Column {
  std::string name;  // UTF-8
  ColumnType type = ColumnType::Long;
  std::uint16_t number = 0;     // bit in the null mask; counts deleted columns
  std::uint16_t var_index = 0;  // slot in the row's variable-offset table
  std::uint16_t fixed_offset = 0;
  std::uint16_t length = 0;  // bytes (Text: characters x 2)
  std::uint8_t flags = 0;
  std::uint8_t extra_flags = 0;
  std::uint8_t precision = 0;  // Numeric only
  std::uint8_t scale = 0;
  std::uint16_t sort_order = 0;  // Text and Memo
  std::uint8_t sort_version = 0;

  bool fixed() const { return flags & kColumnFixed; }
  bool compressed() const { return extra_flags & kExtraCompressed; }
  bool autonumber() const { return flags & kColumnAutoNumber; }
  // Text(n): the declared number of characters.
  std::size_t max_chars() const { return length / 2; }
};

struct LongValueMaps {
  std::uint16_t column_number = 0;
  RowLocation used, free;
};

// A physical index: the columns it sorts by, where its pages start and the
// usage map listing them. `descriptor_offset` and `count_offset` locate its
// descriptor and its key-count entry in the definition's bytes.
struct IndexColumn {
  std::uint16_t number = 0;  // column number
  bool ascending = true;
};

constexpr std::uint8_t kIndexUnique = 0x01;
constexpr std::uint8_t kIndexIgnoreNulls = 0x02;
constexpr std::uint8_t kIndexRequired = 0x08;

struct RealIndex {
  std::vector<IndexColumn> columns;
  RowLocation map;
  std::uint32_t first_page = 0;
  std::uint8_t flags = 0;
  std::size_t descriptor_offset = 0;
  std::size_t count_offset = 0;
  bool unique() const { return flags & kIndexUnique; }
  bool required() const { return flags & kIndexRequired; }
  bool ignores_nulls() const { return flags & kIndexIgnoreNulls; }
};

// A named index as Access shows it; several may share one real index.
struct LogicalIndex {
  std::string name;
  std::uint32_t real_index = 0;
  std::uint8_t kind = 0;  // 1 primary key, 2 foreign key
};

struct TableDef {
  std::uint32_t page = 0;              // first TDEF page = the table's id
  std::vector<std::uint32_t> pages;    // the TDEF chain
  std::uint32_t row_count = 0;
  std::uint32_t last_autonumber = 0;
  std::uint8_t table_type = 'N';       // 'N' user, 'S' system
  std::uint16_t max_columns = 0;
  std::uint16_t var_columns = 0;
  std::vector<Column> columns;         // in column-number order
  std::uint32_t index_count = 0;
  std::uint32_t real_index_count = 0;
  std::vector<RealIndex> real_indexes;
  std::vector<LogicalIndex> indexes;
  RowLocation owned_map, free_map;
  std::vector<LongValueMaps> long_value_maps;

  const Column* find_column(std::string_view name) const;  // letter case ignored
  const Column* column_by_number(std::uint16_t number) const;
};

TableDef read_table_def(const PageReader& pages, std::uint32_t first_page);

// What a new column needs; the rest is laid out by build_table_def.
struct ColumnSpec {
  std::string name;
  ColumnType type = ColumnType::Long;
  std::uint16_t text_chars = 0;  // Text and Binary: declared size
  std::uint8_t precision = 18, scale = 0;
  bool compressed = false;
  bool autonumber = false;
  bool fixed_length = false;     // Text and Binary: stored in the fixed area, padded (blanks, zeros)
  bool variable_length = false;  // GUID: among the variable columns, where Access keeps Replication IDs
};

// An index of a new table, by column names; its first page and usage map
// are reserved by the caller.
struct IndexSpec {
  std::string name;
  std::vector<std::string> columns;  // all ascending
  std::uint8_t flags = 0;
  std::uint8_t kind = 0;
  RowLocation map;
  std::uint32_t first_page = 0;
};

struct NewTableLayout {
  std::uint8_t table_type = 'N';
  std::uint16_t sort_order = 0x0409;
  std::vector<ColumnSpec> columns;
  RowLocation owned_map, free_map;
  std::vector<std::pair<RowLocation, RowLocation>> long_value_maps;  // per Memo/OLE column, in column order
  // Each index is its own real index, in this order; their logical
  // descriptors are written in `logical_order` (indexes into `indexes`).
  std::vector<IndexSpec> indexes;
  std::vector<std::size_t> logical_order;
};

// The definition page of a new table; throws JetError if it would not fit
// on one page.
Page build_table_def(const NewTableLayout& layout);
// The column layout build_table_def gives (numbers, offsets).
std::vector<Column> lay_out_columns(const NewTableLayout& layout);

// Bytes a fixed column of this type takes in the table definition (Boolean
// counts 1 there although its value lives in the row's null mask).
std::uint16_t fixed_size(ColumnType t);

}  // namespace lh::jet
