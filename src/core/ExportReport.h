#pragma once

#include <QByteArray>
#include <QString>

class ResultsModel;

// The fixed-width text report of the results list: a banner, the scanned
// range, the header and one line per row in the list's current order. Every
// field is 20 bytes of UTF-8, padded with blanks and never cut inside a
// character; every line ends in CR LF.
// A note (a scan that was stopped) is one more banner line, under the
// scanned range.
QByteArray BuildExportReport(const ResultsModel& model, const QString& startText,
                             const QString& endText, const QString& note = QString());
// One 20-byte field.
QByteArray ReportField(const QString& text);
// Writes the report through a temporary file renamed into place. Throws
// KorvaneError("Cannot create file \"<path>\". <reason>") when it cannot.
void WriteExportReport(const QString& path, const QByteArray& report);
