// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QLocale>

class QCoreApplication;

// The program's texts in the user's language. install() puts the
// translators for the locale's languages on app, the program's own (built
// into the program) and Qt's (for its dialogs' buttons, where the system
// has them), owned by app. English needs none: it is the source language.
class Translations {
public:
    // The folder of the built-in translation files.
    static const QString ResourceFolder;

    // True when a translation of the program's texts was installed.
    static bool install(QCoreApplication& app, const QLocale& locale = QLocale());
};
