// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/ResultsExport.h"

#include "core/IpAddress.h"
#include "core/ProductInfo.h"
#include "core/ResultsModel.h"
#include "core/UnknownHostName.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>

#include <algorithm>

namespace {

const QByteArray CrLf("\r\n");

// What the host information sweep writes into cells it found nothing for.
// The sweep lives above the core, so "N/A" and "N/S" are repeated here; the
// name marker is the core's, in whatever language it was written.
bool unfilled(const QString& cell) {
    return cell.isEmpty() || cell == QLatin1String("N/A") || cell == QLatin1String("N/S") ||
           IsUnknownHostName(cell);
}

// Spreadsheets run a cell that starts with one of these as a formula
// (=cmd|'/C'!Z); a name a host announces must stay text, so it is led by a
// single quote, the usual guard, which the spreadsheet shows as text.
bool startsLikeFormula(const QString& text) {
    return !text.isEmpty() && QStringView(u"=+-@\t\r").contains(text.front());
}

// RFC 4180: a field holding a comma, a quote or a line break is quoted,
// its quotes doubled.
QByteArray csvField(const QString& text) {
    QByteArray bytes = text.toUtf8();
    if (startsLikeFormula(text))
        bytes.prepend('\'');
    if (bytes.contains(',') || bytes.contains('"') || bytes.contains('\r') ||
        bytes.contains('\n')) {
        bytes.replace("\"", "\"\"");
        bytes = '"' + bytes + '"';
    }
    return bytes;
}

QJsonValue jsonText(const QString& cell) {
    return unfilled(cell) ? QJsonValue(QJsonValue::Null) : QJsonValue(cell);
}

QJsonValue jsonTime(const QDateTime& t) {
    return t.isValid() ? QJsonValue(t.toString(Qt::ISODate)) : QJsonValue(QJsonValue::Null);
}

QJsonValue jsonChange(HostChange change) {
    return change == HostChange::None ? QJsonValue(QJsonValue::Null)
                                      : QJsonValue(HostChangeName(change));
}

QJsonObject jsonHost(const QString& address, bool alive, const QString& workgroup,
                     const QString& hostName, const QString& user, const QString& mac,
                     const QString& vendor, const QJsonArray& ports, HostChange change) {
    return QJsonObject{
        {QStringLiteral("address"), address},
        {QStringLiteral("alive"), alive},
        {QStringLiteral("workgroup"), jsonText(workgroup)},
        {QStringLiteral("hostname"), jsonText(hostName)},
        {QStringLiteral("user"), jsonText(user)},
        {QStringLiteral("mac"), jsonText(mac)},
        {QStringLiteral("vendor"), jsonText(vendor)},
        {QStringLiteral("ports"), ports},
        {QStringLiteral("change"), jsonChange(change)},
    };
}

// One field of a change line: never empty, never holding a blank.
QString changeField(const QString& text) {
    QString out = text.trimmed();
    if (out.isEmpty())
        return QStringLiteral("-");
    for (QChar& c : out) {
        if (c.isSpace())
            c = u'_';
    }
    return out;
}

} // namespace

std::optional<ReportFormat> ReportFormatNamed(const QString& name) {
    const QString n = name.trimmed().toLower();
    if (n == QLatin1String("text"))
        return ReportFormat::Text;
    if (n == QLatin1String("csv"))
        return ReportFormat::Csv;
    if (n == QLatin1String("json"))
        return ReportFormat::Json;
    return std::nullopt;
}

QString FilledCell(const QString& cell) {
    return unfilled(cell) ? QString() : cell;
}

QList<int> OpenPorts(const QString& portCell) {
    QList<int> out;
    for (QStringView part : QStringView(portCell).split(u',', Qt::SkipEmptyParts)) {
        bool ok = false;
        const int port = part.trimmed().toInt(&ok);
        if (ok && port >= 0 && port <= 65535)
            out << port;
    }
    return out;
}

QByteArray BuildCsvReport(const ResultsModel& model) {
    QByteArray out = "address,alive,workgroup,hostname,user,mac,vendor,ports" + CrLf;
    for (int i = 0; i < model.count(); ++i) {
        const ResultRow& r = model.row(i);
        QStringList ports;
        for (int p : OpenPorts(r.cells[ResultsModel::CellPort]))
            ports << QString::number(p);
        out += csvField(r.caption) + ',' + (r.stateImage == 1 ? "true" : "false") + ',' +
               csvField(FilledCell(r.cells[ResultsModel::CellWorkGroup])) + ',' +
               csvField(FilledCell(r.cells[ResultsModel::CellHostName])) + ',' +
               csvField(FilledCell(r.cells[ResultsModel::CellUser])) + ',' +
               csvField(FilledCell(r.cells[ResultsModel::CellMac])) + ',' +
               csvField(FilledCell(r.cells[ResultsModel::CellVendor])) + ',' +
               csvField(ports.join(u' ')) + CrLf;
    }
    return out;
}

