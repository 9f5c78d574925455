#pragma once
// One start of the upgrader with its window: the check, and when files
// differ the window, shown modally until the user closes it.

#include <QString>

#include "patchfetch/core/desktop/desktop_opener.h"
#include "patchfetch/core/engine.h"
#include "patchfetch/ui/message_prompt.h"

namespace lh::patchfetch {

// `mode` is the first argument of the command line ("S" in any case reports
// every outcome; anything else is the silent mode). Returns how the run
// ended: the check's outcome, or that of the last download when the window
// was shown (window_pending when the user closed it without one). Rethrows
// what the engine threw, after the window is gone.
Outcome CheckUpgrade(const QString& mode, const EngineConfig& config, const Environment& environment,
                     MessagePrompt& prompt, DesktopOpener opener);

}  // namespace lh::patchfetch
