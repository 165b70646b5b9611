// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/MainCommands.h"

#include "model/Ipv4Address.h"
#include "model/ResultsModel.h"
#include "platform/ProductInfo.h"
#include "ui/AboutDialog.h"
#include "ui/AddAddressDialog.h"
#include "ui/DialogHooks.h"
#include "ui/Ipv4Edit.h"
#include "ui/OptionsDialog.h"
#include "ui/ShellOpener.h"

#include <QAbstractItemModel>
#include <QRegularExpression>
#include <QStringList>

#include <optional>

void applyCustomListMode(bool checked, Ipv4Edit& startAddressEdit, Ipv4Edit& endAddressEdit) {
    startAddressEdit.setEnabled(!checked);
    endAddressEdit.setEnabled(startAddressEdit.isEnabled());
}

bool addAddress(QWidget* parent, ResultsModel& model, QString& lastAddedAddress,
                const Ipv4Edit& startAddressEdit, DialogHooks& hooks) {
    AddAddressDialog dialog(parent, model, lastAddedAddress, startAddressEdit.address());
    dialog.information = hooks.information;
    if (dialog.exec() != QDialog::Accepted)
        return false;
    for (const QString& a : dialog.addresses())
        model.appendRow(a, HostState::Dead, dialog.probeDespiteEnding(a));
    // The control opens with the last address typed into it.
    if (!dialog.fromTargets())
        lastAddedAddress = dialog.address();
    return true;
}

Result<void> fillAddress(Ipv4Edit& startAddressEdit, Ipv4Edit& endAddressEdit,
                         const QString& localHostAddress) {
    if (Result<void> set = startAddressEdit.setAddress(localHostAddress); !set)
        return set;
    return endAddressEdit.setAddress(localHostAddress);
}

Result<void> copyStartAddress(const Ipv4Edit& startAddressEdit, Ipv4Edit& endAddressEdit) {
    return endAddressEdit.setAddress(startAddressEdit.address());
}

namespace {

// Four decimal fields of 1 to 3 digits, each at most 255; written back
// without leading zeros so 10.07.0.1 means what the list shows, 10.7.0.1.
QString dottedIPv4(const QString& text) {
    const std::optional<Ipv4Address> address = Ipv4Address::fromDottedQuad(text);
    return address ? address->toString() : QString();
}

// Letters, digits and inner hyphens, labels of 1 to 63 and 253 in all; a
// last label of digits only is an address gone wrong, not a name.
bool validHostName(const QString& text) {
    static const QRegularExpression label(QRegularExpression::anchoredPattern(
        QStringLiteral("[A-Za-z0-9](?:[A-Za-z0-9-]{0,61}[A-Za-z0-9])?")));
    if (text.isEmpty() || text.size() > 253)
        return false;
    const QStringList labels = text.split(u'.');
    for (const QString& l : labels) {
        if (!label.match(l).hasMatch())
            return false;
    }
    static const QRegularExpression digits(
        QRegularExpression::anchoredPattern(QStringLiteral("[0-9]+")));
    return !digits.match(labels.last()).hasMatch();
}

} // namespace

QUrl sharesUrl(const QString& caption) {
    return hostUrl(caption, QStringLiteral("smb"));
}

QUrl hostUrl(const QString& caption, const QString& scheme, int port) {
    QString host = dottedIPv4(caption);
    if (host.isEmpty() && validHostName(caption))
        host = caption;
    if (host.isEmpty())
        return QUrl();
    QUrl url;
    url.setScheme(scheme);
    url.setHost(host, QUrl::StrictMode);
    // A shell login names no path; pages and shares start at the root.
    if (scheme != QLatin1String("ssh"))
        url.setPath(QStringLiteral("/"));
    if (port >= 1 && port <= 65535 && !(scheme == QLatin1String("http") && port == 80) &&
        !(scheme == QLatin1String("https") && port == 443))
        url.setPort(port);
    // The host must arrive exactly as checked, or nothing is opened.
    return url.isValid() && !url.host().isEmpty() ? url : QUrl();
}

namespace {
QString oneLineCell(QString text) {
    for (QChar& c : text)
        if (c == u'\t' || c == u'\n' || c == u'\r')
            c = u' ';
    return text;
}
} // namespace

QString rowsAsText(const QAbstractItemModel& model, const QList<int>& rows, bool withHeader,
                   const QList<int>& columns) {
    QList<int> order;
    for (int c : columns)
        if (c >= 0 && c < model.columnCount())
            order << c;
    if (columns.isEmpty())
        for (int c = 0; c < model.columnCount(); ++c)
            order << c;
    QString out;
    auto addLine = [&](auto cellText) {
        for (qsizetype i = 0; i < order.size(); ++i) {
            if (i > 0)
                out += u'\t';
            out += oneLineCell(cellText(order[i]));
        }
        out += u'\n';
    };
    if (withHeader)
        addLine([&](int c) { return model.headerData(c, Qt::Horizontal).toString(); });
    for (int r : rows) {
        if (r < 0 || r >= model.rowCount())
            continue;
        addLine([&](int c) { return model.index(r, c).data().toString(); });
    }
    return out;
}

void openAddress(const ResultsModel& model, int row, QWidget* parent) {
    if (row < 0 || row >= model.count())
        return;
    const QUrl url = sharesUrl(model.row(row).caption);
    if (!url.isEmpty())
        ShellOpener::open(url, parent);
}

void openHelp(QWidget* parent) {
    ShellOpener::open(QUrl(ProductInfo::HelpPageAddress), parent);
}

void openHomepage(QWidget* parent) {
    ShellOpener::open(QUrl(ProductInfo::ProductPageAddress), parent);
}

void showAbout(QWidget* parent) {
    AboutDialog about(parent);
    about.exec();
}

bool showOptions(QWidget* parent, ScanSettings& settings, const QString& optionsPath,
                 WindowPlacement* placement, const std::function<void()>& rearmTimer) {
    OptionsDialog dialog(parent, settings, optionsPath, placement);
    if (dialog.exec() != QDialog::Accepted)
        return false;
    if (rearmTimer)
        rearmTimer();
    return true;
}
