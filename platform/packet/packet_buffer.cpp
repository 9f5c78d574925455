#include "platform/packet/packet_buffer.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <utility>

namespace lh::packet {
namespace {

constexpr std::size_t kFirstCapacity = 64 << 10;
// Past this size the buffer asks for a block so large that malloc maps it
// from the system (glibc maps every request above its mmap threshold, which
// never rises past 32 MiB): pages are then committed only as rows reach
// them, and every later growth remaps the pages instead of copying them. The
// block never holds the packet twice, and its untouched tail costs address
// space, not memory.
constexpr std::size_t kMappedFrom = 1 << 20;
constexpr std::size_t kMappedCapacity = std::size_t{64} << 20;

// A packet of many rows is written once from end to end into freshly mapped
// memory: taken as 2 MiB pages it costs one fault each instead of 512, and
// the reader that walks it next misses the TLB far less. Only whole aligned
// huge pages inside the block can be advised.
void advise_huge_pages(std::uint8_t* block, std::size_t size) {
#ifdef MADV_HUGEPAGE
  constexpr std::uintptr_t kHuge = std::uintptr_t{2} << 20;
  const auto start = reinterpret_cast<std::uintptr_t>(block);
  const std::uintptr_t from = (start + kHuge - 1) & ~(kHuge - 1);
  const std::uintptr_t to = (start + size) & ~(kHuge - 1);
  // Advice only: where the kernel has no huge pages the block stays as it is.
  if (to > from) ::madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
#else
  (void)block;
  (void)size;
#endif
}

}  // namespace

PacketBuffer::~PacketBuffer() { std::free(data_); }

PacketBuffer::PacketBuffer(PacketBuffer&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)) {}

PacketBuffer& PacketBuffer::operator=(PacketBuffer&& other) noexcept {
  if (this != &other) {
    std::free(data_);
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
  }
  return *this;
}

void PacketBuffer::reserve(std::size_t capacity) {
  void* grown = std::realloc(data_, capacity);
  if (!grown) throw std::bad_alloc();
  data_ = static_cast<std::uint8_t*>(grown);
  capacity_ = capacity;
}

void PacketBuffer::make_room(std::size_t n) {
  if (n > SIZE_MAX / 2 - size_) throw std::bad_alloc();
  std::size_t want = std::max({kFirstCapacity, 2 * capacity_, size_ + n});
  const bool mapped = want > kMappedFrom;
  if (mapped) want = std::max(want, kMappedCapacity);
  reserve(want);
  if (mapped) advise_huge_pages(data_ + size_, capacity_ - size_);
}

void PacketBuffer::shrink_to(std::size_t n) { size_ = std::min(size_, n); }

void PacketBuffer::trim() {
  if (capacity_ > size_) reserve(std::max<std::size_t>(size_, 1));
}

std::uint8_t* PacketBuffer::release() {
  size_ = capacity_ = 0;
  return std::exchange(data_, nullptr);
}

}  // namespace lh::packet
