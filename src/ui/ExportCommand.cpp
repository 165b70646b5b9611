// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/ExportCommand.h"

#include "model/ResultsModel.h"
#include "report/ExportReport.h"
#include "scan/ScanDisplayState.h"
#include "ui/DialogHooks.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <utility>

QString exportFilter() {
    return QCoreApplication::translate("ExportCommand", "Text files (*.txt)") +
           QStringLiteral("|*.txt|") +
           QCoreApplication::translate("ExportCommand", "CSV files (*.csv)") +
           QStringLiteral("|*.csv|") +
           QCoreApplication::translate("ExportCommand", "JSON files (*.json)") +
           QStringLiteral("|*.json");
}

namespace {

QString extensionOf(ReportFormat format) {
    switch (format) {
    case ReportFormat::Csv:
        return QStringLiteral(".csv");
    case ReportFormat::Json:
        return QStringLiteral(".json");
    case ReportFormat::Text:
        break;
    }
    return QStringLiteral(".txt");
}

// The file name's ending after its last dot, when that is an extension:
// one to ten letters and digits, at least one a letter, after a dot that
// does not start the name. So "hosts.lst" and "scan.TXT" have one;
// "korvane-10.0.0.1-10.0.0.254" and ".profile" have none.
QString extensionOfName(const QString& fileName) {
    const qsizetype dot = fileName.lastIndexOf(u'.');
    if (dot <= 0)
        return QString();
    const QString ending = fileName.mid(dot + 1);
    if (ending.isEmpty() || ending.size() > 10)
        return QString();
    bool letter = false;
    for (QChar c : ending) {
        const bool asciiLetter = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
        if (!asciiLetter && !(c >= u'0' && c <= u'9'))
            return QString();
        letter = letter || asciiLetter;
    }
    return letter ? ending : QString();
}

} // namespace

ReportFormat exportFormatFor(const QString& fileName, const QString& selectedFilter) {
    // The ending decides first, in any case; else the filter chosen.
    const QString ending = extensionOfName(QFileInfo(fileName).fileName()).toLower();
    if (ending == QLatin1String("csv"))
        return ReportFormat::Csv;
    if (ending == QLatin1String("json"))
        return ReportFormat::Json;
    if (ending == QLatin1String("txt"))
        return ReportFormat::Text;
    if (selectedFilter.contains(QLatin1String("*.csv")))
        return ReportFormat::Csv;
    if (selectedFilter.contains(QLatin1String("*.json")))
        return ReportFormat::Json;
    return ReportFormat::Text;
}

QString exportFileName(const QString& startText, const QString& endText, const QDate& date,
                       ReportFormat format) {
    return QStringLiteral("korvane-%1-%2-%3%4")
        .arg(startText, endText, date.toString(Qt::ISODate), extensionOf(format));
}

QString exportFileToWrite(const QString& chosen, ReportFormat format) {
    const QFileInfo info(chosen);
    // A name with an extension is the user's; a FIFO or a device is written
    // into under its own name.
    if (!extensionOfName(info.fileName()).isEmpty() || (info.exists() && !info.isFile()))
        return chosen;
    return chosen + extensionOf(format);
}

Result<bool> exportReport(const ResultsModel& model, const QString& startText,
                          const QString& endText, DialogHooks& hooks, const ScanRecord& record) {
    // The dialog opens on the format chosen last, with a name of its own in
    // the folder last saved to: never a list's name, which would become
    // "list.lst.txt".
    const ReportFormat lastFormat = exportFormatFor(QString(), hooks.lastExportFilter);
    QString initial = exportFileName(startText, endText, QDate::currentDate(), lastFormat);
    if (!hooks.lastSaveName.isEmpty())
        initial = QFileInfo(hooks.lastSaveName).absoluteDir().filePath(initial);
    hooks.selectedFilter = hooks.lastExportFilter;
    QString name = hooks.saveFileName(QCoreApplication::translate("ExportCommand", "Export"),
                                      exportFilter(), initial);
    if (name.isEmpty())
        return false;
    hooks.lastSaveName = name;
    hooks.lastExportFilter = hooks.selectedFilter;
    const ReportFormat format = exportFormatFor(name, hooks.selectedFilter);
    const QFileInfo info(exportFileToWrite(name, format));
    const QString path = info.absoluteFilePath();
    if (info.exists() && !hooks.askYesNo(DialogHooks::overwriteQuestion(path), true))
        return false;
    Result<void> written;
    switch (format) {
    case ReportFormat::Csv:
        written = writeExportReport(path, buildCsvReport(model));
        break;
    case ReportFormat::Json:
        written = writeExportReport(path, buildJsonReport(model, record));
        break;
    case ReportFormat::Text:
        written = writeExportReport(path, buildExportReport(model, startText, endText));
        break;
    }
    if (!written)
        return Unexpected(std::move(written).error());
    return true;
}

ScanTimes::ScanTimes(const ScanDisplayState& display, QObject* parent) : QObject(parent) {
    connect(&display, &ScanDisplayState::startOfferedChanged, this, [this](bool offered) {
        if (offered) {
            m_finished = QDateTime::currentDateTimeUtc();
        } else {
            m_started = QDateTime::currentDateTimeUtc();
            m_finished = QDateTime();
        }
    });
}

ScanRecord ScanTimes::record(const ResultsModel& model, bool customListMode,
                             const QString& startText, const QString& endText) const {
    ScanRecord r{m_started, m_finished, {}};
    if (customListMode) {
        r.targets.reserve(model.count());
        for (int i = 0; i < model.count(); ++i)
            r.targets << model.row(i).caption;
    } else {
        r.targets << startText + u'-' + endText;
    }
    return r;
}
