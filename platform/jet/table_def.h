#pragma once
// Table definitions (TDEF pages): header counts, column descriptors, the
// index blocks (skipped, only counted) and the usage-map pointers.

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
  RowLocation owned_map, free_map;
  std::vector<LongValueMaps> long_value_maps;

  const Column* find_column(std::string_view name) const;  // letter case ignored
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
};

struct NewTableLayout {
  std::uint8_t table_type = 'N';
  std::uint16_t sort_order = 0x0409;
  std::vector<ColumnSpec> columns;
  RowLocation owned_map, free_map;
  std::vector<std::pair<RowLocation, RowLocation>> long_value_maps;  // per Memo/OLE column, in column order
};

// The definition page of a new index-less table; throws JetError if it
// would not fit on one page.
Page build_table_def(const NewTableLayout& layout);
// The column layout build_table_def gives (numbers, offsets).
std::vector<Column> lay_out_columns(const NewTableLayout& layout);

// Bytes a fixed column of this type takes in the table definition (Boolean
// counts 1 there although its value lives in the row's null mask).
std::uint16_t fixed_size(ColumnType t);

}  // namespace lh::jet
