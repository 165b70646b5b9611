#pragma once

#include "core/ResultsExport.h"

#include <QDateTime>
#include <QObject>
#include <QString>

class DialogHooks;
class ResultsModel;
class ScanDisplayState;

// File > Export: writes the results list as the fixed-width text report,
// headed by the two range texts as the controls show them. Returns true when
// a file was written. Throws KorvaneError("Cannot create file ...") when the
// file cannot be created; the old file then stays as it was.
//
// The dialog also offers CSV and JSON: a name ending in ".csv" or ".json"
// gives that report, and so does choosing its filter for a name without
// either ending (the ending is then appended); anything else is the text
// report, named as before. The JSON report takes the scan's times and
// targets from record.
bool exportReport(const ResultsModel& model, const QString& startText, const QString& endText,
                  DialogHooks& hooks, const ScanRecord& record = {});

// The file dialog's filter of Export, text first.
extern const QString ExportFilter;

// The report a chosen name and filter ask for (see exportReport).
ReportFormat exportFormatFor(const QString& fileName, const QString& selectedFilter);

// When the last scan started and finished, for the JSON report: follows
// whether the display offers Start.
class ScanTimes : public QObject {
    Q_OBJECT
public:
    explicit ScanTimes(const ScanDisplayState& display, QObject* parent = nullptr);
    // Invalid until a scan has started; finished is invalid while it runs.
    const QDateTime& started() const { return m_started; }
    const QDateTime& finished() const { return m_finished; }
    // The record of the list as it stands: the times, and as targets the
    // range as the controls show it, or in custom-list mode the rows.
    ScanRecord record(const ResultsModel& model, bool customListMode, const QString& startText,
                      const QString& endText) const;

private:
    QDateTime m_started;
    QDateTime m_finished;
};
