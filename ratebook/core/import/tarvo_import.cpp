/*
 * Runs one import: it opens the source, loads the mapping, settles the price column and the
 * suggested path, then streams each row into the buffer. The fill begins before anything can fail
 * and is finished only at the end or on a cancelled area question, so an exception in between
 * leaves the buffer incomplete.
 */
#include "ratebook/core/import/tarvo_import.h"

#include <algorithm>

#include "ratebook/core/import/code_mapping.h"
#include "ratebook/core/import/import_error.h"
#include "ratebook/core/import/xxj_area.h"

namespace lh::ratebook {

namespace {

// The header's texts come from the file: a "/" in them must not lead the
// suggested path out of the library folder.
std::string file_name_part(std::string s) {
  std::replace(s.begin(), s.end(), '/', '_');
  // A NUL would end the path early in a system call.
  std::replace(s.begin(), s.end(), '\0', '_');
  return s;
}

}  // namespace

std::string suggested_name(PriceTableKind kind, const BulletinHeader& h, const std::string& area) {
  switch (kind) {
    case PriceTableKind::JiXiePrice:
    case PriceTableKind::CountyPrice: return file_name_part(h.City + "_" + h.CountyBGQ);
    case PriceTableKind::MonthPrice: return file_name_part(area + "_" + h.CountyBGQ);
    case PriceTableKind::TreePrice: return file_name_part(h.City + "_" + h.Year + "_" + h.Season);
    case PriceTableKind::YearPrice: return file_name_part(h.Year);
  }
  return {};
}

std::optional<TarvoImportResult> import_tarvo_file(const TarvoImportRequest& request, ImportBuffer& buffer) {
  buffer.begin_fill();
  const TarvoSource source = TarvoSource::open(request.source);
  // Read once per import, before anything is asked or changed.
  const CodeMapping mapping = CodeMapping::load(request.mapping_file);

  TarvoImportResult result;
  result.table = source.table_name();
  result.kel_code_shown = source.kind() == PriceTableKind::MonthPrice;
  // Empty only for a "MonthPrice" table, since opening the source refuses the other kinds without
  // a price column.
  std::string price_column = source.own_price_column();
  auto suggest = [&](const std::string& area) {
    result.sQtXxjFile = request.library_folder / (suggested_name(source.kind(), source.header(), area) + ".mdb");
  };
  // A "MonthPrice" table with its own price column takes neither branch: no area is asked and no
  // path suggested.
  if (source.kind() != PriceTableKind::MonthPrice) {
    suggest({});
  } else if (price_column.empty()) {
    const std::string area = request.GetXXJArea(source.connection(), source.table_name());
    if (area.empty()) {
      // Nothing was appended yet, so cancelling leaves an empty but complete buffer.
      buffer.finish_fill();
      return std::nullopt;
    }
    const std::vector<std::string> areas = xxj_area_columns(source.connection(), source.table_name());
    // The answer is used as a column name below, so it must be one of this table's area columns.
    if (std::find(areas.begin(), areas.end(), area) == areas.end())
      throw ImportError("价格表" + in_quotes(source.table_name()) + "中没有地区" + in_quotes(area) + "的价格列（可选：" +
                        listed(areas) + "）。");
    price_column = area;
    suggest(area);
  }

  source.read_rows(price_column, [&](const PriceRow& r) {
    buffer.AppendQtXXj(mapping, r.code, r.name, r.guige, r.unit, r.price);
  });
  buffer.finish_fill();
  return result;
}

}  // namespace lh::ratebook
