// SPDX-License-Identifier: GPL-3.0-or-later
// Where the history is: a file, or a PostgreSQL URL that never carries a
// password.

#include "history/HistoryLocation.h"

#include "HistorySettingsCheck.h"
#include "history/HistoryStore.h"

#include <QDir>
#include <QtTest>

class TestHistoryLocation : public QObject {
    Q_OBJECT

private slots:
    void parse_data() {
        QTest::addColumn<QString>("text");
        // "file PATH", "pg HOST PORT USER DATABASE", or "error TEXT-IN-MESSAGE".
        QTest::addColumn<QString>("expected");
        QTest::newRow("empty: the default file") << ""
                                                 << "file /default/history.sqlite";
        QTest::newRow("a file") << "/var/tmp/h.sqlite"
                                << "file /var/tmp/h.sqlite";
        QTest::newRow("user, host, port") << "postgresql://scanner@db.example.lan:5433/korvane"
                                          << "pg db.example.lan 5433 scanner korvane";
        QTest::newRow("socket folder, no user, postgres://")
            << "postgres://localhost/hist?host=/run/postgresql"
            << "pg /run/postgresql - - hist";
        QTest::newRow("password refused") << "postgresql://scanner:s3cret@db/korvane"
                                          << "error carries a password";
        QTest::newRow("password parameter refused") << "postgresql://db/korvane?password=s3cret"
                                                    << "error carries a password";
        QTest::newRow("no database") << "postgresql://db"
                                     << "error names no database";
        QTest::newRow("unknown parameter") << "postgresql://db/k?sslcert=/x"
                                           << "error \"sslcert\", which is not understood";
        QTest::newRow("another scheme") << "mysql://u:pw@db/k"
                                        << "error neither a file";
        QTest::newRow("a file name with a NUL")
            << QStringLiteral("/var/tmp/h%1.sqlite").arg(QChar(0)) << "error not a file name";
        QTest::newRow("misspelt scheme, password parameter")
            << "postgresq://db/k?sslmode=require&password=s3cret"
            << "error postgresq://db/k?sslmode=require is neither a file";
        QTest::newRow("misspelt scheme, encoded password parameter")
            << "postgre://db/k?pass%77ord=s3cret"
            << "error postgre://db/k is neither a file";
    }
    void parse() {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        const auto parsed = HistoryLocation::parse(text, QStringLiteral("/default/history.sqlite"));
        if (const QString* why = parsed ? nullptr : &parsed.error().message) {
            QVERIFY2(expected.startsWith(QLatin1String("error ")), qPrintable(*why));
            QVERIFY2(why->contains(expected.mid(6)), qPrintable(*why));
            // A message never shows a password.
            QVERIFY2(!why->contains(QLatin1String("s3cret")) &&
                         !why->contains(QLatin1String(":pw")),
                     qPrintable(*why));
            return;
        }
        const HistoryLocation& loc = parsed.value();
        QString got;
        if (loc.kind == HistoryLocation::Kind::SqliteFile)
            got = QStringLiteral("file ") + loc.path;
        else
            got = QStringLiteral("pg %1 %2 %3 %4")
                      .arg(loc.host, loc.port ? QString::number(*loc.port) : QStringLiteral("-"),
                           loc.user.isEmpty() ? QStringLiteral("-") : loc.user, loc.database);
        QCOMPARE(got, expected);
    }

    // The store refuses a URL with a password before connecting anywhere.
    void storeRefusesPassword() {
        const auto opened = HistoryStore::open(QStringLiteral("postgresql://u:s3cret@127.0.0.1/k"));
        QVERIFY(!opened.has_value());
        const QString message = opened.error().message;
        QVERIFY2(message.contains(QLatin1String("postgresql://u@127.0.0.1/k")),
                 qPrintable(message));
        QVERIFY(!message.contains(QLatin1String("s3cret")));
    }

    // The history and options fuzzer's kept inputs, replayed with its checks.
    void corpus() {
        const QString dir =
            qEnvironmentVariable("KORVANE_SOURCE_DIR") + "/fuzz/corpus/history_settings";
        const QStringList files = QDir(dir).entryList(QDir::Files);
        QVERIFY2(files.contains("options.ini"), qPrintable(dir));
        QTemporaryDir scratch;
        for (const QString& name : files) {
            QFile f(dir + "/" + name);
            QVERIFY(f.open(QIODevice::ReadOnly));
            const char* failure = HistorySettingsCheck::check(
                f.readAll(), scratch.filePath("options.ini"), scratch.filePath("saved.ini"));
            QVERIFY2(!failure, qPrintable(name + ": " + failure));
        }
    }

    // A name of 100 KB is not echoed whole: messages cut it, marked with
    // "…", whatever part of the location is long.
    void longNamesCut_data() {
        QTest::addColumn<QString>("location");
        const QString name(100000, u'n');
        QTest::newRow("database name, no server")
            << "postgresql://korvane@localhost/" + name + "?host=/nonexistent-korvane-socket";
        QTest::newRow("database name, password") << "postgresql://u:pw@db/" + name;
        QTest::newRow("unknown parameter") << "postgresql://db/k?" + name + "=1";
        QTest::newRow("another scheme") << "mysql://db/" + name;
        QTest::newRow("file below a file") << "/dev/null/" + name;
    }
    void longNamesCut() {
        QFETCH(QString, location);
        const auto opened = HistoryStore::open(location);
        QVERIFY(!opened.has_value());
        const QString message = opened.error().message;
        QVERIFY2(message.size() < 1000, qPrintable(message.left(300)));
        QVERIFY2(message.contains(QChar(0x2026)), qPrintable(message));
    }
};

QTEST_GUILESS_MAIN(TestHistoryLocation)
#include "tst_historylocation.moc"
