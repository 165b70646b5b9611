// SPDX-License-Identifier: GPL-3.0-or-later
// The CSV and JSON reports, read back by a real parser: Qt's JSON classes
// and a small RFC 4180 reader.

#include "model/ResultsModel.h"
#include "model/UnknownHostName.h"
#include "platform/ProductInfo.h"
#include "report/ExportReport.h"
#include "report/ReportSink.h"
#include "report/ResultsExport.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

namespace {

// RFC 4180: records end in CR LF; a field is quoted when it holds a comma,
// a quote or a line break, a quote inside doubled. Anything else (a bare LF,
// a quote inside an unquoted field, a record left open) makes it fail.
std::optional<QList<QStringList>> readCsv(const QByteArray& bytes) {
    QList<QStringList> records;
    QStringList record;
    QByteArray field;
    bool quoted = false;
    bool wasQuoted = false;
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const char c = bytes[i];
        if (quoted) {
            if (c == '"') {
                if (i + 1 < bytes.size() && bytes[i + 1] == '"') {
                    field += '"';
                    ++i;
                } else {
                    quoted = false;
                }
            } else {
                field += c;
            }
            continue;
        }
        if (c == '"') {
            if (!field.isEmpty() || wasQuoted)
                return std::nullopt;
            quoted = wasQuoted = true;
        } else if (c == ',') {
            record << QString::fromUtf8(field);
            field.clear();
            wasQuoted = false;
        } else if (c == '\r') {
            if (i + 1 >= bytes.size() || bytes[i + 1] != '\n')
                return std::nullopt;
            ++i;
            record << QString::fromUtf8(field);
            records << record;
            record.clear();
            field.clear();
            wasQuoted = false;
        } else if (c == '\n') {
            return std::nullopt;
        } else {
            if (wasQuoted)
                return std::nullopt;
            field += c;
        }
    }
    if (quoted || !field.isEmpty() || !record.isEmpty())
        return std::nullopt;
    return records;
}

const QStringList Header{"address", "alive", "workgroup", "hostname", "user",    "mac",
                         "vendor",  "ports", "seen_by",   "conflict", "services"};

// A small scan's list: a live host with every cell (two MACs answered for
// it, names from two sources, three services of two kinds), one whose names
// hold commas and quotes, a live host that gave nothing, a dead one.
void fill(ResultsModel& m) {
    auto add = [&m](const QString& caption, HostState state, const QStringList& cells) {
        m.appendRow(caption, state);
        for (int k = 0; k < ResultRow::CellCount; ++k)
            m.setCell(m.count() - 1, k, cells[k]);
    };
    add("10.0.0.1", HostState::Alive,
        {"WORKGROUP", "FILES", "ADMIN", "00-11-22-33-44-55", "Maker", "echo arp", "", "22,80"});
    m.setConflict(0, {"00-11-22-33-44-55", "02-11-22-33-44-66"});
    m.setName(0, NameSource::Dns, "files.lan");
    m.setName(0, NameSource::NetBios, "FILES");
    m.setServices(0, {{"_ipp._tcp", "Office Printer", 631, {"ty=HP LaserJet 400"}},
                      {"_http._tcp", "Office Printer", 80, {}},
                      {"_ipp._tcp", "Second Tray", 0, {}}});
    add("10.0.0.2", HostState::Alive,
        {"SALES, EAST", QString::fromUtf8("\"Büro\" 2"), "a,\"b\"", "00-AA-BB-CC-DD-EE",
         "Maker, \"Inc\"", "tcp:443", "", "443"});
    m.setServices(1, {{"_smb._tcp", "Share, \"one\"", 445, {}}});
    add("10.0.0.3", HostState::Alive,
        {"N/A", QString::fromUtf8("[不知]"), "N/A", "N/A", "", "neighbour", "N/A", ""});
    add("10.0.0.4", HostState::Dead, {"N/S", "N/S", "N/S", "N/S", "", "", "N/S", ""});
}

// A host as the history records it.
HostSnapshot host(const QString& address, bool alive, const QString& hostName = {},
                  const QString& mac = {}) {
    HostSnapshot h;
    h.address = address;
    h.alive = alive;
    h.hostName = hostName;
    h.mac = mac;
    return h;
}

// Keeps every piece it is given.
class PieceSink : public ReportSink {
public:
    QList<QByteArray> pieces;

protected:
    bool deliver(const QByteArray& piece) override {
        pieces << piece;
        return true;
    }
};

