#pragma once
// The import buffer cdsQtXxj: an in-memory table of the imported price
// records, shown in the grid for review and saved as a new price file. A
// fill that began and did not finish leaves the buffer incomplete, and an
// incomplete buffer is never saved.

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/packet/client_data_set.h"
#include "platform/packet/data_packet.h"
#include "ratebook/core/import/code_mapping.h"
#include "ratebook/core/price_layout.h"
#include "ratebook/core/record_set.h"

namespace lh::ratebook {

namespace buffer_field {
inline constexpr std::string_view code = "编号";      // 32-bit integer: the other vendor's code
inline constexpr std::string_view name = "名称";      // text, 200
inline constexpr std::string_view guige = "规格";      // text, 50
inline constexpr std::string_view unit = "单位";      // text, 80
inline constexpr std::string_view price = "单价";     // double
inline constexpr std::string_view kel_code = "Kel代号";  // text, 20: the maker's code, empty when none
}  // namespace buffer_field

class ImportBuffer {
public:
  // Open, empty and complete, as at program start.
  ImportBuffer();

  packet::ClientDataSet& cdsQtXxj() { return cds_; }
  const packet::ClientDataSet& cdsQtXxj() const { return cds_; }
  bool is_open() const { return cds_.active(); }
  // Closed by every connection to a price file.
  void close();
  // False from begin_fill until finish_fill.
  bool complete() const { return complete_; }

  // Empties the buffer (opening it when closed) and starts a fill.
  void begin_fill();
  // Appends one record when `sBh` is a whole 32-bit integer; "Kel代号" is
  // the mapped text when that is an integer too.
  void AppendQtXXj(const CodeMapping& mapping, std::string_view sBh, std::string_view sName, std::string_view sGuide,
                   std::string_view sUnit, double rDj);
  // Makes the appended records the buffer's content, first record current.
  void finish_fill();

  // Orders the rows by one field (descending too); none: the data set's own
  // order. The save writes the records in this order.
  void sort(std::string_view field, SortOrder order);
  SortOrder sort_order() const { return sort_order_; }
  // Sorts again after records were posted or appended.
  void refresh_order();
  std::size_t row_count() const { return order_.size(); }
  // The record number (of the data set's view) shown in row `row` (0-based).
  std::size_t recno_of(std::size_t row) const { return order_.at(row); }
  std::size_t row_of(std::size_t recno) const;

  // The grid's columns: titles are the field names; width 0 is the default.
  static std::span<const GridColumn> grid_columns();
  // The check before a post of a record the user edited: a message (title
  // "警告") when the post must be abandoned.
  static std::optional<std::string> cdsQtXxjBeforePost(const packet::ClientDataSet& cds);

private:
  static packet::DataPacket empty_packet();
  packet::ClientDataSet cds_;
  packet::DataPacket pending_;
  bool complete_ = true;
  std::string sort_field_;
  SortOrder sort_order_ = SortOrder::none;
  std::vector<std::size_t> order_;   // row -> record number
  std::vector<std::size_t> row_of_;  // record number -> row
};

}  // namespace lh::ratebook
