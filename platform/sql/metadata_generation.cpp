/*
 * Holds the process-wide count of metadata changes; the increment pairs with the header's acquire
 * load.
 */
#include "platform/sql/metadata_generation.h"

#include <atomic>

namespace lh::sql::detail {

std::atomic<std::uint64_t> g_metadata_generation{0};

void metadata_changed() { g_metadata_generation.fetch_add(1, std::memory_order_acq_rel); }

}  // namespace lh::sql::detail
