// IKelProj.Exec: the project object's tagged operations, run over its own
// query. Each tag reads every element of Param it needs before the first
// statement, so a Param of the wrong shape changes nothing.
#include "server/project/kel_proj.h"
#include "server/operations/exec_param.h"
#include "server/operations/quota_lookups.h"
#include "server/operations/sql_operations.h"
#include "server/operations/sub_item_pages.h"
#include "server/operations/wastage_and_entries.h"
#include "server/project_operations/file_maintenance.h"
#include "server/project_operations/library_lookups.h"
#include "server/project_operations/rcj_maintenance.h"
#include "server/project_operations/sub_item_searches.h"

namespace lh::server {
namespace {

enum ProjTag : std::int32_t {
  kQryWastageByItem = 100,
  kQrySubItemsLike = 107,
  kQrySql = 999,
  kQryFileList = 1001,
  kDelFileData = 1002,
  kUpdProjPwd = 1003,
  kQrySubItemWastage = 1004,
  kQrySubItemPage = 1005,
  kGetItemOfSubItem = 1006,
  kIsDjFileUsed = 1007,
  kIsFlFileUsed = 1008,
  kQryLibraryList = 1009,
  kDelLibrary = 1010,
  kQryFileRcj = 1011,
  kQrySubItemsByWords = 1111,
  kQryLibrarySubItems = 1130,
  kGetSubItemInfo = 1200,
  kUpgradeRcjColumns = 2001,
  kSaveRcjSnapshot = 3333,
  kRenameRcjCode = 9999,
  kRestoreRcjSnapshot = 123456,
};

}  // namespace

HRESULT TKelProj::Exec(std::int32_t Tag, VARIANT Param, VARIANT* Return) {
  com::VariantClear(Return);
  return Safe([&] {
    using namespace operations;
    const ExecParam p(Tag, Param);
    auto put = [&](com::Variant result) { *Return = result.Detach(); };
    switch (Tag) {
      case kQryWastageByItem: {
        const std::int32_t sysid = p.integer(0), dexmid = p.integer(1);
        put(QryWastageByItem(query_, sysid, dexmid));
        break;
      }
      case kQrySubItemsLike: {
        SubItemPatterns patterns;
        patterns.sysid = p.integer(0);
        patterns.code_prefix = p.text(1);
        patterns.name_prefix = p.text(2);
        patterns.name_fragments[0] = p.text(3);
        patterns.name_fragments[1] = p.text(4);
        QrySubItemsLike(query_, patterns, *Return);
        break;
      }
      case kQrySql:
        // The client's statement runs even when it returns no rows; the call then fails.
        put(QrySql(query_, p.text(), StatementWithoutRows::run_then_fail));
        break;
      case kQryFileList: put(QryFileList(query_)); break;
      case kDelFileData: {
        const std::int32_t kind = p.integer(0), fid = p.integer(1);
        put(com::Variant::Bool(DelFileData(query_, transaction_id_, kind, fid)));
        break;
      }
      case kUpdProjPwd: put(com::Variant::Bool(UpdProjPwd(query_, p.text()))); break;
      case kQrySubItemWastage: {
        const std::string code = p.text(0);
        const std::int32_t sysid = p.integer(6);
        put(QrySubItemWastage(query_, kSubItemWastageProject, code, sysid));
        break;
      }
      case kQrySubItemPage: QrySubItemPage(query_, read_page_request(p), PageSearch::in_library, *Return); break;
      case kGetItemOfSubItem: put(com::Variant::Int(GetItemOfSubItem(query_, p.text()))); break;
      case kIsDjFileUsed: put(com::Variant::Bool(IsDjFileUsed(query_, p.integer()))); break;
      case kIsFlFileUsed: put(com::Variant::Bool(IsFlFileUsed(query_, p.integer()))); break;
      case kQryLibraryList:
        // The number is converted, so a Param that is none fails, and not used.
        (void)p.integer();
        put(QryLibraryList(query_));
        break;
      case kDelLibrary: DelLibrary(query_, transaction_id_, p.integer()); break;
      case kQryFileRcj: put(QryFileRcj(query_, p.integer())); break;
      case kQrySubItemsByWords: {
        const std::int32_t sysid = p.integer(0);
        const std::string words = p.text(1);
        QrySubItemsByWords(query_, sysid, words, *Return);
        break;
      }
      case kQryLibrarySubItems: put(QryProjectLibrarySubItems(query_, p.integer())); break;
      case kGetSubItemInfo: {
        const std::int32_t sysid = p.integer(0);
        const std::string code = p.text(1);
        put(GetSubItemInfo(query_, sysid, code));
        break;
      }
      case kUpgradeRcjColumns: UpgradeRcjColumns(query_); break;
      case kSaveRcjSnapshot: SaveRcjSnapshot(query_, transaction_id_, p.integer()); break;
      case kRenameRcjCode: {
        RcjRename rename;
        rename.old_code = p.text(0);
        rename.new_code = p.text(3);
        rename.new_name = p.text(4);
        rename.new_unit = p.text(5);
        put(com::Variant::Bool(RenameRcjCode(query_, transaction_id_, rename)));
        break;
      }
      case kRestoreRcjSnapshot: RestoreRcjSnapshot(query_, p.integer()); break;
      default:
        // Any other tag runs nothing and succeeds with Return empty.
        break;
    }
  });
}

}  // namespace lh::server
