#pragma once
// The data-set provider: builds data packets from a record source and
// applies delta packets through a resolver.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "platform/packet/data_packet.h"
#include "platform/packet/packet_buffer.h"
#include "platform/packet/record_source.h"
#include "platform/packet/resolver.h"

namespace lh::packet {

struct ProviderOptions {
  UpdateMode update_mode = UpdateMode::where_key_only;
  // When false a change that affects more than one stored row rolls the
  // whole delta back and fails with "Update affected more than 1 record.".
  bool allow_multi_record_updates = false;
};

struct ApplyResult {
  int error_count = 0;
  // The changes that failed: ERROR_RECORDNO, ERROR_RESPONSE, ERROR_MESSAGE,
  // ERROR_CONTEXT, ERROR_CATEGORY, ERROR_CODE, then the delta's fields.
  // Empty when every change applied.
  std::optional<DataPacket> errors;
};

class Provider {
public:
  explicit Provider(ProviderOptions options = {}) : options_(options) {}
  const ProviderOptions& options() const { return options_; }

  // Up to `count` records (-1: all; 0: metadata only) as a binary packet
  // with metadata.
  std::vector<std::uint8_t> get_records(RecordSource& source, int count = -1,
                                        std::vector<Param> packet_params = {}) const;
  // The same in the buffer the rows were written to, for a caller that
  // hands the packet on without copying it (a COM byte array).
  PacketBuffer get_records_buffer(RecordSource& source, int count = -1,
                                  std::vector<Param> packet_params = {}) const;

  // Applies a delta (binary or XML bytes, or decoded). max_errors -1 means
  // no limit; past the limit the run stops and, in its own transaction, is
  // rolled back. A failed change does not stop the run before the limit; it
  // lands in the result. A delta that cannot be read, a refusal by
  // prepare(), or a multi-row update when not allowed throws PacketError (or
  // the resolver's exception) with the own transaction rolled back. A
  // modification that writes no field (see UpdateRow::set_fields) is not
  // passed to the resolver.
  ApplyResult apply_updates(std::span<const std::uint8_t> delta, Resolver& resolver,
                            int max_errors = -1) const;
  ApplyResult apply_updates(const DataPacket& delta, Resolver& resolver,
                            int max_errors = -1) const;

  // The changes of a delta as the resolver sees them; validates the row
  // states (a modified row must follow its original).
  static std::vector<UpdateRow> changes_of(const DataPacket& delta);

private:
  // A const delta is copied from, a handed-over one gives its values up
  // (prepare() and the error packet read its fields and parameters only).
  template <class Packet>
  ApplyResult apply(Packet& delta, Resolver& resolver, int max_errors) const;

  ProviderOptions options_;
};

}  // namespace lh::packet