QByteArray BuildJsonReport(const ResultsModel& model, const ScanRecord& record,
                           const ScanChanges& changes) {
    QHash<QString, const HostSnapshot*> gone;
    for (const HostSnapshot& h : changes.gone)
        gone.insert(h.address, &h);
    QJsonArray hosts;
    for (int i = 0; i < model.count(); ++i) {
        const ResultRow& r = model.row(i);
        const bool alive = r.stateImage == 1;
        // A dead row shown for a host the previous scan saw: the row is
        // where the user looks for it, so it carries what was seen then.
        if (const HostSnapshot* g = alive ? nullptr : gone.take(r.caption)) {
            hosts.append(jsonHost(r.caption, false, g->workgroup, g->hostName, g->user, g->mac,
                                  g->vendor, QJsonArray(), HostChange::Gone));
            continue;
        }
        QJsonArray ports;
        for (int p : OpenPorts(r.cells[ResultsModel::CellPort]))
            ports.append(p);
        hosts.append(jsonHost(r.caption, alive, r.cells[ResultsModel::CellWorkGroup],
                              r.cells[ResultsModel::CellHostName], r.cells[ResultsModel::CellUser],
                              r.cells[ResultsModel::CellMac], r.cells[ResultsModel::CellVendor],
                              ports,
                              changes.hasPrevious ? changes.changeOf(r.caption) : model.change(i)));
    }
    for (const HostSnapshot& g : changes.gone) {
        if (gone.contains(g.address))
            hosts.append(jsonHost(g.address, false, g.workgroup, g.hostName, g.user, g.mac,
                                  g.vendor, QJsonArray(), HostChange::Gone));
    }
    QJsonObject report{
        {QStringLiteral("tool"), QStringLiteral("korvane")},
        {QStringLiteral("version"), ProductInfo::ProductVersion},
        {QStringLiteral("started"), jsonTime(record.started)},
        {QStringLiteral("finished"), jsonTime(record.finished)},
        {QStringLiteral("targets"), QJsonArray::fromStringList(record.targets)},
        {QStringLiteral("hosts"), hosts},
    };
    if (record.stopped)
        report.insert(QStringLiteral("stopped"), true);
    return QJsonDocument(report).toJson(QJsonDocument::Indented);
}

QByteArray BuildChangeLines(const std::vector<HostSnapshot>& hosts, const ScanChanges& changes) {
    struct Line {
        QString address;
        QByteArray text;
    };
    std::vector<Line> lines;
    for (const HostSnapshot& h : hosts) {
        if (!h.alive)
            continue;
        const QString address = changeField(h.address);
        const QString name = changeField(h.hostName);
        switch (changes.changeOf(h.address)) {
        case HostChange::New:
            lines.push_back({h.address, QStringLiteral("+ %1 %2").arg(address, name).toUtf8()});
            break;
        case HostChange::Changed:
            lines.push_back({h.address, QStringLiteral("~ %1 %2 %3 %4")
                                            .arg(address, name,
                                                 changeField(changes.previousMac.value(h.address)),
                                                 changeField(h.mac))
                                            .toUtf8()});
            break;
        case HostChange::Gone:
        case HostChange::None:
            break;
        }
    }
    for (const HostSnapshot& g : changes.gone)
        lines.push_back({g.address, QStringLiteral("- %1 %2")
                                        .arg(changeField(g.address), changeField(g.hostName))
                                        .toUtf8()});
    // Addresses in numeric order; anything else (a name in a list) after them.
    std::stable_sort(lines.begin(), lines.end(), [](const Line& a, const Line& b) {
        const int64_t x = IPSortValue(a.address);
        const int64_t y = IPSortValue(b.address);
        if ((x < 0) != (y < 0))
            return y < 0;
        if (x != y)
            return x < y;
        return x < 0 && a.address < b.address;
    });
    QByteArray out;
    for (const Line& l : lines)
        out += l.text + '\n';
    return out;
}
