#pragma once
// Internal: turns parameter values into the engine's input message. The
// message layout is built once and reused while the values keep their
// types, since every call into the client library has a cost.
#include <firebird/Interface.h>

#include <vector>

#include "platform/sql/firebird_status.h"
#include "platform/sql/param.h"

namespace lh::sql::detail {

// The type of one message slot.
struct SlotType {
  unsigned type = 0;
  unsigned length = 0;
  int scale = 0;
  int sub_type = 0;
  unsigned char_set = 0;
  bool operator==(const SlotType&) const = default;
};

// One parameter's slot as bound: its type and the value it gets (the
// parameter's own, or `converted` when the type asked for a conversion).
struct Slot {
  SlotType t;
  bool null = false;
  Value converted;
  const Value* value = nullptr;
  ISC_QUAD blob{};
};

class InputBinder {
 public:
  InputBinder() = default;
  ~InputBinder() { reset(); }
  InputBinder(const InputBinder&) = delete;
  InputBinder& operator=(const InputBinder&) = delete;

  // Reads the parameter slots of a newly prepared statement.
  void describe(Firebird::IStatement* statement);
  void reset();
  std::size_t slot_count() const { return statement_slots_.size(); }

  // One parameter per marker, in marker order. Blob values are written as
  // new blobs in `tra`.
  void bind(Firebird::IAttachment* attachment, Firebird::ITransaction* tra, const std::vector<const Param*>& per_marker);

  Firebird::IMessageMetadata* metadata() const { return built_; }
  unsigned char* buffer() { return buffer_.empty() ? nullptr : buffer_.data(); }

 private:
  void build(const std::vector<SlotType>& types);

  Firebird::IMessageMetadata* statement_meta_ = nullptr;
  std::vector<SlotType> statement_slots_;
  Firebird::IMessageMetadata* built_ = nullptr;
  std::vector<SlotType> built_types_;
  std::vector<unsigned> offsets_, null_offsets_;
  std::vector<unsigned char> buffer_;
  std::vector<Slot> slots_;
  std::vector<SlotType> types_;
};

}  // namespace lh::sql::detail
