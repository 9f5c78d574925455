#pragma once
// The folders whose files remote clients may name. A path is resolved first
// (symbolic links, "..", "."), then it must lie inside one of them; the
// resolved path is what the library gets, so a link changed afterwards
// cannot lead elsewhere.
#include <filesystem>
#include <string>
#include <vector>

namespace lh::host {

class PathGuard {
 public:
  explicit PathGuard(std::vector<std::filesystem::path> canonical_roots) : roots_(std::move(canonical_roots)) {}

  // The resolved path (UTF-8) inside a root; throws lhcall's PathRefused with
  // the reason otherwise.
  std::string Resolve(const std::string& path) const;

 private:
  std::vector<std::filesystem::path> roots_;
};

}  // namespace lh::host
