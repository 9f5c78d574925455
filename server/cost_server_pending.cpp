// Cost-server methods whose implementation arrives with a later version:
// they answer E_NOTIMPL and say so.
#include "server/kel_cost_server.h"

namespace lh::server {

HRESULT TKelCostServer::Exec(std::int32_t, VARIANT, VARIANT* Return) {
  com::VariantClear(Return);
  return NotYet(u"Exec");
}

}  // namespace lh::server
