#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

class ResultsModel;

// The results list as data for other programs: CSV and JSON, beside the
// fixed-width text report (ExportReport.h).

enum class ReportFormat { Text, Csv, Json };

// "text", "csv" or "json" (any case); nothing for any other name.
std::optional<ReportFormat> ReportFormatNamed(const QString& name);

// What the JSON report says about the scan itself. An invalid time is
// written as null.
struct ScanRecord {
    QDateTime started;
    QDateTime finished;
    QStringList targets;
};

// The CSV report (RFC 4180): UTF-8, CR LF after every record, the header
// address,alive,workgroup,hostname,user,mac,vendor,ports and one record per
// row in the list's current order. alive is true or false, ports the open
// ports separated by blanks; a cell the scan did not fill is empty.
QByteArray BuildCsvReport(const ResultsModel& model);

// The JSON report: one object with tool, version, started, finished (ISO
// 8601), targets and hosts, one object per row with address, alive,
// workgroup, hostname, user, mac, vendor (null where the scan did not fill
// them) and ports (numbers).
QByteArray BuildJsonReport(const ResultsModel& model, const ScanRecord& record);

// A row's cell as the data reports give it: empty for a cell the scan did
// not fill (empty, "N/A" for a live host that gave nothing, "N/S" for a host
// that is not live, the marker of an address without a registered name).
QString FilledCell(const QString& cell);

// The open ports of a Port cell ("21,80"), in the order found.
QList<int> OpenPorts(const QString& portCell);
