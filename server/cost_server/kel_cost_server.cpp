/*
 * Serves records and updates of two queries, one on the system database and one on a project file,
 * to COM clients. An AS_ call takes app_server_lock_, finds its provider and query by name and
 * works on that pair inside Safe. The queries outlive a call, so a fetch can go on where the one
 * before it stopped. GetCondData instead opens a project file for the length of the call and
 * returns the rows of the given SQL as one packet.
 */
#include "server/cost_server/kel_cost_server.h"

#include "platform/com/safecall.h"
#include "platform/sqlpacket/query_record_source.h"
#include "platform/sqlpacket/sql_resolver.h"
#include "server/connection_setup.h"
#include "server/module/module.h"
#include "server/packet_variant.h"
#include "server/project_files/file_convention.h"
#include "server/settings.h"
#include "server/table_access.h"
#include "server/variant_args.h"

namespace lh::server {
namespace {

// Counts the records a provider writes, for AS_GetRecords' RecsOut.
class CountingSource : public packet::RecordSource {
 public:
  explicit CountingSource(packet::RecordSource& inner) : inner_(inner) {}
  std::vector<packet::FieldDef> fields() override { return inner_.fields(); }
  bool put_next(packet::PacketWriter& writer) override {
    bool more = inner_.put_next(writer);
    // put_next returns true for a record written, which adds 1; the false at the end of the rows
    // adds 0.
    count_ += more;
    return more;
  }
  int count() const { return count_; }

