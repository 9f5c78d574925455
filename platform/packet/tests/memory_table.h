/*
 * Stands in for the database side of a provider run. prepare checks the delta's fields against the
 * table's own, begin_transaction copies the rows, apply changes them one update at a time, and
 * rollback_transaction puts the copy back. The rows, the counters and the where log are public, so
 * a test can fill the table first and inspect it afterwards.
 */
#pragma once
// A small table in memory that stores what a provider resolves into it, so
// provider tests can check the rows that result. Inserts of a key that is
// already stored fail like a unique index would.

#include <algorithm>
#include <string>
#include <vector>

#include "platform/packet/filter_expression.h"
#include "platform/packet/resolver.h"

namespace lh::packet::testing {

class MemoryTable : public Resolver {
public:
  MemoryTable(std::string name, std::vector<FieldDef> fields, std::string unique_field)
      : name_(std::move(name)), fields_(std::move(fields)), unique_(std::move(unique_field)) {}

  std::vector<std::vector<Value>> rows;
  int begins = 0, commits = 0, rollbacks = 0;
  // Set by a test to act as if the caller had already opened a transaction; in_transaction then
  // reports true without any begin.
  bool outer_transaction = false;
  std::vector<std::string> where_log;  // "ID,NAME" per located change

  void prepare(const DataPacket& delta) override { check_delta_fields(delta, fields_, "table " + name_); }
  bool in_transaction() override { return outer_transaction || open_; }
  void begin_transaction() override {
    ++begins;
    open_ = true;
    // There is one copy, so a rollback returns to the state at the latest begin.
    saved_ = rows;
  }
  void commit_transaction() override {
    ++commits;
    open_ = false;
  }
  void rollback_transaction() override {
    ++rollbacks;
    open_ = false;
    rows = saved_;
  }

  std::int64_t apply(const UpdateRow& row, UpdateMode mode) override {
    if (row.kind == UpdateKind::insert) {
      // Fields the insert doesn't set keep the default Value, which is NULL.
      std::vector<Value> r(fields_.size());
      for (const FieldChange* c : row.set_fields()) r[column(c->field->name())] = c->new_value;
      const std::size_t u = column(unique_);
      // The check runs before push_back, so a refused insert leaves the rows as they were.
      for (const auto& existing : rows)
        if (compare_values(existing[u], r[u]) == 0) throw ResolveError("violation of unique key on " + unique_, 335544665);
      rows.push_back(std::move(r));
      return 1;
    }
    const auto where = row.where_fields(mode);
    std::string names;
    for (const FieldChange* c : where) names += (names.empty() ? "" : ",") + c->field->name();
    // Inserts return before this point, so a delta with one modify, one delete and one insert logs
    // two entries.
    where_log.push_back(names);
    auto matches = [&](const std::vector<Value>& r) {
      return std::all_of(where.begin(), where.end(), [&](const FieldChange* c) {
        const Value& have = r[column(c->field->name())];
        // NULL matches NULL here, unlike in SQL's "=", so a row whose old value was NULL can still
        // be located.
        return c->old_value.is_null() ? have.is_null() : (!have.is_null() && compare_values(have, c->old_value) == 0);
      });
    };
    std::int64_t n = 0;
    if (row.kind == UpdateKind::remove) {
      n = static_cast<std::int64_t>(std::erase_if(rows, matches));
    } else {
      const auto set = row.set_fields();
      for (auto& r : rows) {
        // The whole row is matched before any of its columns is written, so changing a column that
        // also locates the row is harmless.
        if (!matches(r)) continue;
        for (const FieldChange* c : set) r[column(c->field->name())] = c->new_value;
        ++n;
      }
    }
    // The caller needs the exact count: 0 means the record was not found, and more than 1 means
    // the update was ambiguous.
    return n;
  }

  std::size_t column(const std::string& name) const {
    for (std::size_t i = 0; i < fields_.size(); ++i)
      if (same_name(fields_[i].name(), name)) return i;
    throw std::runtime_error("no column " + name);
  }

private:
  std::string name_;
  std::vector<FieldDef> fields_;
  std::string unique_;
  bool open_ = false;
  std::vector<std::vector<Value>> saved_;
};

}  // namespace lh::packet::testing
