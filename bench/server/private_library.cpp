/*
 * Gives a benchmark its own registered library by copying the file, setting the registry variable
 * and then calling the copy's exported registration function.
 */
#include "private_library.h"

#include <dlfcn.h>

#include <cstdlib>
#include <stdexcept>

#include "platform/com/activation.h"

namespace lh::bench {

void RegisterPrivateLibrary(const std::filesystem::path& library, const std::filesystem::path& folder) {
  const std::filesystem::path copy = folder / "libledgerhub.so";
  std::filesystem::copy_file(library, copy);
  ::setenv("LEDGERHUB_REGISTRY", (folder / "classes.reg").c_str(), 1);
  // The library stays loaded: the objects the benchmark creates live in it.
  void* handle = ::dlopen(copy.c_str(), RTLD_NOW | RTLD_LOCAL);
  // A failed load and a missing export both leave reg null, so they reach the same throw.
  auto reg = handle ? reinterpret_cast<com::DllRegisterServerFn>(::dlsym(handle, "DllRegisterServer")) : nullptr;
  if (!reg || com::Failed(reg())) throw std::runtime_error("cannot register the library");
}

}  // namespace lh::bench
