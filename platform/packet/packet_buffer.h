#pragma once
// The bytes of a packet in one block from malloc, grown in place while rows
// are written and handed on without a copy: a COM byte array frees its
// data with free(), so the block can become one.

#include <cstddef>
#include <cstdint>
#include <span>

namespace lh::packet {

class PacketBuffer {
public:
  PacketBuffer() = default;
  ~PacketBuffer();
  PacketBuffer(PacketBuffer&& other) noexcept;
  PacketBuffer& operator=(PacketBuffer&& other) noexcept;
  PacketBuffer(const PacketBuffer&) = delete;
  PacketBuffer& operator=(const PacketBuffer&) = delete;

  std::uint8_t* data() { return data_; }
  const std::uint8_t* data() const { return data_; }
  std::size_t size() const { return size_; }
  std::span<const std::uint8_t> bytes() const { return {data_, size_}; }

  // Makes room for `n` more bytes past size() and returns where they go;
  // size() grows by n. Earlier pointers may move.
  std::uint8_t* grow(std::size_t n) {
    if (n > capacity_ - size_) make_room(n);
    std::uint8_t* at = data_ + size_;
    size_ += n;
    return at;
  }
  // Drops bytes from the end.
  void shrink_to(std::size_t n);
  // Gives the spare capacity back.
  void trim();

  // Hands the block to the caller, who frees it with std::free; the buffer
  // is empty afterwards.
  std::uint8_t* release();

private:
  void make_room(std::size_t n);
  void reserve(std::size_t capacity);

  std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

}  // namespace lh::packet
