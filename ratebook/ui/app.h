#pragma once
// Program start: the application with Qt's own texts in Chinese, the main
// window placed on the work area, and a price file named on the command
// line opened as Open does.

class QApplication;

namespace lh::ratebook::ui {

// Loads Qt's Chinese translations (standard buttons and dialogs) from
// Debian's Qt translation folder; false when they are not installed.
bool installChineseTranslations(QApplication& app);

int runRatebook(int argc, char** argv);

}  // namespace lh::ratebook::ui
