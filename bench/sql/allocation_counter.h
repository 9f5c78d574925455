#pragma once
// Counts the bytes this program holds through operator new, with the peak,
// so a benchmark can compare a build's peak memory with what it produced.
#include <cstddef>

namespace lh::bench {

std::size_t live_bytes();
// Starts a new peak from the bytes live now.
void reset_peak();
std::size_t peak_bytes();

}  // namespace lh::bench