// The JSON report as one document built whole by Qt's writer: what the
// streamed report must equal byte for byte.
QByteArray wholeJson(const ResultsModel& model, const ScanRecord& record,
                     const ScanChanges& changes) {
    const auto text = [](const QString& cell) {
        return filledCell(cell).isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(cell);
    };
    const auto words = [](const QString& cell) {
        return filledCell(cell).isEmpty() ? QStringList() : cell.split(u' ', Qt::SkipEmptyParts);
    };
    const auto hostObject = [&](const QString& address, bool alive, const HostSnapshot& cells,
                                const QJsonArray& ports, HostChange change,
                                const QStringList& seenBy = {}, const QStringList& conflict = {},
                                const std::vector<HostService>& services = {},
                                const HostNames& names = {}, const QStringList& also = {}) {
        QJsonArray serviceArray;
        for (const HostService& s : services)
            serviceArray.append(
                QJsonObject{{"type", s.type},
                            {"name", s.name},
                            {"port", s.port ? QJsonValue(s.port) : QJsonValue(QJsonValue::Null)}});
        const auto name = [](const QString& n) {
            return n.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(n);
        };
        return QJsonObject{
            {"address", address},
            {"alive", alive},
            {"workgroup", text(cells.workgroup)},
            {"hostname", text(cells.hostName)},
            {"user", text(cells.user)},
            {"mac", text(cells.mac)},
            {"vendor", text(cells.vendor)},
            {"ports", ports},
            {"change", change == HostChange::None ? QJsonValue(QJsonValue::Null)
                                                  : QJsonValue(hostChangeName(change))},
            {"seen_by", QJsonArray::fromStringList(seenBy)},
            {"conflict", QJsonArray::fromStringList(conflict)},
            {"services", serviceArray},
            {"names",
             QJsonObject{
                 {"netbios", name(names.netbios)},
                 {"mdns", name(names.mdns)},
                 {"dns", name(names.dns)},
             }},
            {"also", QJsonArray::fromStringList(also)},
        };
    };
    QHash<QString, const HostSnapshot*> gone;
    for (const HostSnapshot& h : changes.gone)
        gone.insert(h.address, &h);
    QJsonArray hosts;
    for (int i = 0; i < model.count(); ++i) {
        const ResultRow r = model.row(i);
        const bool alive = r.state == HostState::Alive;
        if (const HostSnapshot* g = alive ? nullptr : gone.take(r.caption)) {
            hosts.append(hostObject(r.caption, false, *g, QJsonArray(), HostChange::Gone));
            continue;
        }
        HostSnapshot cells;
        cells.workgroup = r.cells[ResultsModel::CellWorkGroup];
        cells.hostName = r.cells[ResultsModel::CellHostName];
        cells.user = r.cells[ResultsModel::CellUser];
        cells.mac = r.cells[ResultsModel::CellMac];
        cells.vendor = r.cells[ResultsModel::CellVendor];
        QJsonArray ports;
        for (int p : openPorts(r.cells[ResultsModel::CellPort]))
            ports.append(p);
        hosts.append(hostObject(r.caption, alive, cells, ports,
                                changes.hasPrevious ? changes.changeOf(r.caption) : r.change,
                                words(r.cells[ResultsModel::CellSeenBy]), model.conflictMacs(i),
                                model.services(i), model.names(i), model.sameMacAddresses(i)));
    }
    for (const HostSnapshot& g : changes.gone)
        if (gone.contains(g.address))
            hosts.append(hostObject(g.address, false, g, QJsonArray(), HostChange::Gone));
    const auto time = [](const QDateTime& t) {
        return t.isValid() ? QJsonValue(t.toString(Qt::ISODate)) : QJsonValue(QJsonValue::Null);
    };
    QJsonObject report{
        {"tool", "korvane"},
        {"version", ProductInfo::ProductVersion},
        {"started", time(record.started)},
        {"finished", time(record.finished)},
        {"targets", QJsonArray::fromStringList(record.targets)},
        {"hosts", hosts},
    };
    if (record.stopped)
        report.insert("stopped", true);
    return QJsonDocument(report).toJson(QJsonDocument::Indented);
}

// A list of `rows` rows with awkward texts: quotes, back slashes, control
// characters, letters beyond ASCII and beyond the first plane, a lone
// surrogate, the markers of unfilled cells.
void fillLarge(ResultsModel& m, int rows) {
    const QStringList odd{QStringLiteral("plain"),
                          QStringLiteral("q\"uote\\slash"),
                          QString::fromUtf8("tab\tnl\ncr\r\x01\x1f\x7f"),
                          QString::fromUtf8("Büro 不知 \xF0\x9F\x98\x80"),
                          QString(QChar(0xD800)) + QStringLiteral("x"),
                          QStringLiteral("N/A"),
                          QString(),
                          QStringLiteral("=cmd,\"x\"")};
    for (int i = 0; i < rows; ++i) {
        m.appendRow(QStringLiteral("10.%1.%2.%3").arg(i >> 16).arg((i >> 8) & 255).arg(i & 255),
                    i % 5 == 0 ? HostState::Dead : HostState::Alive);
        for (int k = 0; k < ResultRow::CellCount; ++k)
            m.setCell(i, k,
                      k == ResultsModel::CellPort ? (i % 3 ? QStringLiteral("22,80") : QString())
                                                  : odd[(i + k) % odd.size()]);
    }
}

} // namespace

