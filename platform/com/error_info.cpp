/*
 * Keeps one error object per thread, so a failing call can leave a text for its caller to pick up.
 * SetErrorText builds an ErrorObject and stores it through SetErrorInfo; GetErrorInfo takes it out
 * again, so each stored error is read once. The slot owns one reference to its object and releases
 * it on replacement or at thread end.
 */
#include "platform/com/error_info.h"

#include <atomic>
#include <string>

namespace lh::com {
namespace {

// Its texts are fixed at construction. The reference count starts at 1, which belongs to whoever
// created it.
class ErrorObject final : public IErrorInfo {
 public:
  ErrorObject(const GUID& iid, std::u16string_view source, std::u16string_view description)
      : iid_(iid), source_(source), description_(description) {}

  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IErrorInfo) {
      *ppv = static_cast<IErrorInfo*>(this);
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return ++refs_; }
  ULONG Release() override {
    // The count is kept in a local because no member may be read after delete this.
    ULONG n = --refs_;
    if (n == 0) delete this;
    return n;
  }
  HRESULT GetGUID(GUID* pGUID) override {
    if (!pGUID) return E_POINTER;
    *pGUID = iid_;
    return S_OK;
  }
  HRESULT GetSource(BSTR* out) override { return Copy(source_, out); }
  HRESULT GetDescription(BSTR* out) override { return Copy(description_, out); }
  HRESULT GetHelpFile(BSTR* out) override { return Copy(u"", out); }
  HRESULT GetHelpContext(std::uint32_t* out) override {
    if (!out) return E_POINTER;
    *out = 0;
    return S_OK;
  }

 private:
  // Each getter hands out a fresh BSTR, which the caller must free.
  static HRESULT Copy(std::u16string_view text, BSTR* out) {
    if (!out) return E_POINTER;
    *out = SysAllocStringView(text);
    return S_OK;
  }

  std::atomic<ULONG> refs_{1};
  GUID iid_;
  std::u16string source_;
  std::u16string description_;
};

// Released when the thread ends.
struct ThreadSlot {
  IErrorInfo* info = nullptr;
  ~ThreadSlot() {
    if (info) info->Release();
  }
};
thread_local ThreadSlot tCurrent;

}  // namespace

HRESULT SetErrorInfo(std::uint32_t, IErrorInfo* info) {
  // AddRef comes before Release: if the same object is set again and the slot holds its last
  // reference, the other order would destroy it.
  if (info) info->AddRef();
  if (tCurrent.info) tCurrent.info->Release();
  tCurrent.info = info;
  return S_OK;
}

HRESULT GetErrorInfo(std::uint32_t, IErrorInfo** info) {
  if (!info) return E_POINTER;
  *info = tCurrent.info;
  // The slot's reference passes to the caller, so there is no AddRef here, and the slot must
  // forget the pointer.
  tCurrent.info = nullptr;
  return *info ? S_OK : S_FALSE;
}

void SetErrorText(REFIID iid, std::u16string_view source, std::u16string_view description) {
  auto* object = new ErrorObject(iid, source, description);
  SetErrorInfo(0, object);
  // Drops the creator's reference and leaves the slot as the only owner.
  object->Release();
}

}  // namespace lh::com
