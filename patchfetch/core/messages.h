#pragma once
// The texts, titles and icons of the upgrader's message boxes.

#include <cstdint>
#include <string>
#include <vector>

#include "patchfetch/core/engine.h"
#include "patchfetch/core/manifest.h"

namespace lh::patchfetch {

// A message whose text is fixed.
Message message_for(MessageId id);

// Messages that carry a name or an error text.
Message file_missing_message(const std::string& package_name);
Message transfer_failed_message(const std::string& error_text, bool connection_dropped);
Message bad_signature_message(const std::string& why);
Message bad_settings_message(const std::string& why);
// How many entries were refused, and why (the first few by name).
Message entries_refused_message(std::size_t count, const std::vector<RefusedEntry>& refused);
Message old_release_message(std::uint64_t offered, std::uint64_t installed);

}  // namespace lh::patchfetch
