// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>
#include <QStringList>

#include <functional>

class QWidget;

// The file dialogs and message boxes the commands ask through. The defaults
// open the real dialogs; tests replace the functions so no modal dialog ever
// opens. One object serves the main window, so the save-file dialog opens
// with the name last chosen in either Save Custom List or Export.
class DialogHooks {
public:
    // Filters are given as "description|pattern|description|pattern".
    using SaveFileFn = std::function<QString(const QString& title, const QString& filter,
                                             const QString& initialName)>;
    using OpenFileFn = std::function<QString(const QString& filter)>;
    // Yes/No question with the information icon; true for Yes.
    using AskFn = std::function<bool(const QString& text, bool noIsDefault)>;
    using TellFn = std::function<void(const QString& text)>;

    explicit DialogHooks(QWidget* parent = nullptr);
    // The default save-file dialog writes selectedFilter of this object.
    DialogHooks(const DialogHooks&) = delete;
    DialogHooks& operator=(const DialogHooks&) = delete;

    SaveFileFn saveFileName;
    OpenFileFn openFileName;
    AskFn askYesNo;
    // A notice with the information icon and an OK button.
    TellFn information;
    // The general error box.
    TellFn showError;

    // The file name last chosen in the save-file dialog.
    QString lastSaveName;
    // The filter last chosen in Export's dialog; empty before the first.
    QString lastExportFilter;
    // The filter (its description) chosen in the last save-file dialog, as
    // far as the dialog tells it; empty when unknown. The default dialog
    // opens on the filter this holds when it is one of its own.
    QString selectedFilter;

    // Runs the save-file dialog, appends `extension` when the chosen name does
    // not end in it (compared case-sensitively) and asks before overwriting.
    // Returns the full name to write, or empty when the user backed out.
    QString chooseSaveFile(const QString& title, const QString& filter, const QString& extension);

    // "desc|pattern|desc|pattern" as a Qt name filter list.
    static QString qtFilter(const QString& pipeFilter);
    // The patterns of "desc|pattern|desc|pattern".
    static QStringList filterPatterns(const QString& pipeFilter);
    // name with the extension of the Qt filter chosen ("CSV files (*.csv)")
    // in place of its own, when its own is that of one of patterns
    // ("report.txt" becomes "report.csv"); else name as it is.
    static QString withFilterExtension(const QString& name, const QString& qtFilterChosen,
                                       const QStringList& patterns);
    static QString overwriteQuestion(const QString& fullName);
};
