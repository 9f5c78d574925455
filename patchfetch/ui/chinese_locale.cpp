/*
 * Sets the default locale before loading, so it stays Chinese even when the translation file
 * cannot be loaded.
 */
#include "patchfetch/ui/chinese_locale.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

namespace lh::patchfetch {

bool installChineseTranslations(QCoreApplication& application) {
  const QLocale chinese(QLocale::Chinese, QLocale::China);
  QLocale::setDefault(chinese);
  // Owned by the application, because an installed translator must outlive this call.
  auto* translator = new QTranslator(&application);
  if (!translator->load(chinese, "qtbase", "_", QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
    delete translator;
    return false;
  }
  return QCoreApplication::installTranslator(translator);
}

}  // namespace lh::patchfetch
