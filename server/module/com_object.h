#pragma once
// The COM plumbing the two classes share: reference counting tied to the
// module's object count, QueryInterface over a class's interface list, and
// ISupportErrorInfo for every interface it implements.
#include <string>

#include "platform/com/dispatch_impl.h"
#include "platform/com/object.h"
#include "platform/com/safecall.h"
#include "server/module/type_library.h"

namespace lh::server {

// I: the default dual interface; Entry: its description; Coclass: the class,
// whose ProgID is the source of the errors its methods report.
template <class I, const com::InterfaceEntry& (*Entry)(), const CoClassEntry& (*Coclass)()>
class ComObject : public com::DispatchImpl<I, Entry>, public com::ISupportErrorInfo {
 public:
  explicit ComObject(com::ModuleCounter& module) : alive_(module) {}

  com::HRESULT QueryInterface(com::REFIID riid, void** ppv) override {
    if (!ppv) return com::E_POINTER;
    if (riid == com::IID_IUnknown || riid == com::IID_IDispatch || riid == Entry().iid || AlsoAnswers(riid)) {
      *ppv = static_cast<I*>(this);
    } else if (riid == com::IID_ISupportErrorInfo) {
      *ppv = static_cast<com::ISupportErrorInfo*>(this);
    } else {
      *ppv = nullptr;
      return com::E_NOINTERFACE;
    }
    AddRef();
    return com::S_OK;
  }
  com::ULONG AddRef() override { return refs_.Add(); }
  com::ULONG Release() override {
    com::ULONG remaining = 0;
    if (refs_.Drop(remaining)) delete this;
    return remaining;
  }
  com::HRESULT InterfaceSupportsErrorInfo(com::REFIID riid) override {
    return riid == Entry().iid || AlsoAnswers(riid) ? com::S_OK : com::S_FALSE;
  }

 protected:
  virtual ~ComObject() = default;

  static std::u16string_view Source() {
    static const std::u16string prog_id = ProgIdOf(Coclass());
    return prog_id;
  }
  // The safecall frame of a method: an exception becomes a failure HRESULT
  // with its message as the error description and the ProgID as source.
  template <class Body>
  static com::HRESULT Safe(Body&& body) {
    return com::SafeCall(Entry().iid, Source(), std::forward<Body>(body));
  }
  // The answer of a method whose implementation has not arrived yet.
  static com::HRESULT NotYet(std::u16string_view method) {
    com::SetErrorText(Entry().iid, Source(), std::u16string(method) + u" is not available in this version");
    return com::E_NOTIMPL;
  }
  // Further interfaces that I itself derives from.
  virtual bool AlsoAnswers(com::REFIID) const { return false; }

 private:
  com::ModuleObject alive_;
  com::RefCount refs_;
};

}  // namespace lh::server
