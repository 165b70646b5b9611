// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "platform/Result.h"
#include "report/ResultsExport.h"

#include <QDate>
#include <QDateTime>
#include <QObject>
#include <QString>

class DialogHooks;
class ResultsModel;
class ScanDisplayState;

// File > Export: writes the results list as the fixed-width text report,
// headed by the two range texts as the controls show them, or as CSV or
// JSON. Gives true when a file was written; fails ("Cannot create file
// ...") when the file cannot be created, and the old file then stays as it
// was.
//
// The dialog, titled "Export", opens on the format chosen last (text at
// first) with exportFileName() of today in the folder last saved to. A name
// ending in ".txt", ".csv" or ".json" (in any case) gives that report, any
// other name the chosen filter's; see exportFileToWrite() for the name
// written. The JSON report takes the scan's times and targets from record.
Result<bool> exportReport(const ResultsModel& model, const QString& startText,
                          const QString& endText, DialogHooks& hooks,
                          const ScanRecord& record = {});

// The file dialog's filter of Export, text first.
QString exportFilter();

// The report a chosen name and filter ask for (see exportReport).
ReportFormat exportFormatFor(const QString& fileName, const QString& selectedFilter);

// The name Export offers: "korvane-START-END-DATE" and the format's
// extension, e.g. korvane-10.0.0.1-10.0.0.254-2026-12-16.txt.
QString exportFileName(const QString& startText, const QString& endText, const QDate& date,
                       ReportFormat format);

// The file a chosen name is written to: the name itself when it has an
// extension of any kind ("hosts.lst", "scan.TXT") or names something that is
// no regular file (a FIFO, /dev/stdout); else the name with the format's
// extension appended.
QString exportFileToWrite(const QString& chosen, ReportFormat format);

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
