#include "ratebook/ui/app.h"

#include <QApplication>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

#include "ratebook/ui/main_window.h"

namespace lh::ratebook::ui {

bool installChineseTranslations(QApplication& app) {
  // The program speaks Chinese whatever the desktop's locale.
  QLocale::setDefault(QLocale(QLocale::Chinese, QLocale::China));
  auto* qt = new QTranslator(&app);
  if (!qt->load(QLocale(QLocale::Chinese, QLocale::China), QStringLiteral("qtbase"), QStringLiteral("_"),
                QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
    delete qt;
    return false;
  }
  app.installTranslator(qt);
  return true;
}

int runRatebook(int argc, char** argv) {
  QApplication app(argc, argv);
  // The window class that window managers and desktop files see.
  QApplication::setApplicationName(QStringLiteral("ratebook"));
  QApplication::setDesktopFileName(QStringLiteral("ratebook"));
  installChineseTranslations(app);

  QtMessageSeam seam;
  TfrmEdtXXJ window(QCoreApplication::applicationDirPath(), seam);
  window.start();
  window.show();
  // "ratebook FILE": a file manager's "open with".
  const QStringList args = QCoreApplication::arguments();
  if (args.size() > 1) window.openPath(QFileInfo(args.at(1)).absoluteFilePath());
  return app.exec();
}

}  // namespace lh::ratebook::ui
