// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Properties the options file's reader and the history location's parser
// keep for any input, shared by the fuzz target and the test that replays
// its corpus. The input's first line is a history location as the command
// line gives it; the whole input is an options file, whose History Database
// goes through the same parser.

#include "history/HistoryLocation.h"
#include "model/ScanSettings.h"
#include "platform/ProfileFile.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <QUrl>
#include <QUrlQuery>

#include <variant>

namespace HistorySettingsCheck {

// Every byte 0x01 of an input stands for a password: the k-th becomes
// secret(k), each told apart from the others, so a password that QUrl reads
// is known by its own text even when the same letters stand elsewhere.
inline QString secret(int k) {
    return QStringLiteral("S3cr3tPw%1x").arg(k, 3, 10, QLatin1Char('0'));
}
inline QByteArray withSecrets(const QByteArray& input) {
    QByteArray out;
    int k = 0;
    for (const char c : input)
        out += c == '\x01' ? secret(k++).toLatin1() : QByteArray(1, c);
    return out;
}
inline constexpr int MaxSecrets = 1000;

// A window whose placement the reader may set at will.
class FakePlacement : public WindowPlacement {
public:
    QSize screenSize() const override { return {1920, 1080}; }
    QRect bounds() const override { return m_bounds; }
    void setLeft(int v) override { m_bounds.moveLeft(v); }
    void setTop(int v) override { m_bounds.moveTop(v); }
    void setWidth(int v) override { m_bounds.setWidth(v); }
    void setHeight(int v) override { m_bounds.setHeight(v); }
    std::optional<int> showCommand() const override { return command; }
    // As a window shown in the state the settings ask for would say.
    int command = 1;

private:
    QRect m_bounds{100, 100, 800, 600};
};

// The secrets that a reading of text as a URL (either way Qt reads one)
// takes as a password, in the authority or as a query parameter.
inline QStringList passwordSecrets(const QString& text) {
    QStringList passwords;
    for (const QUrl::ParsingMode mode : {QUrl::StrictMode, QUrl::TolerantMode}) {
        const QUrl url(text, mode);
        passwords << url.password(QUrl::FullyDecoded);
        for (const auto& [key, value] : QUrlQuery(url).queryItems(QUrl::FullyDecoded))
            if (key == QLatin1String("password"))
                passwords << value;
    }
    QStringList found;
    for (int k = 0; k < MaxSecrets && text.contains(secret(k)); ++k) {
        for (const QString& p : passwords)
            if (p.contains(secret(k)))
                found << secret(k);
    }
    return found;
}

// What went wrong with the location text, or nullptr.
inline const char* checkLocation(const QString& text) {
    const QString fallback = QStringLiteral("/nonexistent/history.sqlite");
    const auto parsed = HistoryLocation::parse(text, fallback);
    QString shown;
    if (const QString* message = parsed ? nullptr : &parsed.error().message) {
        if (message->isEmpty())
            return "a refusal without a message";
        shown = *message;
    } else {
        const HistoryLocation& loc = parsed.value();
        shown = loc.display + u'\n' + loc.host + u'\n' + loc.user + u'\n' + loc.database + u'\n' +
                loc.path + u'\n' + loc.sslMode;
        if (loc.display.isEmpty())
            return "a location without a name to show";
        if (loc.kind == HistoryLocation::Kind::SqliteFile && !QDir::isAbsolutePath(loc.path))
            return "a history file that is not an absolute path";
        if (loc.kind == HistoryLocation::Kind::Postgres &&
            (loc.host.isEmpty() || loc.database.isEmpty()))
            return "a database URL without a host or a database";
    }
    // A password never reaches a message, the location's name or what libpq is given.
    // Text without "://" names a file, whatever QUrl would make of it.
    if (text.contains(QLatin1String("://")) && shown.contains(QLatin1String("S3cr3tPw")))
        for (const QString& password : passwordSecrets(text.trimmed()))
            if (shown.contains(password))
                return "a password is shown";
    return nullptr;
}

// What went wrong with the options file at path (holding the input), or
// nullptr. `copy` is a second scratch file for the saved settings.
inline const char* checkSettings(const QString& path, const QString& copy) {
    ScanSettings s;
    FakePlacement window;
    // Not a usable file: the defaults are read, and checked below too.
    static_cast<void>(loadOptions(path, s, &window));
    window.command = s.windowState == WindowShowState::Maximized ? 3 : 1;
    if (s.echoesInFlight < 1)
        return "fewer than one ping worker";
    if (s.echoTimeout < MinIpTimeout || s.echoTimeout > MaxIpTimeout)
        return "an echo time-out beyond its range";
    if (s.parallelProbes < MinParallelProbes || s.parallelProbes > MaxParallelProbes)
        return "parallel probes beyond their range";
    if (s.historyRetention < MinHistoryRetention || s.historyRetention > MaxHistoryRetention)
        return "history retention beyond its range";
    if (s.recentRanges.size() > 10)
        return "more than ten recent ranges";
    for (const QString& r : s.recentRanges)
        if (r.isEmpty() || r != r.trimmed() || r.contains(u';'))
            return "a recent range that does not save as one";
    if (s.historyDatabase != s.historyDatabase.trimmed())
        return "a history database with blanks around it";
    for (const QString* text : {&s.portList, &s.firstAddress, &s.lastAddress, &s.historyDatabase})
        if (text->size() > ProfileFile::MaxValueLength)
            return "a value longer than a value can be";
    if (const char* failure = checkLocation(s.historyDatabase))
        return failure;

    // What is saved reads back as the same settings.
    QFile::remove(copy);
    if (!saveOptions(copy, s, &window))
        return "settings that cannot be saved";
    ScanSettings again;
    FakePlacement other;
    if (!loadOptions(copy, again, &other))
        return "saved settings that cannot be read";
    if (again.showGridLines != s.showGridLines || again.scanPorts != s.scanPorts ||
        again.showDeadHosts.load() != s.showDeadHosts.load() || again.pingOnly != s.pingOnly ||
        again.autoRefresh != s.autoRefresh || again.autoRefreshMinutes != s.autoRefreshMinutes ||
        again.echoesInFlight != s.echoesInFlight || again.echoTimeout != s.echoTimeout ||
        again.portTimeout != s.portTimeout || again.parallelProbes != s.parallelProbes ||
        again.historyRetention != s.historyRetention ||
        again.changeNotifications != s.changeNotifications || again.windowState != s.windowState)
        return "a saved number or switch reads back otherwise";
    if (again.portList != s.portList || again.firstAddress != s.firstAddress ||
        again.lastAddress != s.lastAddress || again.historyDatabase != s.historyDatabase ||
        again.recentRanges != s.recentRanges)
        return "a saved text reads back otherwise";
    if (other.bounds() != window.bounds())
        return "a saved window placement reads back otherwise";
    return nullptr;
}

// The whole check of one input; scratch names two files it may write.
inline const char* check(QByteArray input, const QString& scratch, const QString& copy) {
    if (input.count('\x01') > MaxSecrets)
        return nullptr;
    input = withSecrets(input);
    const qsizetype end = input.indexOf('\n');
    if (const char* failure = checkLocation(QString::fromUtf8(input.left(end))))
        return failure;
    QFile f(scratch);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(input) != input.size())
        return nullptr; // no room to test with: nothing learnt
    f.close();
    return checkSettings(scratch, copy);
}

} // namespace HistorySettingsCheck
