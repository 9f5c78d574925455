#include "platform/sql/metadata_generation.h"

#include <atomic>

namespace lh::sql::detail {
namespace {

std::atomic<std::uint64_t> g_generation{0};

}  // namespace

std::uint64_t metadata_generation() { return g_generation.load(std::memory_order_acquire); }

void metadata_changed() { g_generation.fetch_add(1, std::memory_order_acq_rel); }

}  // namespace lh::sql::detail
