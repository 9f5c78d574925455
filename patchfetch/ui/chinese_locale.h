#pragma once
// The program speaks Chinese throughout, the standard buttons of Qt's own
// dialogs ("是", "否", "确定") included.

class QCoreApplication;

namespace lh::patchfetch {

// Makes zh_CN the default locale and installs Qt's Chinese translations
// (package qt6-translations-l10n); false when they are not installed.
bool installChineseTranslations(QCoreApplication& application);

}  // namespace lh::patchfetch