Q_DECLARE_METATYPE(std::vector<HostSnapshot>)
Q_DECLARE_METATYPE(ScanChanges)

class TestResultsExport : public QObject {
    Q_OBJECT
private slots:
    void csv();
    void csvEmpty();
    void csvFormulaCells_data();
    void csvFormulaCells();
    void json();
    void jsonUnknownTimes();
    void ipv6AddressesAsGiven();
    void jsonChanges();
    void changeLines_data();
    void changeLines();
    void formatNames_data();
    void formatNames();
    void openPorts_data();
    void openPorts();
    void reader_data();
    void reader();
    void unfilledMarkers_data();
    void unfilledMarkers();
    void streamed_data();
    void streamed();
};

void TestResultsExport::csv() {
    ResultsModel m;
    fill(m);
    const QByteArray bytes = buildCsvReport(m);
    QVERIFY(bytes.endsWith("\r\n"));
    const auto records = readCsv(bytes);
    QVERIFY(records);
    QCOMPARE(records->size(), 5);
    QCOMPARE(records->at(0), Header);
    QCOMPARE(records->at(1), (QStringList{"10.0.0.1", "true", "WORKGROUP", "FILES", "ADMIN",
                                          "00-11-22-33-44-55", "Maker", "22 80", "echo arp",
                                          "00-11-22-33-44-55 02-11-22-33-44-66", "ipp http"}));
    QCOMPARE(
        records->at(2),
        (QStringList{"10.0.0.2", "true", "SALES, EAST", QString::fromUtf8("\"Büro\" 2"), "a,\"b\"",
                     "00-AA-BB-CC-DD-EE", "Maker, \"Inc\"", "443", "tcp:443", "", "smb"}));
    QCOMPARE(records->at(3),
             (QStringList{"10.0.0.3", "true", "", "", "", "", "", "", "neighbour", "", ""}));
    QCOMPARE(records->at(4),
             (QStringList{"10.0.0.4", "false", "", "", "", "", "", "", "", "", ""}));
    // Quoted only where a field needs it.
    QVERIFY(bytes.contains("\r\n10.0.0.1,true,WORKGROUP,FILES,ADMIN,00-11-22-33-44-55,Maker,22 80,"
                           "echo arp,00-11-22-33-44-55 02-11-22-33-44-66,ipp http\r\n"));
    QVERIFY(bytes.contains("\r\n10.0.0.4,false,,,,,,,,,\r\n"));
}

void TestResultsExport::csvEmpty() {
    ResultsModel m;
    QCOMPARE(buildCsvReport(m), QByteArray("address,alive,workgroup,hostname,user,mac,vendor,"
                                           "ports,seen_by,conflict,services\r\n"));
}

// A host names itself: what it announces must reach a spreadsheet as text,
// never as a formula; JSON carries it exactly.
void TestResultsExport::csvFormulaCells_data() {
    QTest::addColumn<int>("cell");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("field");
    const int name = ResultsModel::CellHostName;
    QTest::newRow("command") << name << "=cmd|'/C'!Z"
                             << "'=cmd|'/C'!Z";
    QTest::newRow("plus") << name << "+SUM(1+1)"
                          << "'+SUM(1+1)";
    QTest::newRow("minus") << name << "-2+3"
                           << "'-2+3";
    QTest::newRow("at") << name << "@SUM(A1)"
                        << "'@SUM(A1)";
    QTest::newRow("tab") << name << "\t=1"
                         << "'\t=1";
    QTest::newRow("carriage return, quoted too") << name << "\r=1"
                                                 << "'\r=1";
    QTest::newRow("with a comma, quoted too") << name << "=A1,B1"
                                              << "'=A1,B1";
    QTest::newRow("workgroup") << int(ResultsModel::CellWorkGroup) << "=1"
                               << "'=1";
    QTest::newRow("user") << int(ResultsModel::CellUser) << "@x"
                          << "'@x";
    QTest::newRow("vendor") << int(ResultsModel::CellVendor) << "+x"
                            << "'+x";
    QTest::newRow("inside is harmless") << name << "a=b+c"
                                        << "a=b+c";
    QTest::newRow("after a blank") << name << " =1"
                                   << " =1";
    QTest::newRow("a quote already") << name << "'=1"
                                     << "'=1";
}

