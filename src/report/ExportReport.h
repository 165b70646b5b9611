// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "platform/Result.h"

#include <QByteArray>
#include <QString>

#include <functional>

class ReportSink;

class ResultsModel;

// The fixed-width text report of the results list: a banner, the scanned
// range, the header and one line per row in the list's current order. Every
// field is 20 columns wide (a wide character takes two, see
// DisplayColumns.h), padded with blanks and never cut inside a character,
// so every header and row line takes 120 columns; the address column alone
// is wider when a row's caption is an IPv6 address (see
// reportAddressWidth), for every line alike. The file is UTF-8 and
// every line ends in CR LF. The banner stays English: it is the file's form.
// A note (a scan that was stopped) is one more banner line, under the
// scanned range.
//
// Stream: the same bytes passed to sink a piece at a time (false when the
// sink failed); Build: all of them at once.
bool streamExportReport(ReportSink& sink, const ResultsModel& model, const QString& startText,
                        const QString& endText, const QString& note = QString());
QByteArray buildExportReport(const ResultsModel& model, const QString& startText,
                             const QString& endText, const QString& note = QString());
// One 20-column field, as UTF-8.
QByteArray reportField(const QString& text);
// One field of the given width in columns, as UTF-8.
QByteArray reportField(const QString& text, int width);
// The width of the report's address column: 20 while no row's caption is an
// IPv6 address (Ipv6Address::parse takes it, zone and all), else 40, or
// one more than the longest such caption when one takes 40 or more
// (an IPv4-mapped address with a long zone): an IPv6 address is never
// cut, and a blank always follows it. Other captions are cut to the width.
int reportAddressWidth(const ResultsModel& model);
// Writes the report through a temporary file renamed into place. Fails with
// "Cannot create file \"<path>\". <reason>" when it cannot.
Result<void> writeExportReport(const QString& path, const QByteArray& report);
// The same for a report made while it is written: produce streams it into
// the sink it is given and returns false when that failed. A regular file
// is replaced only once the whole report is in; on a failure the previous
// file stays as it was (a FIFO or a device has what was written).
Result<void> writeExportReport(const QString& path,
                               const std::function<bool(ReportSink&)>& produce);
