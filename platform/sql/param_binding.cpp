/*
 * Turns parameter values into the input message a prepared statement reads. describe() must run
 * first, to record what the statement expects in each slot; bind() then chooses a slot type per
 * marker, through plain_slot() or the slower describe_slot(), and writes the values. The message
 * layout survives between calls, and build() runs again only when some slot type differs from the
 * last one built. Slots point at the values inside the Params, or at a converted copy of their
 * own, so the Params must stay unchanged while bind() runs.
 */
#include "platform/sql/param_binding.h"

#include <ibase.h>

#include <cmath>
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "platform/sql/sql_error.h"

namespace lh::sql::detail {

namespace {

bool is_text_type(FieldType t) {
  switch (t) {
    case FieldType::ftString:
    case FieldType::ftFixedChar:
    case FieldType::ftWideString:
    case FieldType::ftMemo:
    case FieldType::ftFmtMemo:
    case FieldType::ftGuid: return true;
    default: return false;
  }
}

bool is_integer_type(FieldType t) {
  switch (t) {
    case FieldType::ftSmallint:
    case FieldType::ftInteger:
    case FieldType::ftWord:
    case FieldType::ftAutoInc:
    case FieldType::ftLargeint: return true;
    default: return false;
  }
}

// Brings a value to the declared type where the data layer converted on the
// client side, into `out`; false when the value goes as it is. Every other
// conversion is left to the engine, whose errors name the offending value.
bool coerce(const Param& p, Value& out) {
  const Value& v = p.value();
  FieldType t = p.data_type();
  // A null has nothing to convert; describe_slot() gives it a type through null_type().
  if (is_null(v)) return false;
  if (is_text_type(t) && !std::holds_alternative<std::string>(v)) {
    out = to_display_text(v);
    return true;
  }
  if (is_integer_type(t)) {
    if (auto d = std::get_if<double>(&v)) {
      // The limit lies just under 2^63 (about 9.223e18), so llround cannot overflow; NaN and
      // infinities are refused as well.
      if (!std::isfinite(*d) || std::fabs(*d) > 9.2e18)
        throw SqlError("parameter " + p.name() + ": " + to_display_text(v) + " is no integer");
      // Halves round away from zero: 2.5 becomes 3 and -2.5 becomes -3.
      out = static_cast<std::int64_t>(std::llround(*d));
      return true;
    }
    if (auto b = std::get_if<bool>(&v)) {
      out = static_cast<std::int64_t>(*b ? 1 : 0);
      return true;
    }
  }
  if (t == FieldType::ftBoolean) {
    if (auto i = std::get_if<std::int64_t>(&v)) {
      out = *i != 0;
      return true;
    }
  }
  if ((t == FieldType::ftFloat || t == FieldType::ftCurrency)) {
    if (auto i = std::get_if<std::int64_t>(&v)) {
      out = static_cast<double>(*i);
      return true;
    }
    if (auto d = std::get_if<Decimal>(&v)) {
      out = d->to_double();
      return true;
    }
  }
  // Text under an integer type ends here, for example, and reaches the engine as text.
  return false;
}

// The SQL type a null of the declared type is sent as.
unsigned null_type(FieldType t, unsigned statement_type) {
  if (is_text_type(t)) return SQL_VARYING;
  if (is_integer_type(t)) return SQL_INT64;
  switch (t) {
    case FieldType::ftBoolean: return SQL_BOOLEAN;
    case FieldType::ftFloat:
    case FieldType::ftCurrency: return SQL_DOUBLE;
    case FieldType::ftDate: return SQL_TYPE_DATE;
    case FieldType::ftTime: return SQL_TYPE_TIME;
    case FieldType::ftDateTime:
    case FieldType::ftTimeStamp: return SQL_TIMESTAMP;
    // Types without a case of their own take the statement's type, which also lets describe_slot()
    // copy the whole slot. SQL_NULL names no value type, so a varchar stands in.
    default: return statement_type == SQL_NULL ? SQL_VARYING : statement_type;
  }
}


// Runs while the slot is described, before anything is encoded, so the error can name the
// parameter.
void check_date(const Param& p, const Date& d) {
  if (d.month < 1 || d.month > 12 || d.day < 1 || d.day > 31 || d.year < 1 || d.year > 9999)
    throw SqlError("parameter " + p.name() + ": invalid date " + to_display_text(d));
}

// The fraction counts ten-thousandths of a second, hence the upper bound of 9999.
void check_time(const Param& p, const Time& t) {
  if (t.hour < 0 || t.hour > 23 || t.minute < 0 || t.minute > 59 || t.second < 0 || t.second > 59 ||
      t.fraction < 0 || t.fraction > 9999)
    throw SqlError("parameter " + p.name() + ": invalid time " + to_display_text(t));
}

// Creates a blob in the given transaction and returns its id, which is all the message carries.
// Empty input writes no segment and gives an empty blob.
ISC_QUAD write_blob(Firebird::IAttachment* attachment, Firebird::ITransaction* tra, const std::string& bytes) {
  Status status;
  ISC_QUAD id{};
  Firebird::IBlob* blob = nullptr;
  try {
    status.call([&](auto* st) {
      blob = attachment->createBlob(st, tra, &id, 0, nullptr);
      std::size_t pos = 0;
      while (pos < bytes.size()) {
        // A segment's length must fit 16 bits: 70000 bytes go out as 65535 and then 4465.
        unsigned chunk = static_cast<unsigned>(std::min<std::size_t>(bytes.size() - pos, 65535));
        blob->putSegment(st, chunk, bytes.data() + pos);
        pos += chunk;
      }
      blob->close(st);
    });
  } catch (...) {
    // A successful close() already gives up the interface, so release() belongs to the failure
    // path alone; blob is still null when creating it failed.
    if (blob) blob->release();
    throw;
  }
  return id;
}

// The slot of a value of its own declared type that needs no conversion,
// most of what a row binds, found without the general checks; false for
// anything else. An integer that fits the column's own width goes in it,
// which spares the engine a conversion.
inline bool plain_slot(const Param& p, const SlotType& statement, SlotType& t) {
  // Blob slots need their contents written first, which describe_slot() does.
  if (statement.type == SQL_BLOB) return false;
  const Value& v = p.value();
  const FieldType type = p.data_type();
  if (auto i = std::get_if<std::int64_t>(&v); i && is_integer_type(type)) {
    // 2147483647 still fits the 32-bit slot, 2147483648 takes the 64-bit one. A column with a
    // scale also takes the 64-bit slot, sent with scale 0 for the engine to rescale.
    if (statement.scale == 0 && statement.type == SQL_LONG && *i >= INT32_MIN && *i <= INT32_MAX)
      t = SlotType{.type = SQL_LONG, .length = 4};
    else
      t = SlotType{.type = SQL_INT64, .length = 8};
    return true;
  }
  if (std::holds_alternative<double>(v) && (type == FieldType::ftFloat || type == FieldType::ftCurrency)) {
    t = SlotType{.type = SQL_DOUBLE, .length = 8};
    return true;
  }
  if (auto d = std::get_if<Decimal>(&v); d && type == FieldType::ftFMTBcd) {
    // Decimal counts its decimals as a positive number and the engine wants them negative: scale 2
    // becomes -2.
    t = SlotType{.type = SQL_INT64, .length = 8, .scale = -d->scale};
    return true;
  }
  auto text = std::get_if<std::string>(&v);
  // Text longer than the column is left to describe_slot(), which widens the slot to hold it.
  if (text && is_text_type(type) && (statement.type == SQL_TEXT || statement.type == SQL_VARYING) &&
      text->size() <= statement.length && text->size() <= 32765) {
    // The slot takes the column's length and not the text's, so a short and a long text in
    // successive rows share one layout and need no rebuild.
    t = SlotType{.type = SQL_VARYING, .length = std::max(1u, statement.length), .char_set = statement.char_set};
    return true;
  }
  return false;
}

// The general path, for nulls, blobs, dates and whatever needs converting. The order matters:
// conversion comes first, then the null test, so that a null creates no blob, and blob columns are
// dealt with before the value's own type is considered.
void describe_slot(Slot& s, const Param& p, const SlotType& statement, Firebird::IAttachment* attachment,
                   Firebird::ITransaction* tra) {
  s.null = false;
  const Value& v = p.value();
  // Slots are reused from call to call, so leftovers such as a scale or character set must go.
  s.t = SlotType{};
  // The pointer may lead into this very slot, so the slot must not move until its value has been
  // stored; bind() sizes the slot vector beforehand.
  s.value = coerce(p, s.converted) ? &s.converted : &v;
  SlotType& t = s.t;
  if (is_null(*s.value)) {
    s.null = true;
    t.type = null_type(p.data_type(), statement.type);
    // When the types agree, the null copies the statement's full description, length and character
    // set included.
    if (t.type == statement.type) {
      t = statement;
    } else if (t.type == SQL_VARYING) {
      t.length = 1;
    } else {
      // One byte for a boolean, four for a date or a time, eight for a 64-bit integer, a double or
      // a timestamp.
      t.length = t.type == SQL_BOOLEAN ? 1 : t.type == SQL_TYPE_DATE || t.type == SQL_TYPE_TIME ? 4 : 8;
    }
    return;
  }
  if (statement.type == SQL_BLOB) {
    // The engine does not turn other types into blobs: write one ourselves.
    auto* text = std::get_if<std::string>(s.value);
    // The blob is written now, during binding, and each further bind of the parameter writes a new
    // one.
    s.blob = write_blob(attachment, tra, text ? *text : to_display_text(*s.value));
    t = statement;
    t.length = sizeof(ISC_QUAD);
    return;
  }
  struct Visitor {
    SlotType& t;
    const Param& p;
    const SlotType& statement;
    // Nulls have returned above; the overload exists because std::visit needs one for every
    // alternative.
    void operator()(Null) {}
    void operator()(bool) { t.type = SQL_BOOLEAN, t.length = 1; }
    void operator()(std::int64_t) { t.type = SQL_INT64, t.length = 8; }
    void operator()(double) { t.type = SQL_DOUBLE, t.length = 8; }
    void operator()(const std::string& text) {
      // The slot's 16-bit length must hold the text plus its two-byte length prefix.
      if (text.size() > 32765) throw SqlError("parameter " + p.name() + ": text longer than 32765 bytes");
      t.type = SQL_VARYING;
      // For a column that is not text the slot is as long as the value: "42" sent to an INTEGER
      // column becomes a two-byte varchar that the engine converts.
      bool text_slot = statement.type == SQL_TEXT || statement.type == SQL_VARYING;
      // The column's own length keeps the layout the same from row to row.
      t.length = std::max<unsigned>({1, static_cast<unsigned>(text.size()), text_slot ? statement.length : 0});
      t.char_set = text_slot ? statement.char_set : 0;
    }
    void operator()(const Decimal& d) { t.type = SQL_INT64, t.length = 8, t.scale = -d.scale; }
    void operator()(const Date& d) { check_date(p, d), t.type = SQL_TYPE_DATE, t.length = sizeof(ISC_DATE); }
    void operator()(const Time& tm) { check_time(p, tm), t.type = SQL_TYPE_TIME, t.length = sizeof(ISC_TIME); }
    void operator()(const Timestamp& ts) {
      check_date(p, ts.date), check_time(p, ts.time);
      t.type = SQL_TIMESTAMP, t.length = sizeof(ISC_TIMESTAMP);
    }
  };
  std::visit(Visitor{t, p, statement}, *s.value);
}

template <class T>
void store(unsigned char* p, T v) {
  // Copying bytes avoids any demand on the alignment of p, which points into a plain byte buffer.
  std::memcpy(p, &v, sizeof v);
}

// The slot types other than those fill() handles inline.
void fill_other(unsigned char* p, const Slot& s) {
  const Value& value = *s.value;
  // The slot type was derived from this same value, so each std::get below finds the alternative
  // it names.
  switch (s.t.type) {
    case SQL_BLOB: store(p, s.blob); break;
    case SQL_BOOLEAN: store<FB_BOOLEAN>(p, std::get<bool>(value) ? FB_TRUE : FB_FALSE); break;
    case SQL_INT64:
      // Integers and decimals share this slot type. Only the unscaled number is stored, as the
      // scale is part of the layout: 12.34 is written as 1234 beside a scale of -2.
      if (auto d = std::get_if<Decimal>(&value))
        store<std::int64_t>(p, d->unscaled);
      else
        store<std::int64_t>(p, std::get<std::int64_t>(value));
      break;
    case SQL_DOUBLE: store<double>(p, std::get<double>(value)); break;
    case SQL_TYPE_DATE: {
      const auto& d = std::get<Date>(value);
      store(p, util()->encodeDate(d.year, d.month, d.day));
      break;
    }
    case SQL_TYPE_TIME: {
      const auto& t = std::get<Time>(value);
      store(p, util()->encodeTime(t.hour, t.minute, t.second, t.fraction));
      break;
    }
    case SQL_TIMESTAMP: {
      const auto& ts = std::get<Timestamp>(value);
      Firebird::IUtil* u = util();
      ISC_TIMESTAMP raw{u->encodeDate(ts.date.year, ts.date.month, ts.date.day),
                        u->encodeTime(ts.time.hour, ts.time.minute, ts.time.second, ts.time.fraction)};
      store(p, raw);
      break;
    }
    default: break;
  }
}

// Inline for texts and 32-bit integers, the slots a row binds most.
inline void fill(unsigned char* p, const Slot& s) {
  if (s.t.type == SQL_LONG) {
    // Only plain_slot() gives a non-null value this type, after checking its range, so the cast
    // loses nothing.
    store<std::int32_t>(p, static_cast<std::int32_t>(std::get<std::int64_t>(*s.value)));
  } else if (s.t.type == SQL_VARYING) {
    const auto& text = std::get<std::string>(*s.value);
    // A varchar is a 16-bit length followed by the bytes: "abc" is stored as 3 and three bytes.
    // What an earlier, longer text left behind them is ignored, because the length ends the value.
    store<std::uint16_t>(p, static_cast<std::uint16_t>(text.size()));
    std::memcpy(p + 2, text.data(), text.size());
  } else {
    fill_other(p, s);
  }
}

}  // namespace

// Drops the references to both metadata objects and forgets the layout, so the next bind() has to
// build one. The pointers are nulled, which makes a repeated call harmless.
void InputBinder::reset() {
  if (built_) built_->release();
  if (statement_meta_) statement_meta_->release();
  built_ = statement_meta_ = nullptr;
  statement_slots_.clear();
  built_types_.clear();
  buffer_.clear();
}

void InputBinder::describe(Firebird::IStatement* statement) {
  // The old layout belongs to the previous statement and must not be matched against the new one.
  reset();
  Status status;
  status.call([&](auto* st) {
    statement_meta_ = statement->getInputMetadata(st);
    unsigned count = statement_meta_->getCount(st);
    for (unsigned i = 0; i < count; ++i) {
      SlotType t;
      // The low bit only says whether the slot is nullable. Cleared, the type compares equal to
      // the SQL_ constants: 449 becomes 448, SQL_VARYING. build() sets the bit again.
      t.type = statement_meta_->getType(st, i) & ~1u;
      t.length = statement_meta_->getLength(st, i);
      t.scale = statement_meta_->getScale(st, i);
      t.sub_type = statement_meta_->getSubType(st, i);
      t.char_set = statement_meta_->getCharSet(st, i);
      statement_slots_.push_back(t);
    }
  });
}

// Replaces the message layout with one of these slot types, starting from the statement's own
// metadata. It clears the buffer, so the caller must store every value afterwards.
void InputBinder::build(const std::vector<SlotType>& types) {
  Status status;
  Firebird::IMetadataBuilder* builder = nullptr;
  if (built_) built_->release();
  built_ = nullptr;
  try {
    status.call([&](auto* st) {
      builder = statement_meta_->getBuilder(st);
      for (unsigned i = 0; i < types.size(); ++i) {
        const SlotType& t = types[i];
        builder->setType(st, i, t.type | 1);  // the low bit makes the slot nullable
        builder->setLength(st, i, t.length);  // setType keeps the old length
        builder->setScale(st, i, t.scale);
        builder->setSubType(st, i, t.sub_type);
        builder->setCharSet(st, i, t.char_set);
      }
      built_ = builder->getMetadata(st);
      // The engine decides the message's size and offsets, so they are read back from the finished
      // metadata and not computed here.
      buffer_.assign(built_->getMessageLength(st), 0);
      offsets_.resize(types.size());
      null_offsets_.resize(types.size());
      for (unsigned i = 0; i < types.size(); ++i) {
        offsets_[i] = built_->getOffset(st, i);
        null_offsets_[i] = built_->getNullOffset(st, i);
      }
    });
  } catch (...) {
    if (builder) builder->release();
    // With no recorded types the next bind() sees no matching layout and builds again, even if the
    // failure came after built_ was set.
    built_types_.clear();
    throw;
  }
  builder->release();
  // Recorded last, so the types never describe a layout that was only half built.
  built_types_ = types;
}

// Takes one pointer per marker in the order of the statement's slots; a parameter named twice in
// the text appears twice.
void InputBinder::bind(Firebird::IAttachment* attachment, Firebird::ITransaction* tra,
                       const std::vector<const Param*>& per_marker) {
  if (statement_slots_.size() != per_marker.size())
    throw SqlError("the statement has " + std::to_string(statement_slots_.size()) + " parameters, the text " +
                   std::to_string(per_marker.size()));
  // A statement without parameters needs no message.
  if (per_marker.empty()) return;
  // Kept between calls: a statement bound once per row allocates nothing.
  slots_.resize(per_marker.size());
  auto put = [&](std::size_t i) {
    unsigned char* base = buffer_.data();
    const Slot& s = slots_[i];
    // Any non-zero flag means null; the value bytes of a null slot are left as they were.
    store<std::int16_t>(base + null_offsets_[i], s.null ? -1 : 0);
    if (!s.null) fill(base + offsets_[i], s);
  };
  // While the values keep the layout built last, each goes into the message
  // as soon as it is described; another layout is built, then all go in.
  bool same_layout = built_ && built_types_.size() == per_marker.size();
  for (std::size_t i = 0; i < per_marker.size(); ++i) {
    // The usual values are described here, without a call.
    Slot& s = slots_[i];
    if (plain_slot(*per_marker[i], statement_slots_[i], s.t)) {
      s.null = false;
      // Points straight at the parameter's value, so a plain value is not copied before it reaches
      // the message.
      s.value = &per_marker[i]->value();
    } else {
      describe_slot(s, *per_marker[i], statement_slots_[i], attachment, tra);
    }
    // Once false it stays false. If the second of three slots changes type, the first has already
    // been stored, while the second and third are only described and wait for the new layout.
    same_layout = same_layout && slots_[i].t == built_types_[i];
    if (same_layout) put(i);
  }
  if (same_layout) return;
  types_.clear();
  for (const Slot& s : slots_) types_.push_back(s.t);
  build(types_);
  // Includes the slots stored during the loop, since build() wiped the buffer and may have moved
  // their offsets.
  for (std::size_t i = 0; i < slots_.size(); ++i) put(i);
}

}  // namespace lh::sql::detail