void TestResultsExport::csvFormulaCells() {
    QFETCH(int, cell);
    QFETCH(QString, text);
    QFETCH(QString, field);
    ResultsModel m;
    m.appendRow("10.0.0.1", HostState::Alive);
    m.setCell(0, cell, text);
    m.setCell(0, ResultsModel::CellPort, "22,80");
    m.appendRow(text, HostState::Dead);
    const auto records = readCsv(buildCsvReport(m));
    QVERIFY(records);
    QCOMPARE(records->size(), 3);
    const QStringList row = records->at(1);
    QCOMPARE(row.at(0), QStringLiteral("10.0.0.1"));
    QCOMPARE(row.at(1), QStringLiteral("true"));
    QCOMPARE(row.at(Header.indexOf("ports")), QStringLiteral("22 80"));
    const QStringList columns{"workgroup", "hostname", "user", "mac", "vendor"};
    for (int k = 0; k < columns.size(); ++k)
        QCOMPARE(row.at(Header.indexOf(columns[k])), k == cell ? field : QString());
    // A caption from a list file is guarded the same way.
    QCOMPARE(records->at(2).at(0), field);
    QCOMPARE(records->at(2).at(1), QStringLiteral("false"));

    const QJsonObject host = QJsonDocument::fromJson(buildJsonReport(m, ScanRecord{}))
                                 .object()["hosts"]
                                 .toArray()[0]
                                 .toObject();
    QCOMPARE(host[columns[cell]].toString(), text);
}

void TestResultsExport::json() {
    ResultsModel m;
    fill(m);
    const QDateTime started(QDate(2026, 12, 15), QTime(22, 10, 5), Qt::UTC);
    const QDateTime finished = started.addSecs(75);
    const QByteArray bytes =
        buildJsonReport(m, ScanRecord{started, finished, {"10.0.0.0/29", "web.test"}});
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &error);
    QCOMPARE(error.error, QJsonParseError::NoError);
    QVERIFY(doc.isObject());
    const QJsonObject o = doc.object();
    QCOMPARE(o.keys(), (QStringList{"finished", "hosts", "started", "targets", "tool", "version"}));
    QCOMPARE(o["tool"].toString(), QStringLiteral("korvane"));
    QCOMPARE(o["version"].toString(), ProductInfo::ProductVersion);
    QCOMPARE(o["started"].toString(), QStringLiteral("2026-12-15T22:10:05Z"));
    QCOMPARE(QDateTime::fromString(o["finished"].toString(), Qt::ISODate), finished);
    QCOMPARE(o["targets"].toArray(), QJsonArray({"10.0.0.0/29", "web.test"}));

    const QJsonArray hosts = o["hosts"].toArray();
    QCOMPARE(hosts.size(), 4);
    const QStringList keys{"address",  "alive", "also",   "change",   "conflict",
                           "hostname", "mac",   "names",  "ports",    "seen_by",
                           "services", "user",  "vendor", "workgroup"};
    // Without a history nothing is known to have changed.
    for (const QJsonValue& h : hosts) {
        QCOMPARE(h.toObject().keys(), keys);
        QVERIFY(h.toObject()["change"].isNull());
    }
    const QJsonObject first = hosts[0].toObject();
    QCOMPARE(first["address"], QJsonValue("10.0.0.1"));
    QCOMPARE(first["alive"], QJsonValue(true));
    QCOMPARE(first["workgroup"], QJsonValue("WORKGROUP"));
    QCOMPARE(first["hostname"], QJsonValue("FILES"));
    QCOMPARE(first["user"], QJsonValue("ADMIN"));
    QCOMPARE(first["mac"], QJsonValue("00-11-22-33-44-55"));
    QCOMPARE(first["vendor"], QJsonValue("Maker"));
    QCOMPARE(first["ports"].toArray(), QJsonArray({22, 80}));
    QVERIFY(first["ports"].toArray()[0].isDouble());
    QCOMPARE(first["seen_by"].toArray(), QJsonArray({"echo", "arp"}));
    QCOMPARE(first["conflict"].toArray(), QJsonArray({"00-11-22-33-44-55", "02-11-22-33-44-66"}));
    // Each instance with its type, name and port (null where not known).
    QCOMPARE(
        first["services"].toArray(),
        QJsonArray({QJsonObject{{"type", "_ipp._tcp"}, {"name", "Office Printer"}, {"port", 631}},
                    QJsonObject{{"type", "_http._tcp"}, {"name", "Office Printer"}, {"port", 80}},
                    QJsonObject{{"type", "_ipp._tcp"},
                                {"name", "Second Tray"},
                                {"port", QJsonValue::Null}}}));
    QVERIFY(first["services"].toArray()[0].toObject()["port"].isDouble());
    QCOMPARE(first["names"].toObject(),
             (QJsonObject{{"netbios", "FILES"}, {"mdns", QJsonValue::Null}, {"dns", "files.lan"}}));
    const QJsonObject second = hosts[1].toObject();
    QCOMPARE(second["workgroup"], QJsonValue("SALES, EAST"));
    QCOMPARE(second["hostname"], QJsonValue(QString::fromUtf8("\"Büro\" 2")));
    QCOMPARE(second["user"], QJsonValue("a,\"b\""));
    QCOMPARE(second["vendor"], QJsonValue("Maker, \"Inc\""));
    QCOMPARE(second["ports"].toArray(), QJsonArray({443}));
    QCOMPARE(second["seen_by"].toArray(), QJsonArray({"tcp:443"}));
    QCOMPARE(second["conflict"].toArray(), QJsonArray());
    QCOMPARE(second["services"].toArray(),
             QJsonArray(
                 {QJsonObject{{"type", "_smb._tcp"}, {"name", "Share, \"one\""}, {"port", 445}}}));
    for (int i : {2, 3}) {
        const QJsonObject h = hosts[i].toObject();
        QCOMPARE(h["alive"], QJsonValue(i == 2));
        for (const char* k : {"workgroup", "hostname", "user", "mac", "vendor"})
            QVERIFY2(h[QLatin1String(k)].isNull(), k);
        QCOMPARE(h["ports"].toArray(), QJsonArray());
        QCOMPARE(h["conflict"].toArray(), QJsonArray());
        QCOMPARE(h["services"].toArray(), QJsonArray());
    }
    // A source that gave nothing is null, also on a host no source named.
    for (int i : {1, 2, 3})
        QCOMPARE(hosts[i].toObject()["names"].toObject(),
                 (QJsonObject{{"netbios", QJsonValue::Null},
                              {"mdns", QJsonValue::Null},
                              {"dns", QJsonValue::Null}}));
    QCOMPARE(hosts[2].toObject()["seen_by"].toArray(), QJsonArray({"neighbour"}));
    QCOMPARE(hosts[3].toObject()["seen_by"].toArray(), QJsonArray());
}

