#pragma once
// The class registry: a file-backed HKEY_CLASSES_ROOT in the .reg text form.
// Key and value names compare without regard to case, as Windows does.
// Every change is a locked read-modify-write that replaces the file
// atomically, so two processes registering at once leave a valid file.
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lh::com {

class RegistryError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A tree of keys below HKEY_CLASSES_ROOT. Paths use "\" between key names,
// e.g. "CLSID\{…}\InprocServer32"; the value name "" is the default value.
class RegistryTree {
 public:
  RegistryTree();
  ~RegistryTree();
  RegistryTree(RegistryTree&&) noexcept;
  RegistryTree& operator=(RegistryTree&&) noexcept;

  bool KeyExists(std::string_view path) const;
  void CreateKey(std::string_view path);
  // Creates the key when needed.
  void SetValue(std::string_view path, std::string_view name, std::string_view value);
  std::optional<std::string> GetValue(std::string_view path, std::string_view name) const;
  // False when the key or the value was not there.
  bool DeleteValue(std::string_view path, std::string_view name);
  // Deletes the key with everything below it; false when it was not there.
  bool DeleteKey(std::string_view path);
  std::vector<std::string> SubKeys(std::string_view path) const;
  // Names of the values of a key, the default value as "".
  std::vector<std::string> ValueNames(std::string_view path) const;

  std::string ToText() const;
  // Throws RegistryError naming the line of the first malformed entry.
  static RegistryTree FromText(std::string_view text);

 private:
  struct Node;
  Node* Find(std::string_view path) const;
  Node* FindOrCreate(std::string_view path);
  std::unique_ptr<Node> root_;
};

class Registry {
 public:
  // LEDGERHUB_REGISTRY, else $XDG_CONFIG_HOME/ledgerhub/classes.reg, else ~/.config/ledgerhub/classes.reg.
  static std::filesystem::path DefaultPath();
  // The registry the packages register their classes in (/etc/ledgerhub/classes.reg).
  static std::filesystem::path SystemPath();
  // The registries activation reads, in order: LEDGERHUB_REGISTRY alone when
  // set (a client's explicit choice), else the user's and then the system's.
  static std::vector<std::filesystem::path> SearchPath();
  // The value from the first registry of `files` that has it.
  static std::optional<std::string> Lookup(std::string_view path, std::string_view name,
                                           const std::vector<std::filesystem::path>& files = SearchPath());

  // A snapshot under a shared lock; a missing file is an empty registry.
  static RegistryTree Read(const std::filesystem::path& file = DefaultPath());
  // Applies change under an exclusive lock and replaces the file only when
  // change returns without throwing.
  static void Update(const std::function<void(RegistryTree&)>& change,
                     const std::filesystem::path& file = DefaultPath());
};

}  // namespace lh::com
