// SPDX-License-Identifier: GPL-3.0-or-later
#include "history/HistoryLocation.h"

#include <QDir>
#include <QFileInfo>
#include <QUrl>
#include <QUrlQuery>

namespace {

bool isPostgresUrl(const QString& text) {
    return text.startsWith(QLatin1String("postgresql://"), Qt::CaseInsensitive) ||
           text.startsWith(QLatin1String("postgres://"), Qt::CaseInsensitive);
}

// The query without any password parameter (however its name is encoded).
QString withoutPasswordParameter(const QString& text) {
    const qsizetype query = text.indexOf(u'?');
    if (query < 0)
        return text;
    const qsizetype fragment = text.indexOf(u'#', query);
    QStringList kept;
    const QString items = text.mid(query + 1, fragment < 0 ? -1 : fragment - query - 1);
    for (const QString& item : items.split(u'&')) {
        const QString key = QUrl::fromPercentEncoding(item.section(u'=', 0, 0).toUtf8());
        if (key.compare(QLatin1String("password"), Qt::CaseInsensitive) != 0)
            kept << item;
    }
    return text.left(query) + (kept.isEmpty() ? QString() : u'?' + kept.join(u'&')) +
           (fragment < 0 ? QString() : text.mid(fragment));
}

// The URL as the user wrote it, with whatever stands between "://" and "@"
// after a ":" cut out, and any password parameter: safe to show even when
// QUrl cannot read the rest.
QString withoutPassword(const QString& given) {
    const QString text = withoutPasswordParameter(given);
    const qsizetype start = text.indexOf(QLatin1String("://"));
    if (start < 0)
        return text;
    const qsizetype at = text.indexOf(u'@', start + 3);
    const qsizetype slash = text.indexOf(u'/', start + 3);
    if (at < 0 || (slash >= 0 && slash < at))
        return text;
    const qsizetype colon = text.indexOf(u':', start + 3);
    if (colon < 0 || colon > at)
        return text;
    return text.left(colon) + text.mid(at);
}

QString forMessage(const QString& text) {
    return HistoryLocation::shortened(text);
}

Result<HistoryLocation> parseUrl(const QString& text) {
    const QString shown = forMessage(withoutPassword(text));
    if (shown != text)
        return failure(
            QStringLiteral("The history database URL %1 carries a password: a password is "
                           "never kept in a URL; put it in ~/.pgpass (or the file PGPASSFILE "
                           "names)")
                .arg(shown));
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty())
        return failure(QStringLiteral("The history database URL %1 is not of the form "
                                      "postgresql://[user@]host[:port]/database")
                           .arg(shown));

    HistoryLocation loc;
    loc.kind = HistoryLocation::Kind::Postgres;
    loc.display = forMessage(url.toDisplayString(QUrl::RemovePassword));
    loc.host = url.host();
    if (url.port() >= 0)
        loc.port = url.port();
    loc.user = url.userName();
    loc.database = url.path().mid(1);
    if (!url.path().startsWith(u'/') || loc.database.isEmpty() || loc.database.contains(u'/'))
        return failure(
            QStringLiteral("The history database URL %1 names no database (…/database at "
                           "its end)")
                .arg(loc.display));

    const QUrlQuery query(url);
    for (const auto& [key, value] : query.queryItems(QUrl::FullyDecoded)) {
        if (key == QLatin1String("host"))
            loc.host = value;
        else if (key == QLatin1String("sslmode"))
            loc.sslMode = value;
        else if (key == QLatin1String("password"))
            return failure(
                QStringLiteral("The history database URL %1 carries a password: a password "
                               "is never kept in a URL; put it in ~/.pgpass (or the file "
                               "PGPASSFILE names)")
                    .arg(forMessage(url.toDisplayString(QUrl::RemoveQuery))));
        else
            return failure(
                QStringLiteral("The history database URL %1 has the parameter \"%2\", which "
                               "is not understood (only host and sslmode are)")
                    .arg(loc.display, forMessage(key)));
    }
    if (loc.host.isEmpty())
        return failure(
            QStringLiteral("The history database URL %1 names no host").arg(loc.display));
    return loc;
}

} // namespace

QString HistoryLocation::shortened(const QString& text) {
    if (text.size() <= MaxShownLength)
        return text;
    qsizetype cut = MaxShownLength - 1;
    if (text.at(cut).isLowSurrogate())
        --cut;
    return text.left(cut) + QChar(0x2026);
}

Result<HistoryLocation> HistoryLocation::parse(const QString& given, const QString& defaultFile) {
    const QString text = given.trimmed();
    if (isPostgresUrl(text))
        return parseUrl(text);
    if (text.contains(QLatin1String("://")))
        return failure(
            QStringLiteral("The history database %1 is neither a file nor a postgresql:// "
                           "URL")
                .arg(forMessage(withoutPassword(text))));
    // No file is called so: the name would be cut there (or read as none,
    // which SQLite takes for a private, temporary database).
    if (text.contains(QChar(0)))
        return failure(
            QStringLiteral("The history database %1 is not a file name: it holds a NUL "
                           "character")
                .arg(forMessage(withoutPassword(text).replace(QChar(0), QStringLiteral("\\0")))));
    HistoryLocation loc;
    loc.kind = Kind::SqliteFile;
    loc.path = QFileInfo(text.isEmpty() ? defaultFile : text).absoluteFilePath();
    loc.display = forMessage(QDir::toNativeSeparators(loc.path));
    return loc;
}
