#pragma once

#include <QString>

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
    // The filter (its description) chosen in the last save-file dialog, as
    // far as the dialog tells it; empty when unknown.
    QString selectedFilter;

    // Runs the save-file dialog, appends `extension` when the chosen name does
    // not end in it (compared case-sensitively) and asks before overwriting.
    // Returns the full name to write, or empty when the user backed out.
    QString chooseSaveFile(const QString& title, const QString& filter, const QString& extension);

    // "desc|pattern|desc|pattern" as a Qt name filter list.
    static QString qtFilter(const QString& pipeFilter);
    static QString overwriteQuestion(const QString& fullName);
};