 private:
  packet::RecordSource& inner_;
  int count_ = 0;
};

}  // namespace

// ConfigureConnection blanks "Database", so RemoteDataModuleCreate has to come after it; in the
// other order the system database path would be wiped.
TKelCostServer::TKelCostServer(com::ModuleCounter& module) : ComObject(module), transaction_id_(NewTransactionId()) {
  auto settings = InstallationSettings::Load(SettingsFolder(), UserSettingsFile());
  ConfigureConnection(conComm, settings);
  ConfigureConnection(conSys, settings);
  RemoteDataModuleCreate();
}

TKelCostServer::~TKelCostServer() = default;

void TKelCostServer::RemoteDataModuleCreate() {
  system_database_ = IsYgzEdition(HostProgramFolder()) ? "KELCOSTSYSTEMYGZ.FDB" : "KELCOSTSYSTEM.FDB";
  // Opened by the first system-table call, then kept open.
  conSys.params().set("Database", WritableDataFolder() + system_database_);
}

// Pairs a provider with the query it reads, matching names without regard to case. An unknown name
// throws, so callers look it up inside Safe.
TKelCostServer::NamedProvider TKelCostServer::ProviderByName(BSTR name) {
  std::u16string_view n = com::BstrView(name);
  if (com::EqualsNoCase(n, u"dsprDataComm")) return {dsprDataComm, sqlqryComm};
  if (com::EqualsNoCase(n, u"dsprSys")) return {dsprSys, sqlqrySys};
  throw std::runtime_error("Provider not exported: " + FileNameOf(name));
}

HRESULT TKelCostServer::AS_ApplyUpdates(BSTR ProviderName, VARIANT Delta, std::int32_t MaxErrors,
                                        std::int32_t* ErrorCount, VARIANT*, VARIANT* Result) {
  std::lock_guard lock(app_server_lock_);
  // Cleared before the work, so a call that throws still leaves 0 here. Records that could not be
  // applied are reported through ErrorCount and Result instead.
  if (ErrorCount) *ErrorCount = 0;
  com::VariantClear(Result);
  return Safe([&] {
    auto named = ProviderByName(ProviderName);
    // A client may send updates without having fetched first; the query is opened here so that the
    // resolver is made from an active one.
    if (!named.query.active()) named.query.open();
    auto resolver = sqlpacket::SqlResolver::for_query(named.query);
    auto result = named.provider.apply_updates(PacketBytes(Delta, "Delta"), resolver, MaxErrors);
    if (ErrorCount) *ErrorCount = result.error_count;
    *Result = FailedChanges(result).Detach();
  });
}

HRESULT TKelCostServer::AS_GetRecords(BSTR ProviderName, std::int32_t Count, std::int32_t* RecsOut, std::int32_t Options,
                                      BSTR CommandText, VARIANT*, VARIANT*, VARIANT* Result) {
  std::lock_guard lock(app_server_lock_);
  if (RecsOut) *RecsOut = 0;
  com::VariantClear(Result);
  return Safe([&] {
    auto named = ProviderByName(ProviderName);
    if (com::SysStringLen(CommandText) > 0) throw std::runtime_error("CommandText changes are not allowed");
    // A fetch that reached the end, or a reset, starts again from the first row.
    constexpr std::int32_t grReset = 2;
    // Options is a set of bits: 3 & 2 is non-zero and resets, while 1 & 2 is 0 and an open query
    // goes on from its current row.
    if (named.query.active() && ((Options & grReset) || named.query.eof())) named.query.close();
    if (!named.query.active()) named.query.open();
    sqlpacket::QueryRecordSource source(named.query);
    CountingSource counting(source);
    *Result = PacketVariant(named.provider.get_records(counting, Count)).Detach();
    if (RecsOut) *RecsOut = counting.count();
  });
}

HRESULT TKelCostServer::AS_DataRequest(BSTR ProviderName, VARIANT, VARIANT* Result) {
  std::lock_guard lock(app_server_lock_);
  com::VariantClear(Result);
  // No provider answers data requests: the result stays empty.
  return Safe([&] { ProviderByName(ProviderName); });
}

HRESULT TKelCostServer::AS_GetProviderNames(VARIANT* Result) {
  std::lock_guard lock(app_server_lock_);
  com::VariantClear(Result);
  return Safe([&] {
    // Two elements from index 0, so i takes 0 and 1 below; another name in the list needs a larger
    // size here.
    com::SAFEARRAY* names = com::SafeArrayCreateVector(com::VT_VARIANT, 0, 2);
    com::Variant array = com::Variant::Array(names);
    std::int32_t i = 0;
    for (auto name : {u"dsprDataComm", u"dsprSys"}) {
      com::Variant text = com::Variant::Text(name);
      com::SafeArrayPutElement(names, &i, &text);
      ++i;
    }
    *Result = array.Detach();
  });
}

HRESULT TKelCostServer::AS_GetParams(BSTR ProviderName, VARIANT*, VARIANT* Result) {
  std::lock_guard lock(app_server_lock_);
  com::VariantClear(Result);
  return Safe([&] {
    // The lookup is kept for its check alone: an unknown name makes the call fail rather than
    // answer Null.
    ProviderByName(ProviderName);
    *Result = com::Variant::Null().Detach();  // the queries carry no output parameters
  });
}

HRESULT TKelCostServer::AS_RowRequest(BSTR ProviderName, VARIANT, std::int32_t, VARIANT*, VARIANT* Result) {
  std::lock_guard lock(app_server_lock_);
  com::VariantClear(Result);
  // A known name succeeds with Result left empty, as no row is fetched here.
  return Safe([&] { ProviderByName(ProviderName); });
}

HRESULT TKelCostServer::AS_Execute(BSTR ProviderName, BSTR CommandText, VARIANT*, VARIANT*) {
  std::lock_guard lock(app_server_lock_);
  return Safe([&] {
    auto named = ProviderByName(ProviderName);
    // Only the query's own text may run. A null or empty CommandText has length 0 and passes.
    if (com::SysStringLen(CommandText) > 0) throw std::runtime_error("CommandText changes are not allowed");
    named.query.execute();
  });
}

HRESULT TKelCostServer::GetCondData(BSTR FileName, BSTR sSql, VARIANT* Return) {
  com::VariantClear(Return);
  *Return = com::Variant::Bool(false).Detach();
  return Safe([&] {
    WithProjectFile(conComm, FileName, [&] {
      // This is the query that ProviderByName pairs with dsprDataComm, so the text set here is
      // shared with the AS_ calls under that name.
      sqlqryComm.set_sql(AnsiText(sSql));
      sqlqryComm.open();
      sqlpacket::QueryRecordSource source(sqlqryComm);
      com::Variant packet = PacketVariant(dsprDataComm.get_records(source, -1));
      // The False put in Return at the start gives way only once the packet is complete, so an
      // error in opening or reading leaves the caller with False.
      com::VariantClear(Return);
      *Return = packet.Detach();
    });
  });
}

}  // namespace lh::server
