#pragma once
// Table reads and delta uploads as both classes offer them: the cost server
// on the system database, the project object on its project file.
#include <cstdint>
#include <functional>

#include "platform/com/variant.h"
#include "platform/packet/provider.h"
#include "platform/sql/query.h"
#include "server/messages.h"

namespace lh::server {

// "SELECT * FROM <table> <condition>" with the named fields marked as key
// fields; the packet of all its rows. The query stays open.
com::Variant QueryTable(sql::Query& query, com::BSTR table_name, const com::VARIANT& index_field,
                        const com::VARIANT& condition);

// Applies a delta to the table through the provider, where-key-only; the
// packet of the changes that failed, or VT_NULL when all applied.
com::Variant UploadDelta(sql::Query& query, const packet::Provider& provider, com::BSTR table_name,
                         const com::VARIANT& delta);

// The packet of the changes that failed, or VT_NULL when all applied.
com::Variant FailedChanges(const packet::ApplyResult& result);

// Applies every non-empty delta of `deltas` to the table of the same index in
// `table_names` through `upload`, all in one transaction of `connection`;
// any failure, and any row that `upload` reports as not applied (in
// `failed`), rolls the whole batch back and fails with `failure` alone.
using UploadOne = std::function<com::HRESULT(com::BSTR table_name, const com::VARIANT& delta, com::VARIANT* failed)>;
void UploadBatch(sql::Connection& connection, std::uint32_t transaction_id, const com::VARIANT& table_names,
                 const com::VARIANT& deltas, MessageId failure, const UploadOne& upload);

// A number for a batch transaction, unique among this process's objects.
std::uint32_t NewTransactionId();

}  // namespace lh::server
