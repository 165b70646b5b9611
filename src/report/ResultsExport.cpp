// SPDX-License-Identifier: GPL-3.0-or-later
#include "report/ResultsExport.h"

#include "model/IpAddress.h"
#include "model/Ipv4Address.h"
#include "model/ResultsModel.h"
#include "model/UnknownHostName.h"
#include "platform/ProductInfo.h"
#include "report/ReportSink.h"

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
    return filledCell(cell).isEmpty();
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
                                      : QJsonValue(hostChangeName(change));
}

// The words of the Seen By cell ("echo arp"), without a mark of the sweep's.
QStringList seenByWords(const QString& cell) {
    if (unfilled(cell))
        return QStringList();
    return cell.split(u' ', Qt::SkipEmptyParts);
}

// How a host was found and who answered for its address, for the reports;
// a host the previous scan saw (gone now) has neither.
// The names each source gave and the services the host announces are the
// sweep's too.
struct HostFindings {
    QStringList seenBy;
    QStringList conflict;
    QStringList services;
    HostNames names;
    std::vector<HostService> serviceList;
    // The addresses of the rows with the same MAC.
    QStringList also;
};

HostFindings findingsOf(const ResultsModel& model, int row) {
    return {seenByWords(model.cell(row, ResultsModel::CellSeenBy)), model.conflictMacs(row),
            seenByWords(model.cell(row, ResultsModel::CellServices)), model.names(row),
            model.services(row), QStringList()};
}

QJsonArray jsonServices(const std::vector<HostService>& services) {
    QJsonArray out;
    for (const HostService& s : services)
        out.append(QJsonObject{
            {QStringLiteral("type"), s.type},
            {QStringLiteral("name"), s.name},
            {QStringLiteral("port"), s.port != 0 ? QJsonValue(int(s.port)) : QJsonValue()},
        });
    return out;
}

QJsonObject jsonNames(const HostNames& names) {
    auto name = [](const QString& n) {
        return n.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(n);
    };
    return QJsonObject{
        {QStringLiteral("netbios"), name(names.netbios)},
        {QStringLiteral("mdns"), name(names.mdns)},
        {QStringLiteral("dns"), name(names.dns)},
    };
}

QJsonObject jsonHost(const QString& address, bool alive, const QString& workgroup,
                     const QString& hostName, const QString& user, const QString& mac,
                     const QString& vendor, const QJsonArray& ports, HostChange change,
                     const HostFindings& findings = HostFindings{}) {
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
        {QStringLiteral("seen_by"), QJsonArray::fromStringList(findings.seenBy)},
        {QStringLiteral("conflict"), QJsonArray::fromStringList(findings.conflict)},
        {QStringLiteral("services"), jsonServices(findings.serviceList)},
        {QStringLiteral("names"), jsonNames(findings.names)},
        {QStringLiteral("also"), QJsonArray::fromStringList(findings.also)},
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

// A value as QJsonDocument writes it, indented, `depth` levels deep in a
// document: the same bytes the whole document would hold there.
QByteArray jsonAt(const QJsonValue& value, int depth) {
    // "[\n    VALUE\n]\n"
    const QByteArray wrapped = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Indented);
    QByteArray out = wrapped.mid(6, wrapped.size() - 6 - 3);
    if (depth > 1)
        out.replace("\n", "\n" + QByteArray(4 * (depth - 1), ' '));
    return out;
}

} // namespace

std::optional<ReportFormat> reportFormatNamed(const QString& name) {
    const QString n = name.trimmed().toLower();
    if (n == QLatin1String("text"))
        return ReportFormat::Text;
    if (n == QLatin1String("csv"))
        return ReportFormat::Csv;
    if (n == QLatin1String("json"))
        return ReportFormat::Json;
    return std::nullopt;
}

bool streamCsvReport(ReportSink& sink, const ResultsModel& model) {
    if (!sink.add(
            "address,alive,workgroup,hostname,user,mac,vendor,ports,seen_by,conflict,services" +
            CrLf))
        return false;
    QByteArray line;
    for (int i = 0; i < model.count(); ++i) {
        QStringList ports;
        for (int p : openPorts(model.cell(i, ResultsModel::CellPort)))
            ports << QString::number(p);
        line.resize(0);
        line += csvField(model.caption(i));
        line += ',';
        line += model.state(i) == HostState::Alive ? "true" : "false";
        for (const int cell :
             {ResultsModel::CellWorkGroup, ResultsModel::CellHostName, ResultsModel::CellUser,
              ResultsModel::CellMac, ResultsModel::CellVendor}) {
            line += ',';
            line += csvField(filledCell(model.cell(i, cell)));
        }
        line += ',';
        line += csvField(ports.join(u' '));
        const HostFindings findings = findingsOf(model, i);
        line += ',';
        line += csvField(findings.seenBy.join(u' '));
        line += ',';
        line += csvField(findings.conflict.join(u' '));
        line += ',';
        line += csvField(findings.services.join(u' '));
        line += CrLf;
        if (!sink.add(line))
            return false;
    }
    return sink.finish();
}

QByteArray buildCsvReport(const ResultsModel& model) {
    ByteArraySink out;
    streamCsvReport(out, model);
    return out.bytes;
}