void TestResultsExport::jsonUnknownTimes() {
    ResultsModel m;
    const QJsonObject o = QJsonDocument::fromJson(buildJsonReport(m, ScanRecord{})).object();
    QVERIFY(o["started"].isNull());
    QVERIFY(o["finished"].isNull());
    QCOMPARE(o["targets"].toArray(), QJsonArray());
    QCOMPARE(o["hosts"].toArray(), QJsonArray());
}

// An IPv6 address, with or without a zone, is the address field as the row
// has it: not quoted, not rewritten, in both reports.
void TestResultsExport::ipv6AddressesAsGiven() {
    const QStringList captions{"2001:db8:1::10",
                               "fe80::2c1:aaff:fe00:11%eth0",
                               "::1",
                               "::ffff:10.0.0.1",
                               "2001:0DB8:0000:0000:0000:0000:0000:0001",
                               "ff02::1%br-lan.10"};
    ResultsModel m;
    for (const QString& c : captions)
        m.appendRow(c, HostState::Alive);
    const QByteArray csv = buildCsvReport(m);
    const auto records = readCsv(csv);
    QVERIFY(records);
    QCOMPARE(records->size(), captions.size() + 1);
    for (int i = 0; i < captions.size(); ++i) {
        QCOMPARE(records->at(i + 1).first(), captions[i]);
        QVERIFY2(csv.contains("\r\n" + captions[i].toUtf8() + ",true,"), qPrintable(captions[i]));
    }
    const QJsonArray hosts = QJsonDocument::fromJson(buildJsonReport(m,
                                                                     ScanRecord{
                                                                         {},
                                                                         {},
                                                                         {"2001:db8:1::/120"},
                                                                     }))
                                 .object()["hosts"]
                                 .toArray();
    QCOMPARE(hosts.size(), captions.size());
    for (int i = 0; i < captions.size(); ++i)
        QCOMPARE(hosts[i].toObject()["address"], QJsonValue(captions[i]));
}

