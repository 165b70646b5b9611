#include "ui/ExportCommand.h"

#include "core/ExportReport.h"
#include "core/ResultsModel.h"
#include "core/ScanDisplayState.h"
#include "ui/DialogHooks.h"

#include <QFileInfo>

const QString ExportFilter =
    QStringLiteral("Text files (*.txt)|*.txt|CSV files (*.csv)|*.csv|JSON files (*.json)|*.json");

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

} // namespace

ReportFormat exportFormatFor(const QString& fileName, const QString& selectedFilter) {
    const QString name = QFileInfo(fileName).fileName();
    // The ending decides first, compared as the text report's ".txt" is.
    if (name.endsWith(QLatin1String(".csv")))
        return ReportFormat::Csv;
    if (name.endsWith(QLatin1String(".json")))
        return ReportFormat::Json;
    if (name.endsWith(QLatin1String(".txt")))
        return ReportFormat::Text;
    if (selectedFilter.contains(QLatin1String("*.csv")))
        return ReportFormat::Csv;
    if (selectedFilter.contains(QLatin1String("*.json")))
        return ReportFormat::Json;
    return ReportFormat::Text;
}

bool exportReport(const ResultsModel& model, const QString& startText, const QString& endText,
                  DialogHooks& hooks, const ScanRecord& record) {
    hooks.selectedFilter.clear();
    QString name =
        hooks.saveFileName(QStringLiteral("Save as Text"), ExportFilter, hooks.lastSaveName);
    if (name.isEmpty())
        return false;
    hooks.lastSaveName = name;
    const ReportFormat format = exportFormatFor(name, hooks.selectedFilter);
    const QString extension = extensionOf(format);
    if (!QFileInfo(name).fileName().endsWith(extension, Qt::CaseSensitive))
        name += extension;
    const QFileInfo info(name);
    const QString path = info.absoluteFilePath();
    if (info.exists() && !hooks.askYesNo(DialogHooks::overwriteQuestion(path), true))
        return false;
    switch (format) {
    case ReportFormat::Csv:
        WriteExportReport(path, BuildCsvReport(model));
        break;
    case ReportFormat::Json:
        WriteExportReport(path, BuildJsonReport(model, record));
        break;
    case ReportFormat::Text:
        WriteExportReport(path, BuildExportReport(model, startText, endText));
        break;
    }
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
