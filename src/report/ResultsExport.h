// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "model/ScanSnapshot.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

class ReportSink;
class ResultsModel;

// The results list as data for other programs: CSV and JSON, beside the
// fixed-width text report (ExportReport.h).

enum class ReportFormat { Text, Csv, Json };

// "text", "csv" or "json" (any case); nothing for any other name.
std::optional<ReportFormat> reportFormatNamed(const QString& name);

// What the JSON report says about the scan itself. An invalid time is
// written as null.
struct ScanRecord {
    QDateTime started;
    QDateTime finished;
    QStringList targets;
    // The scan was stopped before its end: the report says "stopped": true
    // (and has no such member otherwise).
    bool stopped = false;
};

// The CSV report (RFC 4180): UTF-8, CR LF after every record, the header
// address,alive,workgroup,hostname,user,mac,vendor,ports,seen_by,conflict,services
// and one record per row in the list's current order. alive is true or
// false, ports the open ports separated by blanks, seen_by how the ping sweep
// found the host ("echo arp"), conflict every MAC that answered for the
// address when more than one did, services the short names of the DNS-SD
// services the host announces ("ipp http"), all blank-separated; a cell the
// scan did not fill is empty.
// Stream: passed to sink a piece at a time (false when the sink failed);
// Build: the same bytes at once.
bool streamCsvReport(ReportSink& sink, const ResultsModel& model);
QByteArray buildCsvReport(const ResultsModel& model);

// The JSON report: one object with tool, version, started, finished (ISO
// 8601), targets and hosts, one object per row with address, alive,
// workgroup, hostname, user, mac, vendor (null where the scan did not fill
// them), ports (numbers), change ("new", "gone", "changed" or null, from
// changes), seen_by (the words of the Seen By cell) and conflict (the MACs
// of an address conflict), both arrays, empty for none; services, one object
// per DNS-SD instance with type ("_ipp._tcp"), name and port (null when not
// known), empty for none; and names, an object of netbios, mdns and dns, each
// the name that source gave or null. The hosts that changes has as gone follow
// the rows, alive false, with the names and MAC the previous scan saw; a row of the list for such
// a host (a dead one shown) is marked gone and takes them instead. Without
// a previous scan in changes, each row's change is the one the list marks
// (the window's list holds its gone hosts as rows of their own).
// Streamed the same way as the CSV report.
bool streamJsonReport(ReportSink& sink, const ResultsModel& model, const ScanRecord& record,
                      const ScanChanges& changes = ScanChanges{});
QByteArray buildJsonReport(const ResultsModel& model, const ScanRecord& record,
                           const ScanChanges& changes = ScanChanges{});

// The changes one per line, ordered by address: "+ ADDRESS NAME" for a new
// host, "- ADDRESS NAME" for a gone one, "~ ADDRESS NAME OLD-MAC NEW-MAC" for
// one whose MAC changed. NAME is the host name (blanks in it become "_"),
// "-" for a host without one, as is a MAC that is not known; so every line of
// a kind has the same number of fields. Empty when nothing changed.
QByteArray buildChangeLines(const std::vector<HostSnapshot>& hosts, const ScanChanges& changes);
QByteArray buildChangeLines(const ScanSnapshot& scan, const ScanChanges& changes);
