#pragma once
// The provider's back end over the SQL layer: each change of a delta becomes
// an INSERT, UPDATE or DELETE on one table, located by the key fields
// (where-key-only) or as the update mode says. Statements of one shape are
// prepared once and reused. When the connection has no explicit transaction
// the provider brackets the delta in one of its own; otherwise the changes
// join the connection's transaction.
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/packet/resolver.h"
#include "platform/sql/query.h"

namespace lh::sqlpacket {

class SqlResolver : public packet::Resolver {
 public:
  // `table` and `fields` describe the target; field names are its column names.
  SqlResolver(sql::Connection& connection, std::string table, std::vector<packet::FieldDef> fields);
  // The table an open query reads ("Select * from T WHERE 1<>1"); its fields
  // must all come from that one table.
  static SqlResolver for_query(sql::Query& query);

  const std::string& table() const { return table_; }

  void prepare(const packet::DataPacket& delta) override;
  bool in_transaction() override;
  void begin_transaction() override;
  void commit_transaction() override;
  void rollback_transaction() override;
  std::int64_t apply(const packet::UpdateRow& row, packet::UpdateMode mode) override;

 private:
  const std::string& column_of(const packet::FieldDef& field) const;
  std::unique_ptr<sql::Query> prepare_statement(packet::UpdateKind kind,
                                                const std::vector<const packet::FieldChange*>& sets,
                                                const std::vector<const packet::FieldChange*>& wheres) const;

  sql::Connection& connection_;
  std::string table_;
  std::vector<packet::FieldDef> fields_;
  // Statements by shape (kind, written fields, locating fields).
  std::unordered_map<std::string, std::unique_ptr<sql::Query>> statements_;
  // The SQL trace, looked up once per delta in prepare() rather than for
  // each of its statements; on the heap so the statements' view of it
  // survives a move of the resolver.
  std::unique_ptr<std::optional<sql::SqlTrace>> trace_ = std::make_unique<std::optional<sql::SqlTrace>>();
  bool trace_decided_ = false;
  std::string shape_;  // the current row's, kept to reuse its buffer
  std::string last_shape_;
  sql::Query* last_statement_ = nullptr;  // the statement of last_shape_
  // The current row's written and locating fields, kept to reuse their storage.
  std::vector<const packet::FieldChange*> sets_, wheres_;
};

}  // namespace lh::sqlpacket
