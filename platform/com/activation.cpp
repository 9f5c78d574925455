/*
 * Turns class ids into objects: the registry names a library, the library is loaded, and its
 * DllGetClassObject supplies the class factory that CoCreateInstance uses. Open libraries are kept
 * in one process-wide map under a mutex; CoGetClassObject adds to it and CoFreeUnusedLibraries
 * closes and removes entries. Exceptions from registry lookups become E_FAIL with an error text.
 */
#include "platform/com/activation.h"

#include <dlfcn.h>

#include <map>
#include <mutex>
#include <string>

#include "platform/com/error_info.h"
#include "platform/com/registry.h"
#include "platform/text/encoding.h"

namespace lh::com {
namespace {

struct LoadedLibraries {
  std::mutex mutex;
  std::map<std::string, void*> handles;  // library path -> dlopen handle
};

LoadedLibraries& Libraries() {
  static LoadedLibraries libraries;
  return libraries;
}

HRESULT Fail(HRESULT hr, const std::string& message) {
  SetErrorText(IID_NULL, u"activation", text::utf8_to_utf16(message));
  return hr;
}

}  // namespace

HRESULT CLSIDFromProgID(std::u16string_view progId, CLSID* clsid) {
  if (!clsid) return E_POINTER;
  try {
    auto value = Registry::Lookup(text::utf16_to_utf8(progId) + "\\Clsid", "");
    if (!value) return CO_E_CLASSSTRING;
    auto guid = ParseGuid(*value);
    // A malformed id gives the same code as a missing one, and the caller's clsid is left
    // untouched.
    if (!guid) return CO_E_CLASSSTRING;
    *clsid = *guid;
    return S_OK;
  } catch (const std::exception& e) {
    return Fail(E_FAIL, e.what());
  }
}

HRESULT CoGetClassObject(REFCLSID clsid, REFIID iid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  std::string library;
  try {
    auto value = Registry::Lookup("CLSID\\" + FormatGuid(clsid) + "\\InprocServer32", "");
    if (!value || value->empty()) return REGDB_E_CLASSNOTREG;
    library = *value;
  } catch (const std::exception& e) {
    return Fail(E_FAIL, e.what());
  }
  void* handle = nullptr;
  {
    auto& libs = Libraries();
    // Held across lookup and dlopen, so each path is opened once and a single dlclose matches it.
    std::lock_guard lock(libs.mutex);
    auto it = libs.handles.find(library);
    if (it != libs.handles.end()) {
      handle = it->second;
    } else {
      // RTLD_NOW makes an unresolved symbol fail here and not at a later call; RTLD_LOCAL keeps
      // apart libraries that export the same entry point names.
      handle = ::dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
      if (!handle) return Fail(CO_E_DLLNOTFOUND, std::string("cannot load ") + ::dlerror());
      libs.handles.emplace(library, handle);
    }
  }
  auto entry = reinterpret_cast<DllGetClassObjectFn>(::dlsym(handle, "DllGetClassObject"));
  if (!entry) return Fail(CO_E_ERRORINDLL, library + " has no DllGetClassObject");
  return entry(clsid, iid, ppv);
}

HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, REFIID iid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  void* p = nullptr;
  HRESULT hr = CoGetClassObject(clsid, IID_IClassFactory, &p);
  if (Failed(hr)) return hr;
  auto* factory = static_cast<IClassFactory*>(p);
  hr = factory->CreateInstance(outer, iid, ppv);
  // Released whether or not creation succeeded; the factory is needed for this one call only.
  factory->Release();
  return hr;
}

void CoFreeUnusedLibraries() {
  auto& libs = Libraries();
  std::lock_guard lock(libs.mutex);
  for (auto it = libs.handles.begin(); it != libs.handles.end();) {
    auto canUnload = reinterpret_cast<DllCanUnloadNowFn>(::dlsym(it->second, "DllCanUnloadNow"));
    // A library without DllCanUnloadNow stays loaded.
    if (canUnload && canUnload() == S_OK) {
      ::dlclose(it->second);
      it = libs.handles.erase(it);
    } else {
      ++it;
    }
  }
}

std::filesystem::path ModuleFileName(const void* addressInModule) {
  Dl_info info{};
  if (::dladdr(addressInModule, &info) == 0 || !info.dli_fname) return {};
  std::error_code ec;
  auto path = std::filesystem::canonical(info.dli_fname, ec);
  // Falls back to the loader's own name when the path cannot be resolved.
  return ec ? std::filesystem::path(info.dli_fname) : path;
}

}  // namespace lh::com
