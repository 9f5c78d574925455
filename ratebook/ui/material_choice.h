#pragma once
// What the material picker holds, without its widgets: the library copy,
// the shown list with a tick per material (filtered by class, ordered by
// "编号" or by a sort marker) and the chosen materials in the order they
// were chosen, at most one per code.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <QString>

#include "platform/packet/client_data_set.h"
#include "ratebook/core/import/material_library.h"
#include "ratebook/core/record_set.h"

namespace lh::ratebook::ui {

// The filter entries of the picker.
enum class MaterialClass { all, labour, material, machinery };

class MaterialChoice {
public:
  // The list's columns that the grid shows, in order.
  static constexpr std::string_view kShownFields[] = {"选中", "代号", "名称", "单位"};

  explicit MaterialChoice(std::vector<Material> library);

  // The shown list (ClientDataSet2) and the chosen materials (ClientDataSet3).
  const packet::ClientDataSet& list() const { return list_; }
  const packet::ClientDataSet& chosen() const { return chosen_; }
  const std::vector<Material>& library() const { return library_; }

  void setFilter(MaterialClass c);
  // "基价表 - 全部:" etc.; the label at opening names no filter yet.
  static QString labelText(MaterialClass c);

  // Rows as the grid shows them: the list's view, sorted by the marker.
  std::size_t rowCount() const { return order_.size(); }
  const packet::Value& value(std::size_t row, std::string_view field) const;
  bool ticked(std::size_t row) const;
  // Ticks or clears one row and brings the chosen materials in line.
  void setTicked(std::size_t row, bool on);
  // "全部选定(&A)": every listed material ticked; "反向选择(&I)": every
  // listed tick flipped. Materials the filter hides keep their ticks.
  void tickAll();
  void invertTicks();

  // Orders the rows by one shown field; none: by "编号".
  void sort(std::string_view field, SortOrder order);

private:
  void rebuildOrder();
  std::size_t recno(std::size_t row) const { return order_.at(row); }
  void post(std::size_t recno, bool on);
  void bringChosenInLine(bool onlyAdd);

  std::vector<Material> library_;  // ClientDataSet1
  packet::ClientDataSet list_;     // ClientDataSet2
  packet::ClientDataSet chosen_;   // ClientDataSet3
  std::vector<std::size_t> order_;  // row -> record number of the list's view
  std::string sortField_;
  SortOrder sortOrder_ = SortOrder::none;
};

}  // namespace lh::ratebook::ui
