/*
 * Builds a private installation for a test and converts between test values and what the COM
 * methods take and return. The constructor copies the library, points LEDGERHUB_REGISTRY at a file
 * in the temp folder and registers the copy; NewCostServer depends on that registration. The
 * variable belongs to the whole process, so two installations alive at once would share the
 * registry of the later one.
 */
#include "server/tests/server_install.h"

#include <dlfcn.h>

#include <cstdlib>
#include <stdexcept>

#include "platform/com/activation.h"
#include "platform/com/error_info.h"
#include "platform/packet/binary_packet.h"
#include "platform/packet/packet_file.h"
#include "platform/sql/query.h"
#include "platform/text/encoding.h"
#include "server/tests/fixtures/database_fixtures.h"
#include "server/module/type_library.h"

namespace lh::server::testing {

namespace fs = std::filesystem;

ServerInstall::ServerInstall() : temp_("lh-server") {
  library_ = temp_ / "libledgerhub.so";
  fs::copy_file(LEDGERHUB_LIBRARY, library_);
  ::setenv("LEDGERHUB_REGISTRY", (temp_ / "classes.reg").c_str(), 1);
  // The copy is loaded, not the built file, because registration records the path of the library
  // that runs it.
  void* handle = ::dlopen(library_.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) throw std::runtime_error(::dlerror());
  auto reg = reinterpret_cast<com::DllRegisterServerFn>(::dlsym(handle, "DllRegisterServer"));
  com::HRESULT hr = reg ? reg() : com::E_FAIL;
  ::dlclose(handle);
  if (com::Failed(hr)) throw std::runtime_error("registration failed");
}

// Runs before the members are destroyed, so the library copy can be unloaded while temp_ still
// exists. Release objects from NewCostServer first, since a library in use stays loaded.
ServerInstall::~ServerInstall() {
  com::CoFreeUnusedLibraries();
  ::unsetenv("LEDGERHUB_REGISTRY");
}

fs::path ServerInstall::MakeSystemDatabase(const std::string& name) {
  return fixtures::create_system_database(temp_ / name);
}

fs::path ServerInstall::MakeFullSystemDatabase(const std::string& name) {
  return fixtures::create_full_system_database(temp_ / name);
}

fs::path ServerInstall::MakeProjectDatabase(const std::string& name) {
  return fixtures::create_project_database(temp_ / name);
}

fs::path ServerInstall::InstallUpgradeScript() {
  fs::path script = temp_ / "DB.XML";
  fs::copy_file(LEDGERHUB_UPGRADE_SCRIPT, script, fs::copy_options::overwrite_existing);
  return script;
}

// The caller owns the returned reference and must Release it.
IKelCostServer* ServerInstall::NewCostServer() {
  com::CLSID clsid;
  if (com::Failed(com::CLSIDFromProgID(u"LedgerHub.KelCostServer", &clsid)))
    throw std::runtime_error("LedgerHub.KelCostServer is not registered");
  void* p = nullptr;
  if (com::Failed(com::CoCreateInstance(clsid, nullptr, IID_IKelCostServer, &p)))
    throw std::runtime_error("cannot create LedgerHub.KelCostServer");
  return static_cast<IKelCostServer*>(p);
}

// As in COM, GetErrorInfo hands over the calling thread's error and clears it. Call this on the
// thread that failed, and once: a second call gives an empty text.
std::string LastErrorDescription() {
  com::IErrorInfo* info = nullptr;
  if (com::GetErrorInfo(0, &info) != com::S_OK || !info) return "";
  com::BSTR d = nullptr;
  info->GetDescription(&d);
  std::string text = text::utf16_to_utf8(com::BstrView(d));
  com::SysFreeString(d);
  info->Release();
  return text;
}

com::Variant Text(std::u16string_view text) { return com::Variant::Text(text); }

std::string Gbk(std::string_view utf8) { return text::utf8_to_cp936(utf8); }

packet::DataPacket DecodePacket(const com::VARIANT& v) {
  const std::uint8_t* data = nullptr;
  std::size_t size = 0;
  if (!com::ByteArrayView(v, &data, &size)) throw std::runtime_error("not a packet: vt " + std::to_string(v.vt));
  return packet::decode_packet({data, size});
}

com::Variant EncodePacket(const packet::DataPacket& p) {
  auto bytes = packet::encode_binary(p);
  return com::ByteArrayVariant(bytes.data(), bytes.size());
}

// The query must yield at least one row whose first column is a 64-bit integer, such as COUNT(*);
// std::get throws on another type. The connection's own name keeps it apart from conSys in an SQL
// trace.
std::int64_t ScalarOf(const fs::path& database, const std::string& sql) {
  sql::Connection connection("conCheck");
  fixtures::configure_connection(connection, database);
  sql::Query query(connection);
  query.set_sql(Gbk(sql));
  query.open();
  return std::get<std::int64_t>(query.fields()[0].value());
}

// Items may be arrays themselves, which is how tests build a list of conditions.
com::Variant Array(std::initializer_list<com::Variant> items) {
  com::SAFEARRAY* psa = com::SafeArrayCreateVector(com::VT_VARIANT, 0, static_cast<std::uint32_t>(items.size()));
  std::int32_t i = 0;
  for (const auto& item : items) {
    com::SafeArrayPutElement(psa, &i, &item);
    ++i;
  }
  return com::Variant::Array(psa);
}

}  // namespace lh::server::testing
