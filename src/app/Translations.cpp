// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/Translations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>

const QString Translations::ResourceFolder = QStringLiteral(":/i18n");

namespace {

bool installOne(QCoreApplication& app, const QLocale& locale, const QString& name,
                const QString& folder) {
    auto* translator = new QTranslator(&app);
    // Tries the locale's languages in the user's order (zh_CN, then zh).
    if (!translator->load(locale, name, QStringLiteral("_"), folder)) {
        delete translator;
        return false;
    }
    QCoreApplication::installTranslator(translator);
    return true;
}

} // namespace

bool Translations::install(QCoreApplication& app, const QLocale& locale) {
    installOne(app, locale, QStringLiteral("qtbase"),
               QLibraryInfo::path(QLibraryInfo::TranslationsPath));
    return installOne(app, locale, QStringLiteral("korvane"), ResourceFolder);
}
