#include "platform/com/registry.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <system_error>

namespace lh::com {
namespace {

constexpr std::string_view kHeader = "Windows Registry Editor Version 5.00";
constexpr std::string_view kRoot = "HKEY_CLASSES_ROOT";

// Folds ASCII letters only and ignores the locale, so the map keys come out the same in every
// process. Other bytes pass unchanged: two names that differ in the case of a non-ASCII letter are
// different names.
std::string Fold(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// Drops empty parts, so leading, trailing and doubled backslashes do not matter: "\CLSID\\X\"
// gives "CLSID" and "X". An empty path gives no parts, which the lookups take as the root. The
// parts are views into path and must not outlive its text.
std::vector<std::string_view> SplitPath(std::string_view path) {
  std::vector<std::string_view> parts;
  while (!path.empty()) {
    auto pos = path.find('\\');
    auto part = path.substr(0, pos);
    if (!part.empty()) parts.push_back(part);
    if (pos == std::string_view::npos) break;
    path.remove_prefix(pos + 1);
  }
  return parts;
}

// Escapes just the two characters that Unquote treats specially: the text a\b is written as
// "a\\b".
std::string Quote(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '\\' || c == '"') out.push_back('\\');
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

// Reads a quoted string at text[pos]; pos moves past the closing quote.
bool Unquote(std::string_view text, std::size_t& pos, std::string& out) {
  if (pos >= text.size() || text[pos] != '"') return false;
  ++pos;
  out.clear();
  while (pos < text.size()) {
    char c = text[pos++];
    if (c == '"') return true;
    // A backslash makes the next character literal, whatever it is, so \" does not end the string
    // and \n reads as a plain n. A backslash at the end of the text has nothing to escape and
    // fails.
    if (c == '\\') {
      if (pos >= text.size()) return false;
      c = text[pos++];
    }
    out.push_back(c);
  }
  return false;
}

// Reads errno, so call it before any cleanup that could overwrite the value.
std::system_error SysError(const std::string& what, const std::filesystem::path& file) {
  return std::system_error(errno, std::generic_category(), what + " " + file.string());
}

// An flock held for a scope, on FILE.lock beside the registry file.
class FileLock {
 public:
  // The lock needs a file of its own because WriteAtomically renames a new file over the registry:
  // a lock on the registry file would stay with the replaced one and not exclude a process that
  // opens the new one.
  FileLock(const std::filesystem::path& file, int operation) {
    auto lockPath = file;
    lockPath += ".lock";
    fd_ = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd_ < 0) throw SysError("cannot open the registry lock", lockPath);
    // flock blocks until the lock is granted; a signal can interrupt the wait, which is then
    // started again. On other errors the descriptor is closed here, since the destructor does not
    // run for a constructor that throws.
    while (::flock(fd_, operation) != 0) {
      if (errno != EINTR) {
        ::close(fd_);
        throw SysError("cannot lock", lockPath);
      }
    }
  }
  // Closing the descriptor also releases the flock. The lock file stays on disk for the next user.
  ~FileLock() { ::close(fd_); }
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

 private:
  int fd_ = -1;
};

// The caller must hold the FileLock. A registry that has not been written yet reads as an empty
// tree, and a parse error is thrown again with the file name in front of its line number.
RegistryTree ReadUnlocked(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return RegistryTree();
  std::stringstream buffer;
  buffer << in.rdbuf();
  try {
    return RegistryTree::FromText(buffer.str());
  } catch (const RegistryError& e) {
    throw RegistryError(file.string() + ": " + e.what());
  }
}

void WriteAtomically(const std::filesystem::path& file, const std::string& text) {
  // The temporary file lies in the same directory, so the rename stays within one file system and
  // can replace the target in one step.
  auto temp = file;
  temp += ".tmp." + std::to_string(::getpid());
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) throw SysError("cannot write", temp);
  std::size_t done = 0;
  while (done < text.size()) {
    // write may accept fewer bytes than asked for, so the loop goes on from done until the whole
    // text is out.
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      auto error = SysError("cannot write", temp);
      ::close(fd);
      ::unlink(temp.c_str());
      throw error;
    }
    done += static_cast<std::size_t>(n);
  }
  // The data must be flushed before the rename, or a crash could leave the registry's name on a
  // file whose contents never reached the disk.
  if (::fsync(fd) != 0 || ::close(fd) != 0) {
    auto error = SysError("cannot flush", temp);
    ::unlink(temp.c_str());
    throw error;
  }
  if (::rename(temp.c_str(), file.c_str()) != 0) {
    auto error = SysError("cannot replace", file);
    ::unlink(temp.c_str());
    throw error;
  }
}

}  // namespace

