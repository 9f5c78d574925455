/*
 * Runs the check, shows the window modally if the check asks for it, and returns the outcome.
 */
#include "patchfetch/ui/check_upgrade.h"

#include "patchfetch/ui/upgrade_window.h"

namespace lh::patchfetch {

Outcome CheckUpgrade(const QString& mode, const EngineConfig& config, const Environment& environment,
                     MessagePrompt& prompt, DesktopOpener opener) {
  TfrmKelCostProjDown window(config, environment, prompt, std::move(opener));
  // Declared after the window and so destroyed before it: finishRun still has a live window on
  // every exit, exceptions included.
  struct FinishOnExit {
    TfrmKelCostProjDown& window;
    ~FinishOnExit() { window.finishRun(); }
  } finish{window};

  const CheckResult check = window.checkUpgrade(mode);
  if (!check.show_window) return check.outcome;
  Outcome outcome = check.outcome;
  QObject::connect(&window, &TfrmKelCostProjDown::downloadFinished, [&outcome](Outcome ended) { outcome = ended; });
  window.exec();
  return outcome;
}

}  // namespace lh::patchfetch
