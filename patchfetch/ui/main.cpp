// patchfetch: keeps the installed files of the suite up to date.
//   patchfetch [S]                      the window ("S": report every outcome)
//   patchfetch --unattended [...]       no window, log on standard output

#include <QApplication>
#include <iostream>

#include "patchfetch/core/desktop/desktop_opener.h"
#include "patchfetch/core/desktop/online_state.h"
#include "patchfetch/core/desktop/single_instance.h"
#include "patchfetch/core/desktop/window_search.h"
#include "patchfetch/core/installation.h"
#include "patchfetch/core/unattended.h"
#include "patchfetch/ui/check_upgrade.h"
#include "patchfetch/ui/chinese_locale.h"
#include "platform/install/program_info.h"

using namespace lh::patchfetch;

namespace {

constexpr const char* kHelp =
    "usage: patchfetch [S]\n"
    "       patchfetch --unattended [--wait-timeout SECONDS]\n"
    "Keeps the suite's files up to date: compares the upgrade server's manifest\n"
    "(KelCostProjUpgradeYgz.xml, over FTP) with the installed files by MD5 and installs what\n"
    "changed. Without arguments it checks silently and shows its window only when files\n"
    "differ; S reports every outcome.\n"
    "\n"
    "Options:\n"
    "  --unattended          no window and no message box; log on standard output; exit 0 up\n"
    "                        to date or upgraded, 1 failed or incomplete, 2 bad setting or manifest\n"
    "  --wait-timeout SECONDS  at most this long for the main program to close\n"
    "  --help                this text\n"
    "  --version             the suite's version\n"
    "\n"
    "Environment:\n"
    "  PATCHFETCH_HOSTS, PATCHFETCH_USER, PATCHFETCH_PASSWORD  override the FTP account\n"
    "  PATCHFETCH_ONLINE     1 or 0 forces the online test\n"
    "\n"
    "Files:\n"
    "  /etc/ledgerhub/patchfetch.ini  the settings ([Server] Hosts, User, Password, Passive,\n"
    "                                 RequireTls, CaFile, PublicKey; [APP] IgnoreUpdate,\n"
    "                                 InstallDiscUrl, DataFolder)\n"
    "  /var/lib/ledgerhub             the folder upgraded (DataFolder): quota libraries, templates,\n"
    "                                 documents; the programs themselves are upgraded by apt\n"
    "  A portable copy (a folder holding patchfetch.ini beside the program) keeps its settings\n"
    "  there and upgrades its own folder.\n";

}  // namespace

int main(int argc, char** argv) {
  if (auto answered = lh::install::answer_help_or_version(argc, argv, "patchfetch", kHelp, std::cout)) return *answered;
  const bool unattended = is_unattended(argc, argv);
  std::optional<SingleInstanceLock> lock;
  try {
    lock = SingleInstanceLock::try_acquire("TfrmCostProjDown");
  } catch (const std::exception& error) {
    std::cerr << "patchfetch: " << error.what() << "\n";
    return 1;
  }
  // One copy at a time: a second one ends at once, without a word when it
  // was started for the desktop.
  if (!lock) {
    if (!unattended) return 0;
    std::cerr << "patchfetch: 另一个在线升级程序正在运行\n";
    return 1;
  }

  Environment environment;
  environment.is_online = computer_is_online;
  environment.main_program_running = [] { return window_of_class_exists("KELGLYGZCost"); };
  if (unattended) return run_unattended(argc, argv, environment);

  QApplication application(argc, argv);
  QApplication::setApplicationName("patchfetch");
  // The run is driven by CheckUpgrade, not by the application's own loop:
  // a message box closed while no window is shown must not end it.
  QApplication::setQuitOnLastWindowClosed(false);
  installChineseTranslations(application);

  EngineConfig config = installation_config(QCoreApplication::applicationDirPath().toStdString());
  MessageBoxPrompt prompt;
  try {
    CheckUpgrade(argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString(), config, environment, prompt,
                 open_with_desktop);
  } catch (const std::exception& error) {
    // What the run did not plan for, reported as the desktop reports an
    // unhandled error.
    prompt.reportError(nullptr, QString::fromStdString(error.what()));
    return 1;
  }
  return 0;
}
