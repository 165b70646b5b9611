#include "core/ResultsExport.h"

#include "core/ProductInfo.h"
#include "core/ResultsModel.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>

namespace {

const QByteArray CrLf("\r\n");

// What the host information sweep writes into cells it found nothing for.
// The sweep lives above the core, so the texts are repeated here.
bool unfilled(const QString& cell) {
    return cell.isEmpty() || cell == QLatin1String("N/A") || cell == QLatin1String("N/S") ||
           cell == QStringLiteral(u"[不知]");
}

// RFC 4180: a field holding a comma, a quote or a line break is quoted,
// its quotes doubled.
QByteArray csvField(const QString& text) {
    QByteArray bytes = text.toUtf8();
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

QByteArray BuildJsonReport(const ResultsModel& model, const ScanRecord& record) {
    QJsonArray hosts;
    for (int i = 0; i < model.count(); ++i) {
        const ResultRow& r = model.row(i);
        QJsonArray ports;
        for (int p : OpenPorts(r.cells[ResultsModel::CellPort]))
            ports.append(p);
        hosts.append(QJsonObject{
            {QStringLiteral("address"), r.caption},
            {QStringLiteral("alive"), r.stateImage == 1},
            {QStringLiteral("workgroup"), jsonText(r.cells[ResultsModel::CellWorkGroup])},
            {QStringLiteral("hostname"), jsonText(r.cells[ResultsModel::CellHostName])},
            {QStringLiteral("user"), jsonText(r.cells[ResultsModel::CellUser])},
            {QStringLiteral("mac"), jsonText(r.cells[ResultsModel::CellMac])},
            {QStringLiteral("vendor"), jsonText(r.cells[ResultsModel::CellVendor])},
            {QStringLiteral("ports"), ports},
        });
    }
    const QJsonObject report{
        {QStringLiteral("tool"), QStringLiteral("korvane")},
        {QStringLiteral("version"), ProductInfo::ProductVersion},
        {QStringLiteral("started"), jsonTime(record.started)},
        {QStringLiteral("finished"), jsonTime(record.finished)},
        {QStringLiteral("targets"), QJsonArray::fromStringList(record.targets)},
        {QStringLiteral("hosts"), hosts},
    };
    return QJsonDocument(report).toJson(QJsonDocument::Indented);
}