// Each row's change, and the gone hosts as the previous scan saw them: one
// that is a dead row of the list (shown), one that is not in the list.
void TestResultsExport::jsonChanges() {
    ResultsModel m;
    fill(m);
    ScanChanges changes;
    changes.hasPrevious = true;
    changes.changes.insert("10.0.0.1", HostChange::New);
    changes.changes.insert("10.0.0.2", HostChange::Changed);
    changes.previousMac.insert("10.0.0.2", "00-AA-BB-CC-DD-00");
    changes.changes.insert("10.0.0.4", HostChange::Gone);
    changes.changes.insert("10.0.0.9", HostChange::Gone);
    HostSnapshot printer = host("10.0.0.9", true, "PRINTER", "00-11-22-33-44-99");
    printer.workgroup = "HOME";
    printer.vendor = "Maker";
    printer.ports = {631};
    changes.gone.push_back(printer);
    changes.gone.push_back(host("10.0.0.4", true, "old.example"));
    const QJsonObject o =
        QJsonDocument::fromJson(buildJsonReport(m, ScanRecord{}, changes)).object();
    const QJsonArray hosts = o["hosts"].toArray();
    QCOMPARE(hosts.size(), 5);
    QStringList addresses;
    QList<QJsonValue> change;
    for (const QJsonValue& h : hosts) {
        addresses << h.toObject()["address"].toString();
        change << h.toObject()["change"];
    }
    QCOMPARE(addresses, (QStringList{"10.0.0.1", "10.0.0.2", "10.0.0.3", "10.0.0.4", "10.0.0.9"}));
    QCOMPARE(change, (QList<QJsonValue>{"new", "changed", QJsonValue::Null, "gone", "gone"}));
    // The rows keep what this scan found.
    QCOMPARE(hosts[1].toObject()["mac"], QJsonValue("00-AA-BB-CC-DD-EE"));
    QCOMPARE(hosts[1].toObject()["ports"].toArray(), QJsonArray({443}));
    const QJsonObject dead = hosts[3].toObject();
    QCOMPARE(dead["alive"], QJsonValue(false));
    QCOMPARE(dead["hostname"], QJsonValue("old.example"));
    for (const char* k : {"workgroup", "user", "mac", "vendor"})
        QVERIFY2(dead[QLatin1String(k)].isNull(), k);
    const QJsonObject gone = hosts[4].toObject();
    QCOMPARE(gone.keys(), hosts[0].toObject().keys());
    QCOMPARE(gone["alive"], QJsonValue(false));
    QCOMPARE(gone["workgroup"], QJsonValue("HOME"));
    QCOMPARE(gone["hostname"], QJsonValue("PRINTER"));
    QVERIFY(gone["user"].isNull());
    QCOMPARE(gone["mac"], QJsonValue("00-11-22-33-44-99"));
    QCOMPARE(gone["vendor"], QJsonValue("Maker"));
    // Not open now: the host did not answer; nothing found it, nothing
    // answered for it.
    QCOMPARE(gone["ports"].toArray(), QJsonArray());
    QCOMPARE(gone["seen_by"].toArray(), QJsonArray());
    QCOMPARE(gone["conflict"].toArray(), QJsonArray());
    QCOMPARE(gone["services"].toArray(), QJsonArray());
    QVERIFY(gone["names"].toObject()["netbios"].isNull());
    QCOMPARE(dead["seen_by"].toArray(), QJsonArray());

    // The window's export: the list holds the marks and the gone rows itself.
    m.applyChanges(changes);
    const QJsonArray marked =
        QJsonDocument::fromJson(buildJsonReport(m, ScanRecord{})).object()["hosts"].toArray();
    QStringList markedAddresses;
    QList<QJsonValue> markedChange;
    for (const QJsonValue& h : marked) {
        markedAddresses << h.toObject()["address"].toString();
        markedChange << h.toObject()["change"];
    }
    QCOMPARE(markedAddresses, addresses);
    QCOMPARE(markedChange, change);
    QCOMPARE(marked[4].toObject()["alive"], QJsonValue(false));
    // The conflict a row had during the scan stays with it.
    QCOMPARE(marked[0].toObject()["conflict"].toArray(),
             QJsonArray({"00-11-22-33-44-55", "02-11-22-33-44-66"}));
    QCOMPARE(marked[4].toObject()["seen_by"].toArray(), QJsonArray());
}

