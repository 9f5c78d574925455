#pragma once
// The host's users: a file of lines "NAME:HASH", HASH an Argon2id string of
// libsodium's crypto_pwhash_str. Verifying costs tens of milliseconds and
// 64 MiB by design, so a password that verified is remembered for a while as
// a keyed digest (never in the clear), and a client that opens many sessions
// pays that cost once.
#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>

namespace lh::host {

class UserFileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class UserDirectory {
 public:
  explicit UserDirectory(std::filesystem::path file);

  // True when NAME is a user of the file and PASSWORD is theirs. The file is
  // read again when it changed, so users added while the host runs count.
  bool Verify(const std::string& name, const std::string& password);

 private:
  struct Remembered {
    std::string digest;
    std::chrono::steady_clock::time_point until;
  };
  void ReloadIfChanged();
  std::string Digest(const std::string& name, const std::string& password) const;

  std::filesystem::path file_;
  std::mutex mutex_;
  std::filesystem::file_time_type loaded_at_{};
  std::map<std::string, std::string> hashes_;
  std::map<std::string, Remembered> remembered_;
  unsigned char key_[32];
};

// Adds NAME with PASSWORD to FILE, or gives an existing NAME the new password;
// the file is written whole beside itself and renamed into place, readable by
// its owner only.
void AddUser(const std::filesystem::path& file, const std::string& name, const std::string& password);

// A name may not hold ':' (the separator), control characters or be empty.
bool IsValidUserName(const std::string& name);

}  // namespace lh::host