// The maps are keyed by folded names for lookup and ordering, while the spelling as written is
// kept beside them for listing and output.
struct RegistryTree::Node {
  std::string name;
  // folded value name -> (name as written, data)
  std::map<std::string, std::pair<std::string, std::string>> values;
  // folded key name -> child
  std::map<std::string, std::unique_ptr<Node>> children;
};

RegistryTree::RegistryTree() : root_(std::make_unique<Node>()) {}
// The destructor and the moves are defined here because unique_ptr needs the complete Node to
// delete it. A moved-from tree has a null root_, so assign to it before using it again.
RegistryTree::~RegistryTree() = default;
RegistryTree::RegistryTree(RegistryTree&&) noexcept = default;
RegistryTree& RegistryTree::operator=(RegistryTree&&) noexcept = default;

RegistryTree::Node* RegistryTree::Find(std::string_view path) const {
  Node* node = root_.get();
  for (auto part : SplitPath(path)) {
    auto it = node->children.find(Fold(part));
    if (it == node->children.end()) return nullptr;
    node = it->second.get();
  }
  return node;
}

RegistryTree::Node* RegistryTree::FindOrCreate(std::string_view path) {
  Node* node = root_.get();
  for (auto part : SplitPath(path)) {
    // An existing key keeps the spelling it was created with; a new spelling in path only finds
    // it.
    auto& child = node->children[Fold(part)];
    if (!child) {
      child = std::make_unique<Node>();
      child->name = std::string(part);
    }
    node = child.get();
  }
  return node;
}

bool RegistryTree::KeyExists(std::string_view path) const { return Find(path) != nullptr; }
void RegistryTree::CreateKey(std::string_view path) { FindOrCreate(path); }

void RegistryTree::SetValue(std::string_view path, std::string_view name, std::string_view value) {
  // Replaces the stored spelling of the name together with the data, unlike a key, which keeps its
  // first spelling.
  FindOrCreate(path)->values[Fold(name)] = {std::string(name), std::string(value)};
}

std::optional<std::string> RegistryTree::GetValue(std::string_view path, std::string_view name) const {
  Node* node = Find(path);
  if (!node) return std::nullopt;
  auto it = node->values.find(Fold(name));
  if (it == node->values.end()) return std::nullopt;
  return it->second.second;
}

bool RegistryTree::DeleteValue(std::string_view path, std::string_view name) {
  Node* node = Find(path);
  return node && node->values.erase(Fold(name)) > 0;
}

bool RegistryTree::DeleteKey(std::string_view path) {
  auto parts = SplitPath(path);
  // The root has no parent to be erased from, so an empty path is refused.
  if (parts.empty()) return false;
  Node* parent = root_.get();
  // Stops one level short to reach the parent: for "A\B\C" it walks A and B, then erases C, whose
  // subtree goes with its unique_ptr.
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    auto it = parent->children.find(Fold(parts[i]));
    if (it == parent->children.end()) return false;
    parent = it->second.get();
  }
  return parent->children.erase(Fold(parts.back())) > 0;
}

// Names come in folded order with their original spelling. A missing key gives an empty list, just
// like a key without subkeys.
std::vector<std::string> RegistryTree::SubKeys(std::string_view path) const {
  std::vector<std::string> names;
  if (Node* node = Find(path))
    for (const auto& [folded, child] : node->children) names.push_back(child->name);
  return names;
}

std::vector<std::string> RegistryTree::ValueNames(std::string_view path) const {
  std::vector<std::string> names;
  if (Node* node = Find(path))
    for (const auto& [folded, value] : node->values) names.push_back(value.first);
  return names;
}

std::string RegistryTree::ToText() const {
  std::string out(kHeader);
  out += "\n";
  // A std::function, so that the lambda can call itself. A key's own values come before its
  // subkeys because a value line belongs to the last key line above it.
  std::function<void(const Node&, const std::string&)> write = [&](const Node& node, const std::string& path) {
    out += "\n[" + path + "]\n";
    for (const auto& [folded, value] : node.values)
      out += (value.first.empty() ? std::string("@") : Quote(value.first)) + "=" + Quote(value.second) + "\n";
    for (const auto& [folded, child] : node.children) write(*child, path + "\\" + child->name);
  };
  for (const auto& [folded, child] : root_->children) write(*child, std::string(kRoot) + "\\" + child->name);
  return out;
}

