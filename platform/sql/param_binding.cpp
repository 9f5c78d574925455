#include "platform/sql/param_binding.h"

#include <ibase.h>

#include <cmath>
#include <cstring>

#include "platform/sql/sql_error.h"

namespace lh::sql::detail {

namespace {

bool isTextType(FieldType t) {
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

bool isIntegerType(FieldType t) {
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
// client side; every other conversion is left to the engine, whose errors
// name the offending value.
Value coerce(const Param& p) {
  const Value& v = p.value();
  FieldType t = p.dataType();
  if (isNull(v)) return v;
  if (isTextType(t) && !std::holds_alternative<std::string>(v)) return toDisplayText(v);
  if (isIntegerType(t)) {
    if (auto d = std::get_if<double>(&v)) {
      if (!std::isfinite(*d) || std::fabs(*d) > 9.2e18)
        throw SqlError("parameter " + p.name() + ": " + toDisplayText(v) + " is no integer");
      return static_cast<std::int64_t>(std::llround(*d));
    }
    if (auto b = std::get_if<bool>(&v)) return static_cast<std::int64_t>(*b ? 1 : 0);
  }
  if (t == FieldType::ftBoolean) {
    if (auto i = std::get_if<std::int64_t>(&v)) return *i != 0;
  }
  if ((t == FieldType::ftFloat || t == FieldType::ftCurrency)) {
    if (auto i = std::get_if<std::int64_t>(&v)) return static_cast<double>(*i);
    if (auto d = std::get_if<Decimal>(&v)) return d->toDouble();
  }
  return v;
}

// The SQL type a null of the declared type is sent as.
unsigned nullType(FieldType t, unsigned statementType) {
  if (isTextType(t)) return SQL_VARYING;
  if (isIntegerType(t)) return SQL_INT64;
  switch (t) {
    case FieldType::ftBoolean: return SQL_BOOLEAN;
    case FieldType::ftFloat:
    case FieldType::ftCurrency: return SQL_DOUBLE;
    case FieldType::ftDate: return SQL_TYPE_DATE;
    case FieldType::ftTime: return SQL_TYPE_TIME;
    case FieldType::ftDateTime:
    case FieldType::ftTimeStamp: return SQL_TIMESTAMP;
    default: return statementType == SQL_NULL ? SQL_VARYING : statementType;
  }
}

struct Slot {
  unsigned type = SQL_VARYING;
  unsigned length = 1;
  int scale = 0;
  int subType = 0;
  unsigned charSet = 0;
  bool null = false;
  Value value;
  ISC_QUAD blob{};
};

void checkDate(const Param& p, const Date& d) {
  if (d.month < 1 || d.month > 12 || d.day < 1 || d.day > 31 || d.year < 1 || d.year > 9999)
    throw SqlError("parameter " + p.name() + ": invalid date " + toDisplayText(d));
}

void checkTime(const Param& p, const Time& t) {
  if (t.hour < 0 || t.hour > 23 || t.minute < 0 || t.minute > 59 || t.second < 0 || t.second > 59 ||
      t.fraction < 0 || t.fraction > 9999)
    throw SqlError("parameter " + p.name() + ": invalid time " + toDisplayText(t));
}

ISC_QUAD writeBlob(Firebird::IAttachment* attachment, Firebird::ITransaction* tra, const std::string& bytes) {
  Status status;
  ISC_QUAD id{};
  Firebird::IBlob* blob = nullptr;
  try {
    status.call([&](auto* st) {
      blob = attachment->createBlob(st, tra, &id, 0, nullptr);
      std::size_t pos = 0;
      while (pos < bytes.size()) {
        unsigned chunk = static_cast<unsigned>(std::min<std::size_t>(bytes.size() - pos, 65535));
        blob->putSegment(st, chunk, bytes.data() + pos);
        pos += chunk;
      }
      blob->close(st);
    });
  } catch (...) {
    if (blob) blob->release();
    throw;
  }
  return id;
}

Slot describe(const Param& p, Firebird::IMessageMetadata* in, unsigned i, Firebird::IAttachment* attachment,
              Firebird::ITransaction* tra, Status& status) {
  Slot s;
  unsigned stmtType = status.call([&](auto* st) { return in->getType(st, i); }) & ~1u;
  s.subType = status.call([&](auto* st) { return in->getSubType(st, i); });
  unsigned stmtCharSet = status.call([&](auto* st) { return in->getCharSet(st, i); });
  s.value = coerce(p);
  if (isNull(s.value)) {
    s.null = true;
    s.type = nullType(p.dataType(), stmtType);
    if (s.type == stmtType) {
      s.length = status.call([&](auto* st) { return in->getLength(st, i); });
      s.scale = status.call([&](auto* st) { return in->getScale(st, i); });
      s.charSet = stmtCharSet;
    } else if (s.type == SQL_VARYING) {
      s.length = 1;
    }
    return s;
  }
  if (stmtType == SQL_BLOB) {
    // The engine does not turn other types into blobs: write one ourselves.
    auto* text = std::get_if<std::string>(&s.value);
    s.blob = writeBlob(attachment, tra, text ? *text : toDisplayText(s.value));
    s.type = SQL_BLOB;
    s.length = sizeof(ISC_QUAD);
    return s;
  }
  s.subType = 0;
  struct Visitor {
    Slot& s;
    const Param& p;
    unsigned stmtType, stmtCharSet;
    void operator()(Null) {}
    void operator()(bool) { s.type = SQL_BOOLEAN, s.length = 1; }
    void operator()(std::int64_t) { s.type = SQL_INT64, s.length = 8; }
    void operator()(double) { s.type = SQL_DOUBLE, s.length = 8; }
    void operator()(const std::string& text) {
      if (text.size() > 32765) throw SqlError("parameter " + p.name() + ": text longer than 32765 bytes");
      s.type = SQL_VARYING;
      s.length = std::max<unsigned>(1, static_cast<unsigned>(text.size()));
      s.charSet = (stmtType == SQL_TEXT || stmtType == SQL_VARYING) ? stmtCharSet : 0;
    }
    void operator()(const Decimal& d) { s.type = SQL_INT64, s.length = 8, s.scale = -d.scale; }
    void operator()(const Date& d) { checkDate(p, d), s.type = SQL_TYPE_DATE, s.length = sizeof(ISC_DATE); }
    void operator()(const Time& t) { checkTime(p, t), s.type = SQL_TYPE_TIME, s.length = sizeof(ISC_TIME); }
    void operator()(const Timestamp& ts) {
      checkDate(p, ts.date), checkTime(p, ts.time);
      s.type = SQL_TIMESTAMP, s.length = sizeof(ISC_TIMESTAMP);
    }
  };
  std::visit(Visitor{s, p, stmtType, stmtCharSet}, s.value);
  return s;
}

template <class T>
void store(unsigned char* p, T v) {
  std::memcpy(p, &v, sizeof v);
}

void fill(unsigned char* p, const Slot& s) {
  Firebird::IUtil* u = util();
  switch (s.type) {
    case SQL_BLOB: store(p, s.blob); break;
    case SQL_BOOLEAN: store<FB_BOOLEAN>(p, std::get<bool>(s.value) ? FB_TRUE : FB_FALSE); break;
    case SQL_INT64:
      if (auto d = std::get_if<Decimal>(&s.value))
        store<std::int64_t>(p, d->unscaled);
      else
        store<std::int64_t>(p, std::get<std::int64_t>(s.value));
      break;
    case SQL_DOUBLE: store<double>(p, std::get<double>(s.value)); break;
    case SQL_VARYING: {
      const auto& text = std::get<std::string>(s.value);
      store<std::uint16_t>(p, static_cast<std::uint16_t>(text.size()));
      std::memcpy(p + 2, text.data(), text.size());
      break;
    }
    case SQL_TYPE_DATE: {
      const auto& d = std::get<Date>(s.value);
      store(p, u->encodeDate(d.year, d.month, d.day));
      break;
    }
    case SQL_TYPE_TIME: {
      const auto& t = std::get<Time>(s.value);
      store(p, u->encodeTime(t.hour, t.minute, t.second, t.fraction));
      break;
    }
    case SQL_TIMESTAMP: {
      const auto& ts = std::get<Timestamp>(s.value);
      ISC_TIMESTAMP raw{u->encodeDate(ts.date.year, ts.date.month, ts.date.day),
                        u->encodeTime(ts.time.hour, ts.time.minute, ts.time.second, ts.time.fraction)};
      store(p, raw);
      break;
    }
    default: break;
  }
}

}  // namespace

void bindParams(InputMessage& out, Firebird::IStatement* statement, Firebird::IAttachment* attachment,
                Firebird::ITransaction* tra, const std::vector<const Param*>& perMarker) {
  Status status;
  Firebird::IMessageMetadata* in = status.call([&](auto* st) { return statement->getInputMetadata(st); });
  Firebird::IMetadataBuilder* builder = nullptr;
  try {
    unsigned count = status.call([&](auto* st) { return in->getCount(st); });
    if (count != perMarker.size())
      throw SqlError("the statement has " + std::to_string(count) + " parameters, the text " +
                     std::to_string(perMarker.size()));
    if (count == 0) {
      in->release();
      return;
    }
    std::vector<Slot> slots;
    slots.reserve(count);
    for (unsigned i = 0; i < count; ++i) slots.push_back(describe(*perMarker[i], in, i, attachment, tra, status));
    status.call([&](auto* st) {
      builder = in->getBuilder(st);
      for (unsigned i = 0; i < count; ++i) {
        const Slot& s = slots[i];
        builder->setType(st, i, s.type | 1);  // the low bit makes the slot nullable
        builder->setLength(st, i, s.length);  // setType keeps the old length
        builder->setScale(st, i, s.scale);
        builder->setSubType(st, i, s.subType);
        builder->setCharSet(st, i, s.charSet);
      }
      out.metadata = builder->getMetadata(st);
      out.buffer.assign(out.metadata->getMessageLength(st), 0);
      for (unsigned i = 0; i < count; ++i) {
        unsigned char* base = out.buffer.data();
        store<std::int16_t>(base + out.metadata->getNullOffset(st, i), slots[i].null ? -1 : 0);
        if (!slots[i].null) fill(base + out.metadata->getOffset(st, i), slots[i]);
      }
    });
  } catch (...) {
    if (builder) builder->release();
    in->release();
    throw;
  }
  builder->release();
  in->release();
}

}  // namespace lh::sql::detail
