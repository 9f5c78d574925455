#pragma once
// Applies a client data set's change log to a Jet table by key: the Jet
// back end of the provider. A change matches the stored rows whose where
// fields (by the provider's update mode) equal their original values.
//
// The engine commits every row change on its own, so the resolver keeps an
// undo list while a delta runs: rolling back applies the inverse changes in
// reverse order (re-inserted rows may land at new places in the file).
//
// A resolver kept for one open file remembers where the rows of its table
// live by their where values: the first change scans the table, later ones
// read just the remembered rows and check that they still hold those values
// (another program may change the file meanwhile); a row not found so falls
// back to a scan. A row another program adds with the values of a row
// already remembered is not seen until the next scan.

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/jet/database.h"
#include "platform/packet/resolver.h"

namespace lh::jet {

class JetResolver : public packet::Resolver {
public:
  JetResolver(Database& db, std::string table);

  void prepare(const packet::DataPacket& delta) override;
  bool in_transaction() override { return false; }
  void begin_transaction() override;
  void commit_transaction() override;
  void rollback_transaction() override;
  std::int64_t apply(const packet::UpdateRow& row, packet::UpdateMode mode) override;

private:
  std::vector<Record> matching(const packet::UpdateRow& row, packet::UpdateMode mode);
  std::string remembered_key(const Record& r) const;
  void remember(RowLocation at);
  void forget(const Record& r);
  NamedValues values_to_set(const packet::UpdateRow& row) const;
  NamedValues all_values(const Record& r) const;

  Database& db_;
  std::string table_;
  TableDef def_;
  std::vector<std::function<void()>> undo_;
  // Row places by the text of their values in `remembered_columns_`.
  bool remembering_ = false;
  std::vector<std::size_t> remembered_columns_;
  std::map<std::string, std::vector<RowLocation>> remembered_;
};

}  // namespace lh::jet
