#pragma once
// A private installation of ledgerhub for one test: a temp folder holding a
// copy of the library (so files "beside the library" are the test's own), a
// registry file with the classes registered, and the system database.
#include <filesystem>
#include <string>

#include "platform/com/variant.h"
#include "platform/packet/data_packet.h"
#include "server/interfaces.h"
#include "server/tests/fixtures/temp_folder.h"

namespace lh::server::testing {

class ServerInstall {
 public:
  ServerInstall();
  ~ServerInstall();

  const std::filesystem::path& folder() const { return temp_.path(); }
  std::filesystem::path operator/(const std::string& name) const { return temp_ / name; }
  // The library copy, registered.
  const std::filesystem::path& library() const { return library_; }

  // KELCOSTSYSTEM.FDB (or the name given) beside the library, from the fixtures.
  std::filesystem::path MakeSystemDatabase(const std::string& name = "KELCOSTSYSTEM.FDB");
  // The same with the rows the tagged operations read (libraries 1 to 9).
  std::filesystem::path MakeFullSystemDatabase(const std::string& name = "KELCOSTSYSTEM.FDB");
  // A project database file in the folder.
  std::filesystem::path MakeProjectDatabase(const std::string& name = "project.fdb");

  // The upgrade script shipped with the library, copied beside the library copy.
  std::filesystem::path InstallUpgradeScript();

  // A new KelCostServer, created through activation as a client creates it.
  IKelCostServer* NewCostServer();

 private:
  fixtures::TempFolder temp_;
  std::filesystem::path library_;
};

// The thread's error description after a failed call, as UTF-8.
std::string LastErrorDescription();

com::Variant Text(std::u16string_view text);
// UTF-8 text as the databases' code page 936 bytes.
std::string Gbk(std::string_view utf8);

// Packets at the COM boundary.
packet::DataPacket DecodePacket(const com::VARIANT& v);
com::Variant EncodePacket(const packet::DataPacket& p);

// The first column of the first row of a query (UTF-8 text) on a database
// file, read through a connection of the test's own.
std::int64_t ScalarOf(const std::filesystem::path& database, const std::string& sql);
// A VARIANT array of the given values, low bound 0.
com::Variant Array(std::initializer_list<com::Variant> items);

}  // namespace lh::server::testing
