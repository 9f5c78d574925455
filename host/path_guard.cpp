#include "host/path_guard.h"

#include "tools/lhcall/script_runner.h"

namespace lh::host {
namespace fs = std::filesystem;
namespace {

bool IsInside(const fs::path& path, const fs::path& root) {
  auto p = path.begin();
  for (auto r = root.begin(); r != root.end(); ++r, ++p) {
    if (r->empty()) continue;  // the trailing "" of a root that ends in "/"
    if (p == path.end() || *p != *r) return false;
  }
  return true;
}

}  // namespace

std::string PathGuard::Resolve(const std::string& path) const {
  using lhcall::PathRefused;
  if (path.find('\0') != std::string::npos) throw PathRefused("a file name holds a NUL character");
  if (path.empty()) throw PathRefused("the file name is empty");
  fs::path p(path);
  if (!p.is_absolute()) throw PathRefused("\"" + path + "\" is not an absolute path");
  std::error_code ec;
  // Resolves every link of the part that exists; the rest (a file still to be
  // written) is normalised by its text.
  fs::path resolved = fs::weakly_canonical(p, ec);
  if (ec) throw PathRefused("\"" + path + "\" cannot be resolved: " + ec.message());
  for (const auto& root : roots_)
    if (IsInside(resolved, root)) return resolved.string();
  throw PathRefused("\"" + path + "\" lies outside the data roots");
}

}  // namespace lh::host
