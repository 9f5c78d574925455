// IKelCostServer.Exec: the cost server's tagged operations on the system
// database, each run on sqlqrySys. The table below is complete: any other
// tag runs nothing and succeeds with Return empty. Every Param element an
// operation needs is read and converted before its first statement.
#include "platform/com/safecall.h"
#include "server/cost_server/kel_cost_server.h"
#include "server/operations/exec_param.h"
#include "server/operations/quota_lookups.h"
#include "server/operations/sql_operations.h"
#include "server/operations/sub_item_pages.h"
#include "server/operations/wastage_and_entries.h"

namespace lh::server {

namespace {

using namespace operations;

// Runs the operation of the tag; a tag outside the table runs nothing. An
// operation with several writing statements runs them in one transaction
// that carries `transaction_id`.
void run_tagged(sql::Query& q, std::uint32_t transaction_id, const ExecParam& p, com::VARIANT& Return) {
  com::Variant result;
  switch (p.tag()) {
    case 100: {
      auto sysid = p.integer(0);
      result = QryWastageByItem(q, sysid, p.integer(1));
      break;
    }
    case 102: result = QryFlaggedWastage(q); break;
    case 103: result = GetFlaggedSubItem(q, p.text()); break;
    case 104: {
      auto code = p.text(0);
      result = QrySubItemWastage(q, kSubItemWastageSystem, code, p.integer(6));
      break;
    }
    case 105: {
      auto sysid = p.integer(0);
      result = GetSubItemTip(q, sysid, p.integer(1));
      break;
    }
    case 106: {
      auto code = p.text(0);
      result = GetItemOfLibrarySubItem(q, code, p.integer(1));
      break;
    }
    case 107: QrySubItemPage(q, read_page_request(p), PageSearch::in_library, Return); return;
    case 108: {
      auto sysid = p.integer(0);
      result = QrySubItemWastage(q, kSubItemWastageSystem, p.text(1), sysid);
      break;
    }
    case 109: {
      auto project_type = p.small_integer(0);
      result = QryDefaultFzde(q, project_type, p.text(1));
      break;
    }
    case 110: {
      auto sysid = p.integer(0);
      result = QryDepbRows(q, sysid, p.text(1));
      break;
    }
    case 111: result = QryPrefixSubItems(q, p.integer()); break;
    case 112: result = QryFixedPriceEntries(q, p.boolean()); break;
    case 113:
      result = QryLibrarySubItems(q, p.is_numeric() ? std::optional(p.integer()) : std::nullopt);
      break;
    case 114: result = QryLibrariesByKind(q, p.small_integer()); break;
    case 115: result = QryReportList(q, p.small_integer()); break;
    case 116: result = GetSubItemNameUnit(q, p.text()); break;
    case 117: result = QryEntryCodesByType(q, p.small_integer()); break;
    case 118: {
      PricedEntryFilter f;
      f.lowest_code = p.text(0);
      f.highest_code = p.text(1);
      for (int i = 0; i < 3; ++i) f.name_fragments[i] = p.text(2 + i);
      f.entry_type = p.integer(5);
      f.sysid = p.integer(6);
      result = QryPricedEntries(q, f);
      break;
    }
    case 119: {
      bool library5 = p.boolean(0);
      result = GetEntryNameUnitValue(q, library5, p.text(1));
      break;
    }
    case 120: {
      auto sysid = p.integer(0);
      result = GetSubItemInfo(q, sysid, p.text(1));
      break;
    }
    case 122: DelLibrary(q, transaction_id, p.integer()); break;
    case 123: {
      auto code = p.text(0);
      result = QryFzdetzRows(q, code, p.integer(1));
      break;
    }
    case 124: {
      auto sysid = p.integer(0);
      result = GetSubItemRecord(q, sysid, p.text(1));
      break;
    }
    case 125: result = GetEntryOneValue(q, p.integer()); break;
    case 999: result = QrySql(q, p.text()); break;
    case 1111: QrySubItemPage(q, read_page_request(p), PageSearch::by_words, Return); return;
    default: return;
  }
  Return = result.Detach();
}

}  // namespace

HRESULT TKelCostServer::Exec(std::int32_t Tag, VARIANT Param, VARIANT* Return) {
  com::VariantClear(Return);
  return Safe([&] { run_tagged(sqlqrySys, transaction_id_, ExecParam(Tag, Param), *Return); });
}

}  // namespace lh::server