void TestResultsExport::changeLines_data() {
    QTest::addColumn<std::vector<HostSnapshot>>("hosts");
    QTest::addColumn<ScanChanges>("changes");
    QTest::addColumn<QByteArray>("lines");
    const std::vector<HostSnapshot> scan{
        host("10.0.0.10", true, "FILES", "00-11-22-33-44-10"),
        host("10.0.0.9", true, {}, "00-11-22-33-44-09"),
        host("10.0.0.11", false),
        host("10.0.0.200", true, "My Laptop"),
    };
    ScanChanges none;
    none.hasPrevious = true;
    QTest::newRow("nothing changed") << scan << none << QByteArray();
    QTest::newRow("the first scan") << scan << ScanChanges{} << QByteArray();

    ScanChanges all = none;
    all.changes.insert("10.0.0.10", HostChange::New);
    all.changes.insert("10.0.0.9", HostChange::Changed);
    all.previousMac.insert("10.0.0.9", "00-11-22-33-44-99");
    all.changes.insert("10.0.0.200", HostChange::New);
    all.changes.insert("10.0.0.11", HostChange::Gone);
    all.gone.push_back(host("10.0.0.11", true, "old.example"));
    all.gone.push_back(host("10.0.0.2", true));
    QTest::newRow("every kind, by address")
        << scan << all
        << QByteArray("- 10.0.0.2 -\n"
                      "~ 10.0.0.9 - 00-11-22-33-44-99 00-11-22-33-44-09\n"
                      "+ 10.0.0.10 FILES\n"
                      "- 10.0.0.11 old.example\n"
                      "+ 10.0.0.200 My_Laptop\n");

    ScanChanges macUnknown = none;
    macUnknown.changes.insert("10.0.0.10", HostChange::Changed);
    QTest::newRow("old MAC not known")
        << scan << macUnknown << QByteArray("~ 10.0.0.10 FILES - 00-11-22-33-44-10\n");

    // A list's caption that is not an address comes after the addresses.
    ScanChanges named = none;
    named.gone.push_back(host("nas.example", true));
    named.gone.push_back(host("10.0.0.3", true, "NAS"));
    QTest::newRow("names after addresses")
        << scan << named << QByteArray("- 10.0.0.3 NAS\n- nas.example -\n");

    // IPv6 addresses after every IPv4 one, by number; one written otherwise
    // is a text like a name.
    ScanChanges ipv6 = none;
    for (const char* gone : {"2001:db8::10", "nas.example", "2001:DB8::1", "2001:db8::9",
                             "fe80::1%eth0", "10.0.0.3", "::ffff:10.0.0.1", "fe80::1"})
        ipv6.gone.push_back(host(QString::fromLatin1(gone), true));
    QTest::newRow("IPv6 after IPv4")
        << scan << ipv6
        << QByteArray("- 10.0.0.3 -\n- ::ffff:10.0.0.1 -\n- 2001:db8::9 -\n- 2001:db8::10 -\n"
                      "- fe80::1 -\n- fe80::1%eth0 -\n- 2001:DB8::1 -\n- nas.example -\n");
}

void TestResultsExport::changeLines() {
    QFETCH(std::vector<HostSnapshot>, hosts);
    QFETCH(ScanChanges, changes);
    QFETCH(QByteArray, lines);
    QCOMPARE(buildChangeLines(hosts, changes), lines);
}

void TestResultsExport::formatNames_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("format"); // -1: none
    QTest::newRow("text") << "text" << int(ReportFormat::Text);
    QTest::newRow("csv") << "csv" << int(ReportFormat::Csv);
    QTest::newRow("JSON") << "JSON" << int(ReportFormat::Json);
    QTest::newRow("empty") << "" << -1;
    QTest::newRow("xml") << "xml" << -1;
}

void TestResultsExport::formatNames() {
    QFETCH(QString, name);
    QFETCH(int, format);
    const std::optional<ReportFormat> got = reportFormatNamed(name);
    QCOMPARE(got ? int(*got) : -1, format);
}

void TestResultsExport::openPorts_data() {
    QTest::addColumn<QString>("cell");
    QTest::addColumn<QList<int>>("ports");
    QTest::newRow("empty") << "" << QList<int>{};
    QTest::newRow("one") << "80" << QList<int>{80};
    QTest::newRow("in the order found") << "443,22,80" << QList<int>{443, 22, 80};
    QTest::newRow("blanks") << " 21, 22 " << QList<int>{21, 22};
    QTest::newRow("not a port left out") << "21,x,70000,-1,23" << QList<int>{21, 23};
}

void TestResultsExport::openPorts() {
    QFETCH(QString, cell);
    QFETCH(QList<int>, ports);
    QCOMPARE(::openPorts(cell), ports);
}

// The test's reader refuses what RFC 4180 refuses, so a report it reads is
// one the format allows.
void TestResultsExport::reader_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("valid");
    QTest::newRow("plain") << QByteArray("a,b\r\n") << true;
    QTest::newRow("quoted comma") << QByteArray("\"a,b\",c\r\n") << true;
    QTest::newRow("bare line feed") << QByteArray("a,b\n") << false;
    QTest::newRow("quote inside") << QByteArray("a\"b,c\r\n") << false;
    QTest::newRow("open quote") << QByteArray("\"a,b\r\n") << false;
    QTest::newRow("no last line end") << QByteArray("a,b") << false;
}

void TestResultsExport::reader() {
    QFETCH(QByteArray, bytes);
    QFETCH(bool, valid);
    QCOMPARE(bool(readCsv(bytes)), valid);
}

// The Host Name of an address without a registered name, in each form a
// list may hold it (English, the Chinese of a translated window, the marker
// of the language loaded now), is no name for the data reports.
void TestResultsExport::unfilledMarkers_data() {
    QTest::addColumn<QString>("cell");
    QTest::addColumn<bool>("filled");
    QTest::newRow("English marker") << "[unknown]" << false;
    QTest::newRow("Chinese marker") << QString::fromUtf8("[不知]") << false;
    QTest::newRow("marker of the language loaded") << unknownHostName() << false;
    QTest::newRow("no answer") << "N/A" << false;
    QTest::newRow("not live") << "N/S" << false;
    QTest::newRow("empty") << "" << false;
    QTest::newRow("a name") << "fileserver.lan" << true;
    QTest::newRow("a name in brackets is no marker") << "[fileserver]" << true;
}