bool streamJsonReport(ReportSink& sink, const ResultsModel& model, const ScanRecord& record,
                      const ScanChanges& changes) {
    QJsonObject report{
        {QStringLiteral("tool"), QStringLiteral("korvane")},
        {QStringLiteral("version"), ProductInfo::ProductVersion},
        {QStringLiteral("started"), jsonTime(record.started)},
        {QStringLiteral("finished"), jsonTime(record.finished)},
        {QStringLiteral("targets"), QJsonArray::fromStringList(record.targets)},
        {QStringLiteral("hosts"), QJsonArray()},
    };
    if (record.stopped)
        report.insert(QStringLiteral("stopped"), true);
    // The document around an empty host list; the hosts are written into
    // it one at a time, each as the whole document would hold it.
    const QByteArray frame = QJsonDocument(report).toJson(QJsonDocument::Indented);
    const QByteArray emptyHosts("\n    \"hosts\": [\n    ]");
    const qsizetype at = frame.indexOf(emptyHosts);
    if (at < 0)
        return false;
    const qsizetype split = at + emptyHosts.size() - 5;
    if (!sink.add(frame.left(split)))
        return false;

    bool first = true;
    const auto addHost = [&](const QJsonObject& host) {
        QByteArray bytes = first ? QByteArray("        ") : QByteArray(",\n        ");
        first = false;
        bytes += jsonAt(host, 2);
        return sink.add(bytes);
    };
    QHash<QString, const HostSnapshot*> gone;
    for (const HostSnapshot& h : changes.gone)
        gone.insert(h.address, &h);
    const std::vector<QStringList> also = model.sameMacAddressesOfAll();
    for (int i = 0; i < model.count(); ++i) {
        const QString caption = model.caption(i);
        const bool alive = model.state(i) == HostState::Alive;
        // A dead row shown for a host the previous scan saw: the row is
        // where the user looks for it, so it carries what was seen then.
        if (const HostSnapshot* g = alive ? nullptr : gone.take(caption)) {
            if (!addHost(jsonHost(caption, false, g->workgroup, g->hostName, g->user, g->mac,
                                  g->vendor, QJsonArray(), HostChange::Gone)))
                return false;
            continue;
        }
        QJsonArray ports;
        for (int p : openPorts(model.cell(i, ResultsModel::CellPort)))
            ports.append(p);
        if (!addHost(jsonHost(
                caption, alive, model.cell(i, ResultsModel::CellWorkGroup),
                model.cell(i, ResultsModel::CellHostName), model.cell(i, ResultsModel::CellUser),
                model.cell(i, ResultsModel::CellMac), model.cell(i, ResultsModel::CellVendor),
                ports, changes.hasPrevious ? changes.changeOf(caption) : model.change(i), [&] {
                    HostFindings findings = findingsOf(model, i);
                    findings.also = also[size_t(i)];
                    return findings;
                }())))
            return false;
    }
    for (const HostSnapshot& g : changes.gone) {
        if (gone.contains(g.address) &&
            !addHost(jsonHost(g.address, false, g.workgroup, g.hostName, g.user, g.mac, g.vendor,
                              QJsonArray(), HostChange::Gone)))
            return false;
    }
    if (!first && !sink.add("\n"))
        return false;
    return sink.add(frame.mid(split)) && sink.finish();
}

QByteArray buildJsonReport(const ResultsModel& model, const ScanRecord& record,
                           const ScanChanges& changes) {
    ByteArraySink out;
    streamJsonReport(out, model, record, changes);
    return out.bytes;
}

QByteArray buildChangeLines(const std::vector<HostSnapshot>& hosts, const ScanChanges& changes) {
    ScanSnapshot scan;
    scan.hosts = hosts;
    return buildChangeLines(scan, changes);
}

QByteArray buildChangeLines(const ScanSnapshot& scan, const ScanChanges& changes) {
    struct Line {
        QString address;
        QByteArray text;
    };
    std::vector<Line> lines;
    for (size_t i = 0; i < scan.hostCount(); ++i) {
        // Only the changed hosts' rows are read whole.
        if (!scan.hostAlive(i) || changes.changeOf(scan.hostAddress(i)) == HostChange::None)
            continue;
        const HostSnapshot h = scan.host(i);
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
    // IPv4 addresses in numeric order, then IPv6 ones (as the program
    // writes them) in theirs; anything else (a name in a list) after them.
    struct Place {
        int family;
        int64_t ipv4;
        Ipv6Address ipv6;
    };
    const auto placeOf = [](const QString& address) {
        const int64_t v4 = Ipv4Address::sortValue(address);
        if (v4 >= 0)
            return Place{0, v4, {}};
        if (const std::optional<IpAddress> a = IpAddress::fromCanonical(address); a && a->isIpv6())
            return Place{1, 0, a->ipv6()};
        return Place{2, 0, {}};
    };
    std::vector<std::pair<Place, size_t>> places;
    places.reserve(lines.size());
    for (size_t i = 0; i < lines.size(); ++i)
        places.emplace_back(placeOf(lines[i].address), i);
    std::stable_sort(places.begin(), places.end(), [&](const auto& a, const auto& b) {
        const Place& x = a.first;
        const Place& y = b.first;
        if (x.family != y.family)
            return x.family < y.family;
        if (x.family == 0)
            return x.ipv4 < y.ipv4;
        if (x.family == 1)
            return x.ipv6 < y.ipv6;
        return lines[a.second].address < lines[b.second].address;
    });
    QByteArray out;
    for (const auto& [place, i] : places)
        out += lines[i].text + '\n';
    return out;
}
