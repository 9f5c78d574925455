#include "platform/com/activation.h"
#include "server/module/module.h"

namespace lh::server {

std::string GetModulePath() {
  auto file = com::ModuleFileName(reinterpret_cast<const void*>(&GetModulePath));
  std::string folder = file.parent_path().string();
  if (folder.empty() || folder.back() != '/') folder += '/';
  return folder;
}

}  // namespace lh::server
