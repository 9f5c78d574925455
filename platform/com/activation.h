#pragma once
// Activation: ProgID to class id, and objects created through the
// InprocServer32 library that the class registry names.
#include <filesystem>
#include <string_view>

#include "platform/com/interfaces.h"

namespace lh::com {

// ProgID\Clsid of the class registry; CO_E_CLASSSTRING when it is not there.
HRESULT CLSIDFromProgID(std::u16string_view progId, CLSID* clsid);
// Loads the class's library (once per process) and asks its DllGetClassObject.
HRESULT CoGetClassObject(REFCLSID clsid, REFIID iid, void** ppv);
HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, REFIID iid, void** ppv);
// Unloads every loaded library whose DllCanUnloadNow answers S_OK.
void CoFreeUnusedLibraries();

// The file of the loaded module (library or program) holding this address.
std::filesystem::path ModuleFileName(const void* addressInModule);

// Signatures of the four entry points of an in-process server library.
using DllGetClassObjectFn = HRESULT (*)(REFCLSID, REFIID, void**);
using DllCanUnloadNowFn = HRESULT (*)();
using DllRegisterServerFn = HRESULT (*)();
using DllUnregisterServerFn = HRESULT (*)();

}  // namespace lh::com