void TestResultsExport::unfilledMarkers() {
    QFETCH(QString, cell);
    QFETCH(bool, filled);
    QCOMPARE(filledCell(cell), filled ? cell : QString());
    ResultsModel m;
    m.appendRow("10.0.0.7", HostState::Alive);
    m.setCell(0, ResultsModel::CellHostName, cell);
    const auto records = readCsv(buildCsvReport(m));
    QVERIFY(records);
    QCOMPARE(records->at(1).at(3), filled ? cell : QString());
    const QJsonObject host =
        QJsonDocument::fromJson(buildJsonReport(m, ScanRecord{})).object()["hosts"][0].toObject();
    QCOMPARE(host["hostname"], filled ? QJsonValue(cell) : QJsonValue(QJsonValue::Null));
    const std::vector<HostSnapshot> seen = takeHostSnapshots(m);
    QCOMPARE(seen.size(), size_t(1));
    QCOMPARE(seen[0].hostName, filled ? cell : QString());
}

void TestResultsExport::streamed_data() {
    QTest::addColumn<int>("format");
    QTest::addColumn<int>("rows");
    QTest::addColumn<bool>("withChanges");
    for (const auto& [name, format] : {std::pair{"text", ReportFormat::Text},
                                       {"csv", ReportFormat::Csv},
                                       {"json", ReportFormat::Json}}) {
        QTest::addRow("%s, empty", name) << int(format) << 0 << false;
        QTest::addRow("%s, small", name) << int(format) << -1 << true;
        QTest::addRow("%s, 3000 rows", name) << int(format) << 3000 << false;
        QTest::addRow("%s, 3000 rows, changes", name) << int(format) << 3000 << true;
    }
}

// Streamed, a report comes in pieces of a bounded size, and they make the
// same bytes as the report built whole; the JSON report is the document
// Qt's writer makes of the whole list.
void TestResultsExport::streamed() {
    QFETCH(int, format);
    QFETCH(int, rows);
    QFETCH(bool, withChanges);
    ResultsModel m;
    if (rows < 0)
        fill(m);
    else
        fillLarge(m, rows);
    ScanRecord record{QDateTime(QDate(2026, 3, 1), QTime(9, 30), Qt::UTC),
                      QDateTime(),
                      {"10.0.0.0/16", QString::fromUtf8("\"odd\" näme")},
                      withChanges};
    ScanChanges changes;
    if (withChanges) {
        changes.hasPrevious = true;
        changes.changes.insert("10.0.0.1", HostChange::New);
        changes.changes.insert("10.0.0.4", HostChange::Gone);
        changes.changes.insert("10.0.0.5", HostChange::Gone);
        changes.changes.insert("10.9.9.9", HostChange::Gone);
        HostSnapshot g = host("10.0.0.4", true, QString::fromUtf8("old \"näme\""), "00-11");
        g.vendor = "V";
        changes.gone.push_back(g);
        changes.gone.push_back(host("10.0.0.5", true, "five"));
        changes.gone.push_back(host("10.9.9.9", true));
    }
    PieceSink sink;
    QByteArray whole;
    bool ok = false;
    switch (ReportFormat(format)) {
    case ReportFormat::Text:
        ok = streamExportReport(sink, m, "10.0.0.0", "10.0.255.255", "a note");
        whole = buildExportReport(m, "10.0.0.0", "10.0.255.255", "a note");
        break;
    case ReportFormat::Csv:
        ok = streamCsvReport(sink, m);
        whole = buildCsvReport(m);
        break;
    case ReportFormat::Json:
        ok = streamJsonReport(sink, m, record, changes);
        whole = buildJsonReport(m, record, changes);
        QCOMPARE(whole, wholeJson(m, record, changes));
        break;
    }
    QVERIFY(ok);
    QVERIFY(!whole.isEmpty());
    QCOMPARE(sink.pieces.join(), whole);
    // A piece is passed on once it reaches the size: at most one row over.
    for (const QByteArray& piece : sink.pieces)
        QVERIFY2(piece.size() <= ReportSink::PieceSize + 4096, QByteArray::number(piece.size()));
    if (whole.size() > 4 * ReportSink::PieceSize)
        QVERIFY(sink.pieces.size() >= whole.size() / ReportSink::PieceSize);
}

QTEST_GUILESS_MAIN(TestResultsExport)
#include "tst_resultsexport.moc"