RegistryTree RegistryTree::FromText(std::string_view text) {
  RegistryTree tree;
  Node* current = nullptr;
  std::size_t lineNo = 0;
  bool sawHeader = false;
  while (!text.empty()) {
    auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    ++lineNo;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // Skipped lines are still counted in lineNo. They may also stand before the header, and a text
    // made up of nothing else gives an empty tree.
    if (line.empty() || line.front() == ';') continue;
    auto fail = [&](const char* why) {
      throw RegistryError("line " + std::to_string(lineNo) + ": " + why);
    };
    if (!sawHeader) {
      if (line != kHeader) fail("not a registry file");
      sawHeader = true;
      continue;
    }
    if (line.front() == '[') {
      if (line.back() != ']') fail("unterminated key name");
      std::string_view path = line.substr(1, line.size() - 2);
      // Requires a backslash or the end after the root name, so a longer name that merely starts
      // with HKEY_CLASSES_ROOT is refused.
      if (path.substr(0, kRoot.size()) != kRoot || (path.size() > kRoot.size() && path[kRoot.size()] != '\\'))
        fail("key outside HKEY_CLASSES_ROOT");
      path.remove_prefix(kRoot.size());
      // The path still has its leading backslash, which SplitPath drops. A key that appears twice
      // is merged into one node.
      current = tree.FindOrCreate(path);
      continue;
    }
    if (!current) fail("value before any key");
    std::string name;
    std::size_t pos = 0;
    // The "@" form leaves name empty, which is how the default value is stored.
    if (line.front() == '@') {
      pos = 1;
    } else if (!Unquote(line, pos, name)) {
      fail("malformed value name");
    }
    if (pos >= line.size() || line[pos] != '=') fail("missing '='");
    ++pos;
    std::string value;
    // Only quoted strings are accepted, and nothing may follow the closing quote, not even a
    // space.
    if (!Unquote(line, pos, value) || pos != line.size()) fail("malformed value");
    current->values[Fold(name)] = {name, value};
  }
  return tree;
}

std::filesystem::path Registry::DefaultPath() {
  // Variables that are set but empty count as unset, here and below.
  if (const char* p = std::getenv("LEDGERHUB_REGISTRY"); p && *p) return p;
  std::filesystem::path base;
  if (const char* x = std::getenv("XDG_CONFIG_HOME"); x && *x)
    base = x;
  else if (const char* h = std::getenv("HOME"); h && *h)
    base = std::filesystem::path(h) / ".config";
  else
    base = "/tmp";
  return base / "ledgerhub" / "classes.reg";
}

std::filesystem::path Registry::SystemPath() { return LH_SYSTEM_REGISTRY; }

std::vector<std::filesystem::path> Registry::SearchPath() {
  if (const char* p = std::getenv("LEDGERHUB_REGISTRY"); p && *p) return {p};
  return {DefaultPath(), SystemPath()};
}

std::optional<std::string> Registry::Lookup(std::string_view path, std::string_view name,
                                            const std::vector<std::filesystem::path>& files) {
  for (const auto& file : files)
    if (auto value = Read(file).GetValue(path, name)) return value;
  return std::nullopt;
}

RegistryTree Registry::Read(const std::filesystem::path& file) {
  const std::filesystem::path folder = file.parent_path().empty() ? "." : file.parent_path();
  if (!std::filesystem::exists(folder)) return RegistryTree();
  // A registry this user may not lock (the system's, for most users) is read
  // without the lock: every change replaces the file by a rename, so a read
  // still sees one whole version.
  auto lock_file = file;
  lock_file += ".lock";
  if (::access(lock_file.c_str(), W_OK) != 0 && ::access(folder.c_str(), W_OK) != 0) return ReadUnlocked(file);
  FileLock lock(file, LOCK_SH);
  return ReadUnlocked(file);
}

void Registry::Update(const std::function<void(RegistryTree&)>& change, const std::filesystem::path& file) {
  if (!file.parent_path().empty()) std::filesystem::create_directories(file.parent_path());
  // Held until the new file is in place, so no other update can slip in between the read and the
  // write. change must not call Read or Update for the same file: that would open the lock file
  // again and wait for this lock forever.
  FileLock lock(file, LOCK_EX);
  RegistryTree tree = ReadUnlocked(file);
  change(tree);
  WriteAtomically(file, tree.ToText());
}

}  // namespace lh::com
