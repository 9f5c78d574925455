#pragma once
// The texts, titles and icons of the upgrader's message boxes.

#include <string>

#include "patchfetch/core/engine.h"

namespace lh::patchfetch {

// A message whose text is fixed.
Message message_for(MessageId id);

// Messages that carry a name or an error text.
Message file_missing_message(const std::string& package_name);
Message transfer_failed_message(const std::string& error_text, bool connection_dropped);
Message bad_signature_message(const std::string& why);
Message bad_settings_message(const std::string& why);

}  // namespace lh::patchfetch
