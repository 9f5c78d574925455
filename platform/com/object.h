#pragma once
// Helpers for implementing COM objects and class factories in a server
// library: a module-wide count of live objects and locks for
// DllCanUnloadNow, reference counting, and a factory per class.
#include <atomic>
#include <new>

#include "platform/com/interfaces.h"
#include "platform/com/safecall.h"

namespace lh::com {

class ModuleCounter {
 public:
  void ObjectCreated() { ++objects_; }
  void ObjectDestroyed() { --objects_; }
  void Lock(bool lock) { lock ? ++locks_ : --locks_; }
  bool CanUnload() const { return objects_ == 0 && locks_ == 0; }

 private:
  std::atomic<long> objects_{0};
  std::atomic<long> locks_{0};
};

// Counts one live object of the module for its lifetime.
class ModuleObject {
 public:
  explicit ModuleObject(ModuleCounter& module) : module_(module) { module_.ObjectCreated(); }
  ~ModuleObject() { module_.ObjectDestroyed(); }
  ModuleObject(const ModuleObject&) = delete;
  ModuleObject& operator=(const ModuleObject&) = delete;

 private:
  ModuleCounter& module_;
};

// The reference count of an object that deletes itself at zero.
class RefCount {
 public:
  ULONG Add() { return ++refs_; }
  // True when the count reached zero.
  bool Drop(ULONG& remaining) {
    remaining = --refs_;
    return remaining == 0;
  }

 private:
  std::atomic<ULONG> refs_{1};
};

// The factory of class T: T(ModuleCounter&) builds an object with one reference.
template <class T>
class ClassFactory final : public IClassFactory {
 public:
  explicit ClassFactory(ModuleCounter& module) : module_(module) {}

  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IClassFactory) {
      *ppv = static_cast<IClassFactory*>(this);
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  // The factory lives as long as the library: references do not own it.
  ULONG AddRef() override { return 2; }
  ULONG Release() override { return 1; }

  HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    T* object = nullptr;
    try {
      object = new T(module_);
    } catch (const std::bad_alloc&) {
      return E_OUTOFMEMORY;
    } catch (...) {
      // A class that cannot start (its settings refused, say) tells why.
      return ErrorFromCurrentException(riid, {});
    }
    HRESULT hr = object->QueryInterface(riid, ppv);
    object->Release();
    return hr;
  }
  HRESULT LockServer(std::int32_t lock) override {
    module_.Lock(lock != 0);
    return S_OK;
  }

 private:
  ModuleCounter& module_;
};

}  // namespace lh::com
