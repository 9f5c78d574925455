#pragma once
// What registration writes under HKEY_CLASSES_ROOT for the two classes and
// the type library, and how unregistration takes it away again.
#include <string>

#include "platform/com/registry.h"

namespace lh::server {

void RegisterServer(com::RegistryTree& tree, const std::string& library_path);
void UnregisterServer(com::RegistryTree& tree);

}  // namespace lh::server
