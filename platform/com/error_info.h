#pragma once
// Per-thread error information: the description and source that travel
// beside a failure HRESULT, as SetErrorInfo/GetErrorInfo keep them.
#include <string_view>

#include "platform/com/interfaces.h"

namespace lh::com {

// Replaces the calling thread's error object (AddRefs it; null clears).
HRESULT SetErrorInfo(std::uint32_t reserved, IErrorInfo* info);
// Hands the thread's error object to the caller and clears it; S_FALSE when there is none.
HRESULT GetErrorInfo(std::uint32_t reserved, IErrorInfo** info);

// Creates an error object with these texts and makes it the thread's.
void SetErrorText(REFIID iid, std::u16string_view source, std::u16string_view description);

}  // namespace lh::com
