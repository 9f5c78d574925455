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
  return out;
}

std::vector<const FieldChange*> UpdateRow::set_fields() const {
  std::vector<const FieldChange*> out;
  out.reserve(fields.size());
  for (const FieldChange& c : fields) {
    const ProviderFlags f = c.flags();
    if (!(f & pfInUpdate) || (f & pfHidden)) continue;
    if (c.field->attributes() & faReadOnly) continue;
    if (c.field->type() == FieldType::ftAutoInc) continue;
    if (c.changed()) out.push_back(&c);
  }
  return out;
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

// The changes of a delta; takes the values out of the rows when the delta
// is handed over (a non-const packet) instead of copying each.
template <class Packet>
std::vector<UpdateRow> collect_changes(Packet& delta) {
  auto take = [](auto& value) -> Value {
    if constexpr (std::is_const_v<std::remove_reference_t<decltype(value)>>)
      return value;
    else
      return std::move(value);
  };
  if (!delta.is_delta()) throw PacketError("not a delta packet: DATASET_DELTA is missing");
  const std::size_t n = delta.fields.size();
  std::vector<UpdateRow> out;
  out.reserve(delta.rows.size());
  for (std::size_t i = 0; i < delta.rows.size(); ++i) {
    auto& row = delta.rows[i];
    const std::string where = "delta row " + std::to_string(i + 1);
    if (row.values.size() != n) throw PacketError(where + " has the wrong number of values");
    UpdateRow u;
    u.record_no = i + 1;
    u.fields.resize(n);
    for (std::size_t k = 0; k < n; ++k) u.fields[k].field = &delta.fields[k];
    if (row.state & rsInserted) {
      u.kind = UpdateKind::insert;
      for (std::size_t k = 0; k < n; ++k) u.fields[k].new_value = take(row.values[k]);
    } else if (row.state & rsDeleted) {
      u.kind = UpdateKind::remove;
      for (std::size_t k = 0; k < n; ++k) {
        if (row.values[k].is_unchanged()) throw PacketError(where + " (deleted) lacks the original value of " + delta.fields[k].name());
        u.fields[k].old_value = take(row.values[k]);
        u.fields[k].new_value = Value::unchanged();
      }
    } else if (row.state & rsOriginal) {
      if (i + 1 >= delta.rows.size() || !(delta.rows[i + 1].state & rsModified))
        throw PacketError(where + " is an original row without its modified row");
      auto& changed = delta.rows[++i];
      if (changed.values.size() != n) throw PacketError("delta row " + std::to_string(i + 1) + " has the wrong number of values");
      u.kind = UpdateKind::modify;
      for (std::size_t k = 0; k < n; ++k) {
        if (row.values[k].is_unchanged()) throw PacketError(where + " (original) lacks the value of " + delta.fields[k].name());
        u.fields[k].old_value = take(row.values[k]);
        u.fields[k].new_value = take(changed.values[k]);
      }
    } else if (row.state & rsModified) {
      throw PacketError(where + " is a modified row that does not follow its original row");
    } else {
      continue;  // unmodified rows carry no change
    }
    out.push_back(std::move(u));
  }
  return out;
}

}  // namespace

std::vector<UpdateRow> Provider::changes_of(const DataPacket& delta) { return collect_changes(delta); }

ApplyResult Provider::apply_updates(std::span<const std::uint8_t> delta, Resolver& resolver,
                                    int max_errors) const {
  // The decoded packet is ours: its values move into the changes.
  DataPacket packet = decode_packet(delta);
  const std::vector<UpdateRow> changes = collect_changes(packet);
  return apply_changes(packet, changes, resolver, max_errors);
}

ApplyResult Provider::apply_updates(const DataPacket& delta, Resolver& resolver,
                                    int max_errors) const {
  return apply_changes(delta, changes_of(delta), resolver, max_errors);
}

ApplyResult Provider::apply_changes(const DataPacket& delta, const std::vector<UpdateRow>& changes,
                                    Resolver& resolver, int max_errors) const {
  // Everything that can be checked is checked before the first change.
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
    for (const UpdateRow& u : changes) {
      // A modification that writes no field has nothing to do.
      if (u.kind == UpdateKind::modify && u.set_fields().empty()) continue;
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
