/*
 * Checks what RegisterServer writes into a class registry and that UnregisterServer takes it all
 * away again. The first tests work on in-memory trees and compare their full text before and
 * after. The fixture tests load the built library and call its exported entry points, with
 * LEDGERHUB_REGISTRY naming a file in a temp folder that the test then reads back. The last test
 * forks two processes that change that one file at the same time.
 */
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "platform/com/activation.h"
#include "platform/com/guid.h"
#include "platform/com/registry.h"
#include "server/module/registration.h"
#include "server/module/type_library.h"

namespace lh::server {
namespace {

namespace fs = std::filesystem;

const std::string kServerKey = "CLSID\\" + com::FormatGuid(CLSID_KelCostServer);
const std::string kProjKey = "CLSID\\" + com::FormatGuid(CLSID_KelProj);

TEST(Registration, WritesEveryEntryOnceAndRemovesThemAll) {
  // The standard root keys exist on every machine and stay.
  com::RegistryTree tree;
  // Created before the snapshot: root keys that UnregisterServer leaves standing would otherwise
  // make the final text differ from `before`.
  for (const char* root : {"AppID", "CLSID", "Component Categories", "Interface", "TypeLib"}) tree.CreateKey(root);
  // A foreign class under CLSID shows that unregistering takes out its own subkeys and not the
  // whole branch.
  tree.SetValue("CLSID\\{00000000-0000-0000-0000-000000000001}", "", "someone else's class");
  const std::string before = tree.ToText();

  RegisterServer(tree, "/opt/ledgerhub/libledgerhub.so");
  const std::string once = tree.ToText();
  RegisterServer(tree, "/opt/ledgerhub/libledgerhub.so");
  EXPECT_EQ(tree.ToText(), once) << "registering twice leaves one set of entries";

  EXPECT_EQ(tree.GetValue(kServerKey, ""), "KelCostServer Object");
  EXPECT_EQ(tree.GetValue(kServerKey + "\\InprocServer32", ""), "/opt/ledgerhub/libledgerhub.so");
  EXPECT_EQ(tree.GetValue(kServerKey + "\\InprocServer32", "ThreadingModel"), "Both");
  EXPECT_EQ(tree.GetValue(kServerKey + "\\ProgID", ""), "LedgerHub.KelCostServer");
  EXPECT_EQ(tree.GetValue(kServerKey + "\\TypeLib", ""), com::FormatGuid(LIBID_LedgerHub));
  EXPECT_EQ(tree.GetValue(kServerKey + "\\Version", ""), "1.0");
  EXPECT_EQ(tree.GetValue(kServerKey, "Sockets"), "1");
  EXPECT_EQ(tree.GetValue(kServerKey, "Web"), "1");
  EXPECT_EQ(tree.GetValue(kServerKey, "AppID"), com::FormatGuid(CLSID_KelCostServer));
  EXPECT_TRUE(tree.KeyExists("AppID\\" + com::FormatGuid(CLSID_KelCostServer)));
  EXPECT_TRUE(tree.KeyExists(kServerKey + "\\Implemented Categories\\" + com::FormatGuid(CATID_AppServers)));
  EXPECT_EQ(tree.GetValue("LedgerHub.KelCostServer\\Clsid", ""), com::FormatGuid(CLSID_KelCostServer));
  EXPECT_EQ(tree.GetValue("LedgerHub.KelProj\\Clsid", ""), com::FormatGuid(CLSID_KelProj));
  EXPECT_EQ(tree.GetValue(kProjKey + "\\InprocServer32", "ThreadingModel"), "Both");
  // A value that is not there converts to false, so this checks absence, not an empty text.
  EXPECT_FALSE(tree.GetValue(kProjKey, "Sockets")) << "only the cost server is offered to the transports";
  EXPECT_EQ(tree.GetValue("TypeLib\\" + com::FormatGuid(LIBID_LedgerHub) + "\\1.0", ""), "LedgerHub Library");

  UnregisterServer(tree);
  EXPECT_EQ(tree.ToText(), before) << "unregistering after a second registration removes everything it wrote";
}

TEST(Registration, UnregisteringWhenTheClassKeyIsGoneIsNoError) {
  com::RegistryTree tree;
  RegisterServer(tree, "/x/libledgerhub.so");
  // With the cost server's class key already gone, UnregisterServer must still go on to the ProgID
  // and the KelProj entries, which the checks below look for.
  ASSERT_TRUE(tree.DeleteKey(kServerKey));
  EXPECT_NO_THROW(UnregisterServer(tree));
  EXPECT_FALSE(tree.KeyExists("LedgerHub.KelCostServer"));
  EXPECT_FALSE(tree.KeyExists(kProjKey));
  com::RegistryTree empty;
  EXPECT_NO_THROW(UnregisterServer(empty));
}

class LibraryRegistration : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes that run side by side out of each other's folder.
    dir_ = fs::temp_directory_path() / ("lh-reg-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
    file_ = dir_ / "classes.reg";
    fs::remove(file_);
    ::setenv("LEDGERHUB_REGISTRY", file_.c_str(), 1);
  }
  void TearDown() override {
    ::unsetenv("LEDGERHUB_REGISTRY");
    fs::remove_all(dir_);
  }
  // Loads the library, calls the named export and unloads it again, so each call starts from a
  // fresh dlopen. A library that does not load gives CO_E_DLLNOTFOUND, a missing export
  // CO_E_ERRORINDLL. Both entry points share one signature, so one function type serves for
  // registering and unregistering.
  static com::HRESULT CallEntry(const char* name) {
    void* handle = ::dlopen(LEDGERHUB_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    if (!handle) return com::CO_E_DLLNOTFOUND;
    auto fn = reinterpret_cast<com::DllRegisterServerFn>(::dlsym(handle, name));
    com::HRESULT hr = fn ? fn() : com::CO_E_ERRORINDLL;
    ::dlclose(handle);
    return hr;
  }
  fs::path dir_, file_;
};

TEST_F(LibraryRegistration, EntryPointsRegisterTheLibrarysOwnPath) {
  ASSERT_EQ(CallEntry("DllRegisterServer"), com::S_OK);
  auto tree = com::Registry::Read(file_);
  // The expected path is made canonical because the build's path may hold links or relative parts,
  // and the comparison is on plain text.
  EXPECT_EQ(tree.GetValue(kServerKey + "\\InprocServer32", ""), fs::canonical(LEDGERHUB_LIBRARY).string());

  com::CLSID clsid;
  ASSERT_EQ(com::CLSIDFromProgID(u"LedgerHub.KelProj", &clsid), com::S_OK);
  EXPECT_EQ(clsid, CLSID_KelProj);
  ASSERT_EQ(CallEntry("DllUnregisterServer"), com::S_OK);
  EXPECT_EQ(com::CLSIDFromProgID(u"LedgerHub.KelProj", &clsid), com::CO_E_CLASSSTRING);
  std::string left = com::Registry::Read(file_).ToText();
  for (const auto& guid : {CLSID_KelCostServer, CLSID_KelProj, LIBID_LedgerHub, IID_IKelCostServer, IID_IKelProj})
    EXPECT_EQ(left.find(com::FormatGuid(guid)), std::string::npos) << left;
  EXPECT_EQ(left.find("LedgerHub"), std::string::npos) << left;
}

TEST_F(LibraryRegistration, TwoProcessesRegisteringAtOnceLeaveAValidRegistry) {
  // Another class is registered beside ours throughout, so lost updates would show.
  std::vector<pid_t> children;
  // Each child registers on even rounds and unregisters on odd ones, so round 39 leaves the
  // classes removed; the extra registration after the loop puts them back.
  for (int p = 0; p < 2; ++p) {
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      for (int i = 0; i < 40; ++i) {
        // _exit ends the child without running the exit handlers and test teardown it inherited
        // from the parent, which would delete the shared folder.
        if (CallEntry(i % 2 ? "DllUnregisterServer" : "DllRegisterServer") != com::S_OK) ::_exit(1);
        // Child p adds the value names 0 to 39 under its own key. A process that wrote back an
        // outdated tree would drop some of them, and the counts of 40 below would fail.
        com::Registry::Update([&](com::RegistryTree& t) { t.SetValue("Other" + std::to_string(p), std::to_string(i), "x"); });
      }
      if (CallEntry("DllRegisterServer") != com::S_OK) ::_exit(1);
      ::_exit(0);
    }
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  com::RegistryTree tree;
  ASSERT_NO_THROW(tree = com::Registry::Read(file_));
  // Whichever child makes the last change ends with a registration, so the classes must be present
  // here.
  EXPECT_EQ(tree.GetValue(kServerKey, "Sockets"), "1");
  EXPECT_EQ(tree.ValueNames("Other0").size(), 40u);
  EXPECT_EQ(tree.ValueNames("Other1").size(), 40u);
}

}  // namespace
}  // namespace lh::server
