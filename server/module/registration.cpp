/*
 * Writes and removes the registry entries by which clients find the type library, its two
 * interfaces and its two classes. RegisterServer enters the library first, then each class, and
 * gives KelCostServer the further entries of a remote data module; UnregisterServer takes them
 * away again. The key helpers are shared by both directions, so a path changed there changes for
 * both. All edits go to the tree the caller passes in, and this code keeps no state.
 */
#include "server/module/registration.h"

#include <filesystem>

#include "platform/com/guid.h"
#include "platform/text/encoding.h"
#include "server/module/type_library.h"

namespace lh::server {
namespace {

// The automation marshaler that dual interfaces name as their proxy.
constexpr std::string_view kAutomationProxy = "{00020424-0000-0000-C000-000000000046}";
constexpr std::string_view kCategoryName = "LedgerHub application servers";

std::string Utf8(std::u16string_view s) { return text::utf16_to_utf8(s); }
// Gives "1.0", which is both a part of the TypeLib path and the Version value of interfaces and
// classes, so the two cannot drift apart.
std::string Version() { return std::to_string(kLibraryMajor) + "." + std::to_string(kLibraryMinor); }
std::string ClassKey(const CoClassEntry& c) { return "CLSID\\" + com::FormatGuid(c.clsid); }
std::string CategoryKey() { return "Component Categories\\" + com::FormatGuid(CATID_AppServers); }
std::string ImplementedCategoryKey(const CoClassEntry& c) {
  return ClassKey(c) + "\\Implemented Categories\\" + com::FormatGuid(CATID_AppServers);
}

void RegisterTypeLibrary(com::RegistryTree& tree, const std::string& library_path) {
  std::string key = "TypeLib\\" + com::FormatGuid(LIBID_LedgerHub) + "\\" + Version();
  tree.SetValue(key, "", Utf8(kLibraryHelp));
  // The path below the version is the locale, 0 for neutral, and then the platform.
  tree.SetValue(key + "\\0\\linux64", "", library_path);
  tree.SetValue(key + "\\FLAGS", "", "0");
  tree.SetValue(key + "\\HELPDIR", "", std::filesystem::path(library_path).parent_path().string());
  for (const auto* entry : {&KelCostServerEntry(), &KelProjEntry()}) {
    std::string iface = "Interface\\" + com::FormatGuid(entry->iid);
    tree.SetValue(iface, "", Utf8(entry->name));
    tree.SetValue(iface + "\\ProxyStubClsid32", "", std::string(kAutomationProxy));
    tree.SetValue(iface + "\\TypeLib", "", com::FormatGuid(LIBID_LedgerHub));
    // The library id and this version together lead from an interface back to the TypeLib key
    // written above.
    tree.SetValue(iface + "\\TypeLib", "Version", Version());
  }
}

void UnregisterTypeLibrary(com::RegistryTree& tree) {
  // Names the library's key itself, above the version that registration appends.
  tree.DeleteKey("TypeLib\\" + com::FormatGuid(LIBID_LedgerHub));
  for (const auto* entry : {&KelCostServerEntry(), &KelProjEntry()})
    tree.DeleteKey("Interface\\" + com::FormatGuid(entry->iid));
}

// The standard entries of an in-process class.
void RegisterClass(com::RegistryTree& tree, const CoClassEntry& c, const std::string& library_path) {
  std::string key = ClassKey(c);
  std::string prog_id = Utf8(ProgIdOf(c));
  tree.SetValue(key, "", Utf8(c.doc));
  tree.SetValue(key + "\\InprocServer32", "", library_path);
  // Declares that the class may live in either kind of apartment, so its code has to cope with
  // calls from several threads.
  tree.SetValue(key + "\\InprocServer32", "ThreadingModel", "Both");
  tree.SetValue(key + "\\ProgID", "", prog_id);
  tree.SetValue(key + "\\TypeLib", "", com::FormatGuid(LIBID_LedgerHub));
  tree.SetValue(key + "\\Version", "", Version());
  tree.SetValue(prog_id, "", Utf8(c.doc));
  // Closes the circle: the ProgID key leads to the class id, and the ProgID value under the class
  // key leads back.
  tree.SetValue(prog_id + "\\Clsid", "", com::FormatGuid(c.clsid));
}

void UnregisterClass(com::RegistryTree& tree, const CoClassEntry& c) {
  tree.DeleteKey(ClassKey(c));
  // The ProgID key lies outside the class key, so it needs a deletion of its own.
  tree.DeleteKey(Utf8(ProgIdOf(c)));
}

// A remote data module: listed in the application-server category and given
// an AppID named by its class id.
void RegisterRemoteDataModule(com::RegistryTree& tree, const CoClassEntry& c) {
  std::string clsid = com::FormatGuid(c.clsid);
  tree.SetValue(CategoryKey(), "409", std::string(kCategoryName));
  // The key carries no value; its presence alone makes the class a member, and that is what
  // unregistration tests for.
  tree.CreateKey(ImplementedCategoryKey(c));
  tree.SetValue("AppID\\" + clsid, "", Utf8(c.doc));
  tree.SetValue(ClassKey(c), "AppID", clsid);
}

void UnregisterRemoteDataModule(com::RegistryTree& tree, const CoClassEntry& c) {
  // Has to go before the search below, or this class would still count as a member and the
  // category would never be removed.
  tree.DeleteKey(ImplementedCategoryKey(c));
  tree.DeleteKey("AppID\\" + com::FormatGuid(c.clsid));
  // The category's own entry goes with its last member.
  for (const auto& clsid : tree.SubKeys("CLSID"))
    if (tree.KeyExists("CLSID\\" + clsid + "\\Implemented Categories\\" + com::FormatGuid(CATID_AppServers))) return;
  // Reached only when no class under CLSID still implements the category.
  tree.DeleteKey(CategoryKey());
}

}  // namespace

void RegisterServer(com::RegistryTree& tree, const std::string& library_path) {
  RegisterTypeLibrary(tree, library_path);
  const auto& server = KelCostServerClass();
  RegisterClass(tree, server, library_path);
  RegisterRemoteDataModule(tree, server);
  // The values that let the socket and the web transport create the class;
  // a class key that is not there is skipped.
  if (tree.KeyExists(ClassKey(server))) {
    tree.SetValue(ClassKey(server), "Sockets", "1");
    tree.SetValue(ClassKey(server), "Web", "1");
  }
  // KelProj gets the class entries alone: no AppID, no category and no transport values.
  RegisterClass(tree, KelProjClass(), library_path);
}

void UnregisterServer(com::RegistryTree& tree) {
  const auto& server = KelCostServerClass();
  // DeleteValue on a key that is already gone does nothing.
  tree.DeleteValue(ClassKey(server), "Sockets");
  tree.DeleteValue(ClassKey(server), "Web");
  // Works on keys below the class key, which the next call deletes.
  UnregisterRemoteDataModule(tree, server);
  UnregisterClass(tree, server);
  UnregisterClass(tree, KelProjClass());
  UnregisterTypeLibrary(tree);
}

}  // namespace lh::server
