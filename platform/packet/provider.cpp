#include "platform/packet/provider.h"

#include <type_traits>

#include "platform/packet/binary_packet.h"
#include "platform/packet/packet_error.h"
#include "platform/packet/packet_file.h"

namespace lh::packet {
namespace tw = type_word;
namespace {

// Raised when a change hit several stored rows without permission: it ends
// the whole run instead of landing in the error packet.
class MultiRecordUpdate : public PacketError {
public:
  MultiRecordUpdate() : PacketError("Update affected more than 1 record.") {}
};

// Fields that can locate a row: no blobs and nothing larger than a where
// term can compare.
bool can_compare(const FieldDef& f) {
  if (f.is_blob()) return false;
  return f.type() != FieldType::ftUnknown && f.size() < 8192;
}

FieldDef uint4_field(const char* name) {
  return FieldDef(name, tw::make(tw::kUInt, 4), 0, {});
}

std::vector<FieldDef> error_fields(const std::vector<FieldDef>& delta_fields) {
  std::vector<FieldDef> fields;
  fields.push_back(uint4_field("ERROR_RECORDNO"));
  fields.push_back(uint4_field("ERROR_RESPONSE"));
  fields.push_back(FieldDef::make("ERROR_MESSAGE", FieldType::ftString, 255));
  fields.push_back(FieldDef::make("ERROR_CONTEXT", FieldType::ftString, 255));
  fields.push_back(uint4_field("ERROR_CATEGORY"));
  fields.push_back(uint4_field("ERROR_CODE"));
  for (const FieldDef& f : delta_fields) fields.push_back(f);
  return fields;
}

constexpr std::int64_t kResponseSkip = 1;  // the run goes on past a failed change

}  // namespace

std::vector<const FieldChange*> UpdateRow::where_fields(UpdateMode mode) const {
  std::vector<const FieldChange*> out;
  where_fields(mode, out);
  return out;
}

void UpdateRow::where_fields(UpdateMode mode, std::vector<const FieldChange*>& out) const {
  out.clear();
  out.reserve(fields.size());
  for (const FieldChange& c : fields) {
    if (!can_compare(*c.field)) continue;
    const ProviderFlags f = c.flags();
    bool use = false;
    switch (mode) {
      case UpdateMode::where_key_only: use = f & pfInKey; break;
      case UpdateMode::where_all: use = f & pfInWhere; break;
      case UpdateMode::where_changed: use = ((f & pfInWhere) && c.changed()) || (f & pfInKey); break;
    }
    if (use) out.push_back(&c);
  }
  if (out.empty()) throw PacketError("Unable to find record. No key specified");
}

std::vector<const FieldChange*> UpdateRow::set_fields() const {
  std::vector<const FieldChange*> out;
  set_fields(out);
  return out;
}

void UpdateRow::set_fields(std::vector<const FieldChange*>& out) const {
  out.clear();
  out.reserve(fields.size());
  for (const FieldChange& c : fields) {
    const ProviderFlags f = c.flags();
    if (!(f & pfInUpdate) || (f & pfHidden)) continue;
    if (c.field->attributes() & faReadOnly) continue;
    if (c.field->type() == FieldType::ftAutoInc) continue;
    if (c.changed()) out.push_back(&c);
  }
}

void check_delta_fields(const DataPacket& delta, const std::vector<FieldDef>& target,
                        const std::string& target_name) {
  for (const FieldDef& f : delta.fields) {
    bool found = false;
    for (const FieldDef& t : target) found = found || same_name(f.name(), t.name());
    if (!found)
      throw PacketError("the delta does not belong to " + target_name + ": it has no field \"" +
                        f.name() + "\"");
  }
}

namespace {
void write_records(PacketWriter& writer, RecordSource& source, int count) {
  for (int n = 0; count < 0 || n < count; ++n) {
    writer.begin_row();
    if (!source.put_next(writer)) {
      writer.discard_row();
      break;
    }
    writer.end_row();
  }
}
}  // namespace

std::vector<std::uint8_t> Provider::get_records(RecordSource& source, int count,
                                                std::vector<Param> packet_params) const {
  PacketWriter writer(source.fields(), std::move(packet_params));
  write_records(writer, source, count);
  return writer.finish();
}

PacketBuffer Provider::get_records_buffer(RecordSource& source, int count,
                                          std::vector<Param> packet_params) const {
  PacketWriter writer(source.fields(), std::move(packet_params));
  write_records(writer, source, count);
  return writer.finish_buffer();
}

namespace {

// Reads the change that starts at delta row i into u and moves i past its
// rows; false for an unmodified row, which carries no change. Checks the
// rows as it reads them. With Fill false nothing is copied: a first pass
// that checks a whole delta. A handed-over (non-const) delta gives its
// values up instead of copying them; u may be reused from row to row.
template <bool Fill, class Packet>
bool read_change(Packet& delta, std::size_t& i, UpdateRow& u) {
  // Hands the value on as a reference, so that it is copied or moved once,
  // straight into the change.
  auto take = [](auto& value) -> decltype(auto) {
    if constexpr (std::is_const_v<std::remove_reference_t<decltype(value)>>)
      return static_cast<const Value&>(value);
    else
      return std::move(value);
  };
  auto where = [&](std::size_t row) { return "delta row " + std::to_string(row + 1); };
  const std::size_t n = delta.fields.size();
  auto& row = delta.rows[i];
  if (row.values.size() != n) throw PacketError(where(i) + " has the wrong number of values");
  if (!(row.state & (rsInserted | rsDeleted | rsOriginal))) {
    if (row.state & rsModified) throw PacketError(where(i) + " is a modified row that does not follow its original row");
    return false;
  }
  if (Fill) {
    u.record_no = i + 1;
    // A row reused for the changes of one delta keeps its fields.
    if (u.fields.size() != n || (n && u.fields[0].field != &delta.fields[0])) {
      u.fields.resize(n);
      for (std::size_t k = 0; k < n; ++k) u.fields[k].field = &delta.fields[k];
    }
  }
  if (row.state & rsInserted) {
    u.kind = UpdateKind::insert;
    if (Fill)
      for (std::size_t k = 0; k < n; ++k) {
        if (!u.fields[k].old_value.is_null()) u.fields[k].old_value = Value();
        u.fields[k].new_value = take(row.values[k]);
      }
  } else if (row.state & rsDeleted) {
    u.kind = UpdateKind::remove;
    for (std::size_t k = 0; k < n; ++k) {
      if (row.values[k].is_unchanged())
        throw PacketError(where(i) + " (deleted) lacks the original value of " + delta.fields[k].name());
      if (Fill) {
        u.fields[k].old_value = take(row.values[k]);
        u.fields[k].new_value = Value::unchanged();
      }
    }
  } else {
    if (i + 1 >= delta.rows.size() || !(delta.rows[i + 1].state & rsModified))
      throw PacketError(where(i) + " is an original row without its modified row");
    auto& changed = delta.rows[i + 1];
    if (changed.values.size() != n) throw PacketError(where(i + 1) + " has the wrong number of values");
    u.kind = UpdateKind::modify;
    for (std::size_t k = 0; k < n; ++k) {
      if (row.values[k].is_unchanged())
        throw PacketError(where(i) + " (original) lacks the value of " + delta.fields[k].name());
      if (Fill) {
        u.fields[k].old_value = take(row.values[k]);
        u.fields[k].new_value = take(changed.values[k]);
      }
    }
    ++i;
  }
  return true;
}

// Checks a whole delta: nothing is applied from a delta that cannot be read
// to its end.
void check_changes(const DataPacket& delta) {
  if (!delta.is_delta()) throw PacketError("not a delta packet: DATASET_DELTA is missing");
  UpdateRow unused;
  for (std::size_t i = 0; i < delta.rows.size(); ++i) read_change<false>(delta, i, unused);
}

}  // namespace

std::vector<UpdateRow> Provider::changes_of(const DataPacket& delta) {
  check_changes(delta);
  std::vector<UpdateRow> out;
  for (std::size_t i = 0; i < delta.rows.size(); ++i) {
    UpdateRow u;
    if (read_change<true>(delta, i, u)) out.push_back(std::move(u));
  }
  return out;
}

ApplyResult Provider::apply_updates(std::span<const std::uint8_t> delta, Resolver& resolver,
                                    int max_errors) const {
  // The decoded packet is ours: its values move into the changes.
  DataPacket packet = decode_packet(delta);
  return apply(packet, resolver, max_errors);
}

ApplyResult Provider::apply_updates(const DataPacket& delta, Resolver& resolver,
                                    int max_errors) const {
  return apply(delta, resolver, max_errors);
}

template <class Packet>
ApplyResult Provider::apply(Packet& delta, Resolver& resolver, int max_errors) const {
  // Everything that can be checked is checked before the first change.
  check_changes(delta);
  resolver.prepare(delta);

  ApplyResult result;
  std::vector<Row> failures;
  const std::size_t n = delta.fields.size();
  auto fail = [&](const UpdateRow& u, const std::string& message, std::int64_t code) {
    ++result.error_count;
    Row r;
    r.state = u.kind == UpdateKind::insert ? rsInserted
              : u.kind == UpdateKind::remove ? rsDeleted : rsModified;
    r.values.reserve(6 + n);
    r.values.push_back(Value::integer(static_cast<std::int64_t>(u.record_no)));
    r.values.push_back(Value::integer(kResponseSkip));
    // Longer messages than a 2-byte length holds are cut at that length.
    r.values.push_back(Value::text(message.substr(0, 0xFFFF)));
    r.values.push_back(Value::text(""));
    r.values.push_back(Value::integer(1));
    r.values.push_back(Value::integer(static_cast<std::int64_t>(static_cast<std::uint32_t>(code))));
    r.values.resize(6 + n, Value::unchanged());
    failures.push_back(std::move(r));
  };

  const bool own = !resolver.in_transaction();
  if (own) resolver.begin_transaction();
  try {
    // One change at a time, in one reused row: a large delta is not held
    // twice.
    UpdateRow u;
    std::vector<const FieldChange*> sets;
    for (std::size_t i = 0; i < delta.rows.size(); ++i) {
      if (!read_change<true>(delta, i, u)) continue;
      // A modification that writes no field has nothing to do.
      if (u.kind == UpdateKind::modify) {
        u.set_fields(sets);
        if (sets.empty()) continue;
      }
      try {
        const std::int64_t affected = resolver.apply(u, options_.update_mode);
        if (affected < 1) {
          fail(u, "Record not found or changed by another user", 0);
        } else if (affected > 1 && !options_.allow_multi_record_updates) {
          throw MultiRecordUpdate();
        }
      } catch (const MultiRecordUpdate&) {
        throw;
      } catch (const ResolveError& e) {
        fail(u, e.what(), e.code());
      } catch (const std::exception& e) {
        fail(u, e.what(), 0);
      }
      if (max_errors >= 0 && result.error_count > max_errors) break;
    }
    if (own) {
      if (max_errors < 0 || result.error_count <= max_errors) {
        resolver.commit_transaction();
      } else {
        resolver.rollback_transaction();
      }
    }
  } catch (...) {
    if (own) {
      try {
        resolver.rollback_transaction();
      } catch (...) {
        // The first failure is the one worth reporting.
      }
    }
    throw;
  }

  if (!failures.empty()) {
    DataPacket errors;
    errors.fields = error_fields(delta.fields);
    errors.params = delta.params;
    errors.rows = std::move(failures);
    result.errors = std::move(errors);
  }
  return result;
}

}  // namespace lh::packet
