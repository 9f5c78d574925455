#pragma once
// A count of the metadata changes (CREATE, ALTER, DROP, ...) committed by any
// attachment of this process. A statement kept prepared across runs compiles
// the table formats of its prepare; the engine runs it on those formats even
// after another attachment changed the table, and tells no one. A query
// whose statement was prepared before the count moved prepares it again.
#include <atomic>
#include <cstdint>

namespace lh::sql::detail {

extern std::atomic<std::uint64_t> g_metadata_generation;

// Inline: every statement run reads it.
inline std::uint64_t metadata_generation() { return g_metadata_generation.load(std::memory_order_acquire); }
// Called once a metadata change is committed.
void metadata_changed();

}  // namespace lh::sql::detail
