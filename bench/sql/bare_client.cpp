/*
 * Drives one Firebird attachment straight through the client interfaces, with raw message buffers.
 * Each public call starts a transaction, does its work and commits before returning, so no
 * transaction stays open between successful calls. They all report through the one status wrapper
 * st_, which throws on an engine error, so an object serves one thread at a time.
 */
#include "bare_client.h"

#include <ibase.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "bench_database.h"

namespace lh::bench {

BareClient::BareClient(const std::string& path)
    : master_(Firebird::fb_get_master_interface()), raw_(master_->getStatus()), st_(raw_) {
  Firebird::IUtil* util = master_->getUtilInterface();
  Firebird::IXpbBuilder* dpb = util->getXpbBuilder(&st_, Firebird::IXpbBuilder::DPB, nullptr, 0);
  dpb->insertString(&st_, isc_dpb_user_name, "SYSDBA");
  // Limits the attachment to the embedded engine, so the calls run in this process with no server
  // between.
  dpb->insertString(&st_, isc_dpb_config, "Providers=Engine12");
  Firebird::IProvider* provider = master_->getDispatcher();
  // The parameter block is read during this call, so it is disposed of only afterwards.
  att_ = provider->attachDatabase(&st_, path.c_str(), dpb->getBufferLength(&st_), dpb->getBuffer(&st_));
  provider->release();
  dpb->dispose();
}

BareClient::~BareClient() {
  // Detaching reports through st_, which writes into raw_, so raw_ must go last.
  att_->detach(&st_);
  raw_->dispose();
}

// The library's transactions are read committed (record versions, waiting
// on locks), as its connection settings say: the reference runs its
// statements in the same kind of transaction, so that the comparison is of
// the code around the engine and not of two isolation levels.
Firebird::ITransaction* BareClient::start_transaction() {
  Firebird::IXpbBuilder* tpb = master_->getUtilInterface()->getXpbBuilder(&st_, Firebird::IXpbBuilder::TPB, nullptr, 0);
  tpb->insertTag(&st_, isc_tpb_read_committed);
  tpb->insertTag(&st_, isc_tpb_rec_version);
  tpb->insertTag(&st_, isc_tpb_write);
  tpb->insertTag(&st_, isc_tpb_wait);
  Firebird::ITransaction* tra = att_->startTransaction(&st_, tpb->getBufferLength(&st_), tpb->getBuffer(&st_));
  tpb->dispose();
  return tra;
}

long BareClient::fetch_all(const char* sql) {
  Firebird::ITransaction* tra = start_transaction();
  Firebird::IStatement* stmt = att_->prepare(&st_, tra, 0, sql, 3, Firebird::IStatement::PREPARE_PREFETCH_METADATA);
  Firebird::IMessageMetadata* meta = stmt->getOutputMetadata(&st_);
  // One buffer takes each row in turn; the values are overwritten undecoded, leaving the cost of
  // the fetch alone.
  std::vector<unsigned char> row(meta->getMessageLength(&st_));
  Firebird::IResultSet* rs = stmt->openCursor(&st_, tra, nullptr, nullptr, meta, 0);
  long rows = 0;
  while (rs->fetchNext(&st_, row.data()) == Firebird::IStatus::RESULT_OK) ++rows;
  rs->close(&st_);
  meta->release();
  stmt->free(&st_);
  tra->commit(&st_);
  return rows;
}

void BareClient::execute(const char* sql) {
  // With no parameter block the engine's default transaction applies, not the read committed one
  // of start_transaction.
  Firebird::ITransaction* tra = att_->startTransaction(&st_, 0, nullptr);
  att_->execute(&st_, tra, 0, sql, 3, nullptr, nullptr, nullptr, nullptr);
  tra->commit(&st_);
}

void BareClient::insert_rows(const std::string& table, int rows) {
  Firebird::ITransaction* tra = start_transaction();
  // The eight markers fill the first eight names of kColumns; SYSID, the ninth, is the literal 1.
  std::string sql = "INSERT INTO " + table + " (" + kColumns + ") VALUES (?, ?, ?, ?, ?, ?, ?, ?, 1)";
  Firebird::IStatement* stmt = att_->prepare(&st_, tra, 0, sql.c_str(), 3, 0);
  Firebird::IMessageMetadata* meta = stmt->getInputMetadata(&st_);
  // Zeroed because the loop never writes the null indicators, and zero means not null.
  std::vector<unsigned char> msg(meta->getMessageLength(&st_), 0);
  auto at = [&](unsigned i) { return msg.data() + meta->getOffset(&st_, i); };
  // A varying text is a two-byte length followed by its bytes; s must fit the parameter's declared
  // length.
  auto text = [&](unsigned i, const std::string& s) {
    std::uint16_t n = static_cast<std::uint16_t>(s.size());
    std::memcpy(at(i), &n, 2);
    std::memcpy(at(i) + 2, s.data(), n);
  };
  const std::string gbk_name = "\xC8\xCB\xB9\xA4\xCD\xDA\xD4\xCB\xC6\xD5\xCD\xA8\xCD\xC1";
  for (int r = 0; r < rows; ++r) {
    text(0, "1-" + std::to_string(r));
    text(1, gbk_name + std::to_string(r));
    text(2, "1000m3");
    text(3, "RGWYPTT");
    // Ten consecutive rows share xm while zm is unique: row 25 sends 2 and 25.
    std::int32_t xm = r / 10, zm = r;
    std::memcpy(at(4), &xm, 4);
    std::memcpy(at(5), &zm, 4);
    // Cycles through seven values from 1.00 to 1.06; row 10 gives 1.03.
    double de = 1.0 + r % 7 * 0.01;
    std::memcpy(at(6), &de, 8);
    std::int64_t price = 123456 + r;
    std::memcpy(at(7), &price, 8);
    stmt->execute(&st_, tra, meta, msg.data(), nullptr, nullptr);
  }
  meta->release();
  stmt->free(&st_);
  tra->commit(&st_);
}

}  // namespace lh::bench
