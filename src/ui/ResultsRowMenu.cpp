// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/ResultsRowMenu.h"

#include "model/ResultsModel.h"
#include "ports/PortServiceNames.h"
#include "ui/MainCommands.h"
#include "ui/ShellOpener.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>

namespace {
struct Opener {
    const char* name;
    const char* text;
    const char* scheme;
};
constexpr Opener kOpeners[] = {
    {"openHttpAction", "Open http://", "http"},
    {"openHttpsAction", "Open https://", "https"},
    {"openSshAction", "Open ssh://", "ssh"},
    {"openSmbAction", "Open smb://", "smb"},
};

// The scheme a web page on this open port is reached by, or empty when the
// port serves none: by its number for the usual TLS ports, else by the name
// the services database gives it.
QString webScheme(int port) {
    if (port == 443 || port == 8443)
        return QStringLiteral("https");
    const QString name = tcpServiceName(port);
    if (name == QLatin1String("https"))
        return name;
    for (const char* web : {"http", "http-alt", "www", "www-http"})
        if (name == QLatin1String(web))
            return QStringLiteral("http");
    return QString();
}
} // namespace

ResultsRowMenu::ResultsRowMenu(ResultsModel& model, QWidget* parent)
    : QMenu(parent), m_model(model) {
    setObjectName(QStringLiteral("rowMenu"));
    auto add = [this](const char* name, const QString& text) {
        QAction* a = addAction(text);
        a->setObjectName(QString::fromLatin1(name));
        return a;
    };
    m_copyAddress = add("copyAddressAction", QStringLiteral("Copy &Address"));
    connect(m_copyAddress, &QAction::triggered, this, &ResultsRowMenu::copyAddress);
    m_copyRow = add("copyRowAction", QStringLiteral("Copy &Row"));
    connect(m_copyRow, &QAction::triggered, this, &ResultsRowMenu::copyRow);
    addSeparator();
    for (const Opener& o : kOpeners) {
        QAction* a = add(o.name, QString::fromLatin1(o.text));
        const QString scheme = QString::fromLatin1(o.scheme);
        connect(a, &QAction::triggered, this, [this, scheme] { openWith(scheme); });
        m_openers << a;
    }
    m_openersEnd = addSeparator();
    m_rescan = add("rescanHostAction", QStringLiteral("Rescan &This Host"));
    connect(m_rescan, &QAction::triggered, this, [this] {
        if (row() >= 0)
            emit rescanRequested(m_rowId);
    });
}

void ResultsRowMenu::prepare(uint64_t rowId, bool canRescan) {
    m_rowId = rowId;
    const int at = row();
    const bool openable = at >= 0 && !sharesUrl(m_model.row(at).caption).isEmpty();
    m_copyAddress->setEnabled(at >= 0);
    m_copyRow->setEnabled(at >= 0);
    for (QAction* a : m_openers)
        a->setEnabled(openable);
    prepareWebPorts(openable ? at : -1);
    m_rescan->setEnabled(at >= 0 && canRescan);
}

void ResultsRowMenu::prepareWebPorts(int row) {
    qDeleteAll(m_webPorts);
    m_webPorts.clear();
    if (row < 0)
        return;
    const QString caption = m_model.caption(row);
    QList<int> seen;
    for (const QString& entry : m_model.cell(row, ResultsModel::CellPort).split(u',')) {
        bool ok = false;
        const int port = entry.trimmed().toInt(&ok, 10);
        // 80 and 443 have their items already.
        if (!ok || port == 80 || port == 443 || seen.contains(port))
            continue;
        seen << port;
        const QString scheme = webScheme(port);
        const QUrl url = scheme.isEmpty() ? QUrl() : hostUrl(caption, scheme, port);
        if (url.isEmpty())
            continue;
        auto* a = new QAction(tr("Open %1").arg(url.toString()), this);
        a->setObjectName(QStringLiteral("openPort%1Action").arg(port));
        connect(a, &QAction::triggered, this, [this, url] { openUrl(url); });
        insertAction(m_openersEnd, a);
        m_webPorts << a;
    }
}

int ResultsRowMenu::row() const {
    return m_rowId == 0 ? -1 : m_model.indexOfId(m_rowId);
}

void ResultsRowMenu::copyAddress() {
    const int at = row();
    if (at >= 0)
        QApplication::clipboard()->setText(m_model.row(at).caption);
}

void ResultsRowMenu::copyRow() {
    const int at = row();
    if (at >= 0)
        QApplication::clipboard()->setText(
            rowsAsText(m_model, {at}, false, columnOrder ? columnOrder() : QList<int>()));
}

void ResultsRowMenu::openUrl(const QUrl& url) {
    // The row may have gone while the menu was open.
    if (row() >= 0)
        ShellOpener::open(url, parentWidget());
}

void ResultsRowMenu::openWith(const QString& scheme) {
    const int at = row();
    if (at < 0)
        return;
    const QUrl url = hostUrl(m_model.row(at).caption, scheme);
    if (!url.isEmpty())
        ShellOpener::open(url, parentWidget());
}
