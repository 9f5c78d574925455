#pragma once
// The library frame: the module-wide object count behind DllCanUnloadNow,
// and the folder the library was loaded from.
#include <string>

#include "platform/com/object.h"

namespace lh::server {

com::ModuleCounter& Module();

// The folder of this library's own file, with a trailing "/".
std::string GetModulePath();

}  // namespace lh::server
