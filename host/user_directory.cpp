/*
 * Checks user names and passwords against a text file of name:hash lines, using libsodium. Verify
 * first compares a keyed digest with that of a recent successful login and otherwise runs the slow
 * password hash. The loaded hashes and remembered digests share one mutex, which is released
 * during the slow hash so that logins do not wait for each other there. A changed modification
 * time makes the next Verify read the file again, so what AddUser writes takes effect without a
 * restart.
 */
#include "host/user_directory.h"

#include <fcntl.h>
#include <sodium.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <vector>

namespace lh::host {
namespace fs = std::filesystem;
namespace {

constexpr auto kRememberFor = std::chrono::minutes(10);

void InitSodium() {
  // sodium_init returns 1 when the library is already running, so only a negative result is a
  // failure and repeated calls are fine.
  if (sodium_init() < 0) throw UserFileError("libsodium cannot start");
}

std::map<std::string, std::string> ReadUsers(const fs::path& file) {
  std::ifstream in(file);
  if (!in) throw UserFileError("cannot read the users file " + file.string());
  std::map<std::string, std::string> users;
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line.front() == '#') continue;
    // Splits at the first colon, so the rest may contain more of them. Lines without a name or a
    // colon are skipped, and of two lines for one name the last wins.
    auto colon = line.find(':');
    if (colon == std::string::npos || colon == 0) continue;
    users[line.substr(0, colon)] = line.substr(colon + 1);
  }
  return users;
}

}  // namespace

bool IsValidUserName(const std::string& name) {
  if (name.empty() || name.size() > 128) return false;
  // A colon or a line break would break the name:hash format. The unsigned type lets bytes from
  // 0x80 up pass, so UTF-8 names are allowed; as signed values they could be negative and fail the
  // test against 0x20.
  for (unsigned char c : name)
    if (c == ':' || c < 0x20 || c == 0x7f) return false;
  return true;
}

UserDirectory::UserDirectory(fs::path file) : file_(std::move(file)) {
  InitSodium();
  // A fresh random key for each object makes the remembered digests worthless outside it.
  randombytes_buf(key_, sizeof key_);
  std::lock_guard lock(mutex_);
  ReloadIfChanged();
}

// The caller must hold mutex_. The time stamp is taken before reading, so a write during the read
// is normally noticed at the next call. Remembered logins go with the old hashes; otherwise a
// replaced password would stay valid until its entry expired.
void UserDirectory::ReloadIfChanged() {
  std::error_code ec;
  auto stamp = fs::last_write_time(file_, ec);
  if (ec) throw UserFileError("cannot read the users file " + file_.string() + ": " + ec.message());
  if (stamp == loaded_at_ && !hashes_.empty()) return;
  hashes_ = ReadUsers(file_);
  remembered_.clear();
  loaded_at_ = stamp;
}

std::string UserDirectory::Digest(const std::string& name, const std::string& password) const {
  // The NUL keeps the two parts apart: without it "ab" with "c" and "a" with "bc" would give the
  // same digest.
  std::string message = name + '\0' + password;
  unsigned char out[32];
  crypto_generichash(out, sizeof out, reinterpret_cast<const unsigned char*>(message.data()), message.size(), key_,
                     sizeof key_);
  sodium_memzero(message.data(), message.size());
  return std::string(reinterpret_cast<char*>(out), sizeof out);
}

bool UserDirectory::Verify(const std::string& name, const std::string& password) {
  std::string hash;
  std::string digest = Digest(name, password);
  {
    std::lock_guard lock(mutex_);
    ReloadIfChanged();
    auto known = remembered_.find(name);
    // A mismatch is not a refusal yet; it falls through to the full check, which decides.
    if (known != remembered_.end() && known->second.until > std::chrono::steady_clock::now() &&
        sodium_memcmp(known->second.digest.data(), digest.data(), digest.size()) == 0)
      return true;
    auto it = hashes_.find(name);
    if (it != hashes_.end()) hash = it->second;
  }
  // An unknown name costs as much as a known one, so timing tells no names.
  static const std::string decoy = [] {
    char out[crypto_pwhash_STRBYTES];
    if (crypto_pwhash_str(out, "decoy", 5, crypto_pwhash_OPSLIMIT_INTERACTIVE, crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0)
      throw UserFileError("not enough memory to verify passwords");
    return std::string(out);
  }();
  const std::string& against = hash.empty() ? decoy : hash;
  // The hash check stands first so that it also runs for an unknown name; the second condition
  // then refuses that name even if the password happens to match the decoy.
  bool ok = crypto_pwhash_str_verify(against.c_str(), password.data(), password.size()) == 0 && !hash.empty();
  if (ok) {
    std::lock_guard lock(mutex_);
    // The time counts from the full check; hits on the remembered digest do not extend it.
    remembered_[name] = Remembered{digest, std::chrono::steady_clock::now() + kRememberFor};
  }
  return ok;
}

void AddUser(const fs::path& file, const std::string& name, const std::string& password) {
  InitSodium();
  if (!IsValidUserName(name)) throw UserFileError("not a valid user name: \"" + name + "\"");
  if (password.empty()) throw UserFileError("the password is empty");
  char hash[crypto_pwhash_STRBYTES];
  if (crypto_pwhash_str(hash, password.data(), password.size(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                        crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0)
    throw UserFileError("not enough memory to hash the password");

  std::vector<std::string> lines;
  bool replaced = false;
  if (std::ifstream in(file); in) {
    std::string line;
    while (std::getline(in, line)) {
      // The colon is part of the comparison, so adding "al" leaves the line of "alice" alone.
      // Comments and other users are copied unchanged.
      if (line.rfind(name + ":", 0) == 0) {
        line = name + ":" + hash;
        replaced = true;
      }
      lines.push_back(line);
    }
  }
  if (!replaced) lines.push_back(name + ":" + hash);
  std::ostringstream text;
  for (const auto& l : lines) text << l << '\n';
  const std::string body = text.str();

  // The new text goes to a file beside the old one and is synced before the rename replaces it in
  // one step, so a reader sees either the old or the new list. A short write counts as failure and
  // leaves the old file in place.
  fs::path temp = file;
  temp += ".new";
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) throw UserFileError("cannot write " + temp.string());
  bool written = ::write(fd, body.data(), body.size()) == static_cast<ssize_t>(body.size()) && ::fsync(fd) == 0;
  ::close(fd);
  std::error_code ec;
  if (written) fs::rename(temp, file, ec);
  if (!written || ec) {
    fs::remove(temp, ec);
    throw UserFileError("cannot write " + file.string());
  }
}

}  // namespace lh::host
