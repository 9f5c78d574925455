#pragma once
// What a provider hands to the back end that stores changes: one call per
// change of a delta, with the original and new value of every field and the
// field's provider flags. The SQL resolver and the Jet resolver implement
// this interface.

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/packet/data_packet.h"

namespace lh::packet {

enum class UpdateKind { modify, insert, remove };
enum class UpdateMode { where_all = 0, where_changed = 1, where_key_only = 2 };

struct FieldChange {
  const FieldDef* field = nullptr;
  // Original value: modify and remove; null for insert.
  Value old_value;
  // New value: insert and modify; unchanged() when the change leaves the
  // field alone (every field of a remove).
  Value new_value;

  bool changed() const { return !new_value.is_unchanged(); }
  ProviderFlags flags() const { return field->provider_flags(); }
  // The new value, or the old one when the field did not change.
  const Value& current() const { return changed() ? new_value : old_value; }
};

struct UpdateRow {
  UpdateKind kind = UpdateKind::insert;
  // 1-based number of the change's (first) row in the delta; the error
  // packet reports failures under this number.
  std::size_t record_no = 0;
  std::vector<FieldChange> fields;  // one per delta field, in delta order

  // Fields that locate the stored row (compare each with its old value;
  // a null old value means "is null"): where-key-only takes the pfInKey
  // fields, where-all the pfInWhere ones, where-changed changed pfInWhere
  // fields and pfInKey fields. Blob fields never take part. Throws
  // PacketError("Unable to find record. No key specified") when none is
  // left.
  std::vector<const FieldChange*> where_fields(UpdateMode mode) const;
  void where_fields(UpdateMode mode, std::vector<const FieldChange*>& out) const;
  // Fields to write: the SET list of a modify, the column list of an insert.
  // pfInUpdate fields that are not hidden, not read-only, not auto-increment
  // and whose new value is present (a change to NULL is present).
  std::vector<const FieldChange*> set_fields() const;
  // The same into `out`, whose storage a caller reuses from row to row.
  void set_fields(std::vector<const FieldChange*>& out) const;
};

// A failure of one change with the back end's native error code; any other
// exception from apply() counts as a failure with code 0.
class ResolveError : public std::runtime_error {
public:
  ResolveError(const std::string& message, std::int64_t code)
      : std::runtime_error(message), code_(code) {}
  std::int64_t code() const noexcept { return code_; }

private:
  std::int64_t code_;
};

class Resolver {
public:
  virtual ~Resolver() = default;

  // Called once before any change. Throw to refuse the whole delta (for
  // example when its fields are not those of the target table); nothing is
  // applied then. Only the delta's fields and parameters are meant to be
  // read here: its row values may already have moved into the changes.
  virtual void prepare(const DataPacket& delta) { (void)delta; }

  // When in_transaction() is false the provider brackets the delta in
  // begin/commit (rollback when it gives up); when true the caller owns the
  // transaction and the provider neither commits nor rolls back.
  virtual bool in_transaction() = 0;
  virtual void begin_transaction() = 0;
  virtual void commit_transaction() = 0;
  virtual void rollback_transaction() = 0;

  // Applies one change; returns how many stored rows it affected.
  virtual std::int64_t apply(const UpdateRow& row, UpdateMode mode) = 0;
};

// Checks that every field of a delta exists among a target's fields (names
// compared without case); throws PacketError naming the first stranger.
// Resolvers call it from prepare().
void check_delta_fields(const DataPacket& delta, const std::vector<FieldDef>& target,
                        const std::string& target_name);

}  // namespace lh::packet
