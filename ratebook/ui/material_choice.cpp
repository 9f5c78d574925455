/*
 * Keeps a list of materials that can be ticked, and beside it the materials chosen by those ticks.
 * The library is copied into list_ once; filtering changes which records its view shows, and
 * order_ maps grid rows to the record numbers of that view. A tick is posted to list_ first, and
 * chosen_ is then adjusted from the current record, so the two steps must stay in this order.
 * Whatever changes the filter or the sort must rebuild order_ afterwards, or rows would point at
 * the wrong records.
 */
#include "ratebook/ui/material_choice.h"

#include <algorithm>
#include <numeric>

#include "platform/jet/text_codec.h"
#include "platform/packet/filter_expression.h"

namespace lh::ratebook::ui {

namespace {

using packet::FieldDef;
using packet::FieldType;
using packet::Value;

Value intOrNull(const std::optional<std::int32_t>& v) { return v ? Value::integer(*v) : Value::null(); }
Value wide(const std::string& utf8) { return Value::wide_text(jet::utf8_to_utf16(utf8)); }

// Values of "类型" that the filter entries select. A material of another type, such as 2, is listed
// until the first setFilter call and by none of the filters after it, the one for all classes
// included.
constexpr int kLabour = 1, kMaterial = 3, kMachinery = 4;

}  // namespace

MaterialChoice::MaterialChoice(std::vector<Material> library) : library_(std::move(library)) {
  packet::DataPacket list;
  list.fields = {FieldDef::make("编号", FieldType::ftInteger),      FieldDef::make("选中", FieldType::ftBoolean),
                 FieldDef::make("代号", FieldType::ftInteger),      FieldDef::make("名称", FieldType::ftWideString, 50),
                 FieldDef::make("单位", FieldType::ftWideString, 20), FieldDef::make("类型", FieldType::ftInteger)};
  // Counted up before use, so the first material gets 1. This gives each row a unique key that
  // keeps the library's order.
  std::int64_t position = 0;
  // Reads the member library_, because the parameter of nearly the same name has been moved from.
  for (const Material& m : library_)
    list.rows.push_back({packet::rsUnmodified,
                         {Value::integer(++position), Value::boolean(false), intOrNull(m.code), wide(m.name),
                          wide(m.unit), intOrNull(m.type)}});
  list_.load(list);
  list_.set_index_field_names("编号");

  packet::DataPacket chosen;
  chosen.fields = {FieldDef::make("代号", FieldType::ftInteger), FieldDef::make("名称", FieldType::ftWideString, 50),
                   FieldDef::make("单位", FieldType::ftWideString, 20), FieldDef::make("类型", FieldType::ftInteger)};
  chosen_.load(chosen);
  // Without this rowCount() would be 0 until the first filter or sort.
  rebuildOrder();
}

QString MaterialChoice::labelText(MaterialClass c) {
  switch (c) {
    case MaterialClass::all: return QStringLiteral("基价表 - 全部:");
    case MaterialClass::labour: return QStringLiteral("基价表 - 人工:");
    case MaterialClass::material: return QStringLiteral("基价表 - 材料:");
    case MaterialClass::machinery: return QStringLiteral("基价表 - 机械:");
  }
  return {};
}

void MaterialChoice::setFilter(MaterialClass c) {
  // Builds one comparison: labour gives "类型=1", and all classes give "(类型=1) or (类型=3) or (类型=4)".
  auto one = [](int type) { return "类型=" + std::to_string(type); };
  std::string filter;
  switch (c) {
    case MaterialClass::all:
      filter = "(" + one(kLabour) + ") or (" + one(kMaterial) + ") or (" + one(kMachinery) + ")";
      break;
    case MaterialClass::labour: filter = one(kLabour); break;
    case MaterialClass::material: filter = one(kMaterial); break;
    case MaterialClass::machinery: filter = one(kMachinery); break;
  }
  list_.set_filtered(false);
  list_.set_filter(filter);
  list_.set_filtered(true);
  // Record numbers count within the filtered view, so the old mapping no longer holds once the
  // filter has changed.
  rebuildOrder();
}

const Value& MaterialChoice::value(std::size_t row, std::string_view field) const {
  // Grid rows start at 0, record numbers at 1; recno() translates and throws std::out_of_range for
  // a row beyond the list.
  return list_.value_at(recno(row), list_.field_index(field));
}

bool MaterialChoice::ticked(std::size_t row) const {
  const Value& v = value(row, "选中");
  return !v.is_null() && v.as_boolean();
}

// Takes a record number, not a grid row, and leaves that record current, which bringChosenInLine
// relies on. Neither the filter nor the index uses "选中", so posting a tick does not hide or move
// the record and the loops over record numbers stay valid.
void MaterialChoice::post(std::size_t recno, bool on) {
  list_.move_to(recno);
  list_.edit();
  list_.set_value("选中", Value::boolean(on));
  list_.post();
}

// The list's post handler: the chosen materials follow the current record's tick.
void MaterialChoice::bringChosenInLine(bool onlyAdd) {
  const Value code = list_.value("代号");
  const bool on = list_.value("选中").as_boolean();
  // Materials are matched by code, so a second row with a code already chosen adds nothing. A
  // successful locate also makes the found record current for remove() below.
  const bool present = chosen_.locate("代号", {code});
  if (on && !present) {
    chosen_.append();
    for (const char* f : {"代号", "名称", "单位", "类型"}) chosen_.set_value(f, list_.value(f));
    chosen_.post();
  } else if (!on && present && !onlyAdd) {
    chosen_.remove();
  }
}

void MaterialChoice::setTicked(std::size_t row, bool on) {
  post(recno(row), on);
  bringChosenInLine(false);
}

void MaterialChoice::tickAll() {
  // Goes by record number, not through order_, so newly chosen materials are appended in "编号"
  // order whatever sort is shown.
  for (std::size_t r = 1; r <= list_.record_count(); ++r) {
    post(r, true);
    bringChosenInLine(true);
  }
}

void MaterialChoice::invertTicks() {
  for (std::size_t r = 1; r <= list_.record_count(); ++r) {
    // The record must be current before its tick is read; the argument of post() is evaluated
    // before post() moves there itself.
    list_.move_to(r);
    post(r, !list_.value("选中").as_boolean());
    bringChosenInLine(false);
  }
}

void MaterialChoice::sort(std::string_view field, SortOrder order) {
  // An empty field name is what rebuildOrder takes as no sorting.
  sortField_ = order == SortOrder::none ? std::string() : std::string(field);
  sortOrder_ = order;
  rebuildOrder();
}

void MaterialChoice::rebuildOrder() {
  order_.resize(list_.record_count());
  // Starts from 1, 2, 3 and so on, the view's own order. With the names b, a, c sorted ascending
  // it becomes 2, 1, 3, so row 0 shows record 2; list_ itself is not reordered.
  std::iota(order_.begin(), order_.end(), std::size_t{1});
  if (sortField_.empty()) return;
  const std::size_t f = list_.field_index(sortField_);
  const bool descending = sortOrder_ == SortOrder::descending;
  // Stable, so equal values keep their "编号" order, in descending sorts too, since the comparison
  // is turned round and not the result.
  std::stable_sort(order_.begin(), order_.end(), [&](std::size_t a, std::size_t b) {
    const int c = packet::compare_values(list_.value_at(a, f), list_.value_at(b, f));
    return descending ? c > 0 : c < 0;
  });
}

}  // namespace lh::ratebook::ui
