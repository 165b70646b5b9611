// SPDX-License-Identifier: GPL-3.0-or-later
// korvane-scan's scan history, end to end, on a private namespace LAN
// (tests/testbed/lan-up.sh) whose hosts come, go and change their adapters'
// addresses between scans:
//   <prefix>-scan  10.86.0.1  the scanner
//   <prefix>-h2    10.86.0.2  02:00:5e:86:00:02
//   <prefix>-h3    10.86.0.3  02:00:5e:86:00:03
//   <prefix>-h4    10.86.0.4  02:00:5e:86:00:04
//   <prefix>-h5    10.86.0.5  02:00:5e:86:00:05, later 02:00:5e:86:00:55
// Every run has HOME and XDG_DATA_HOME in the test's own folder, so no run
// reads or writes the user's history.

#include "support/NetnsGuard.h"
#include "testbed/PostgresServer.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <sys/stat.h>
#include <unistd.h>

#include "ScanProgramSupport.h"

using namespace ScanProgramSupport;

namespace {

const QString Net = QStringLiteral("10.86.0");

QString address(int host) {
    return Net + QLatin1Char('.') + QString::number(host);
}

// A host's address and change as one JSON report gives them.
QStringList hostChanges(const QJsonObject& report) {
    QStringList out;
    for (const QJsonValue& v : report[QLatin1String("hosts")].toArray()) {
        const QJsonObject h = v.toObject();
        out << QStringLiteral("%1 %2 %3")
                   .arg(h[QLatin1String("address")].toString(),
                        h[QLatin1String("alive")].toBool() ? QStringLiteral("alive")
                                                           : QStringLiteral("dead"),
                        h[QLatin1String("change")].isNull()
                            ? QStringLiteral("null")
                            : h[QLatin1String("change")].toString());
    }
    return out;
}

QJsonObject hostIn(const QJsonObject& report, const QString& address) {
    for (const QJsonValue& v : report[QLatin1String("hosts")].toArray()) {
        if (v.toObject()[QLatin1String("address")].toString() == address)
            return v.toObject();
    }
    return {};
}

QJsonObject readJson(const QByteArray& bytes) {
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &error);
    return error.error == QJsonParseError::NoError ? doc.object() : QJsonObject{};
}

QByteArray readFile(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool writeFile(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

// Whether the process has a handler for the signal: its SigCgt mask in /proc.
bool catches(qint64 pid, int signal) {
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return false;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("SigCgt:")) {
            bool ok = false;
            const qulonglong mask = line.mid(7).trimmed().toULongLong(&ok, 16);
            return ok && (mask >> (signal - 1)) & 1;
        }
    }
    return false;
}

} // namespace

class TestScanHistory : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();

    void changesAcrossScans();
    void changesOnPostgres();
    void stoppedScan();
    void location_data();
    void location();
    void unusableHistory_data();
    void unusableHistory();
    void stalledHistory_data();
    void stalledHistory();
    void signalWhileReportWaits();

private:
    void needLan() const;
    QProcessEnvironment environment() const;
    Result run(const QStringList& args, const QString& options = {}) const;
    bool exec(const QString& ns, const QStringList& command) const;
    bool setSilent(int host, bool silent) const;

    QTemporaryDir m_dir;
    QString m_options;
    QString m_lan;
};

void TestScanHistory::initTestCase() {
    QVERIFY(m_dir.isValid());
    m_options = m_dir.filePath(QStringLiteral("options.ini"));
    QVERIFY(writeFile(m_options, QByteArray()));
    QVERIFY(QDir().mkpath(m_dir.filePath(QStringLiteral("home"))));
    if (geteuid() != 0)
        return;
    m_lan = QStringLiteral("kvh%1").arg(getpid());
    QVERIFY(runScript(QStringLiteral("lan-up.sh"), {m_lan, QStringLiteral("4"), Net}));
}

// Every test starts from the same LAN: h2, h3 and h5 answer, h4 is silent,
// every adapter has its first address and the scanner has forgotten them.
void TestScanHistory::init() {
    if (m_lan.isEmpty())
        return;
    for (int h = 2; h <= 5; ++h) {
        const QString ns = m_lan + QStringLiteral("-h%1").arg(h);
        const QString mac = QStringLiteral("02:00:5e:86:00:%1").arg(h, 2, 10, QLatin1Char('0'));
        QVERIFY(exec({}, {"ip", "-n", ns, "link", "set", "dev", "eth0", "address", mac}));
        QVERIFY(setSilent(h, h == 4));
    }
    QVERIFY(exec({}, {"ip", "-n", m_lan + "-scan", "neigh", "flush", "all"}));
}

void TestScanHistory::cleanupTestCase() {
    if (!m_lan.isEmpty())
        runScript(QStringLiteral("lan-down.sh"), {m_lan});
}

void TestScanHistory::needLan() const {
    if (geteuid() == 0)
        return;
    if (NetnsGuard::required())
        QFAIL("needs root to build the namespace LAN");
    QSKIP("needs root to build the namespace LAN");
}

// The program's: its home and its data folder in the test's folder, so no
// run reads or writes the user's own history.
QProcessEnvironment TestScanHistory::environment() const {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), m_dir.filePath(QStringLiteral("home")));
    env.insert(QStringLiteral("XDG_DATA_HOME"), m_dir.filePath(QStringLiteral("data")));
    return env;
}

// Runs korvane-scan in the LAN's scanner namespace.
Result TestScanHistory::run(const QStringList& args, const QString& options) const {
    return runProgram(QStringLiteral("ip"),
                      QStringList{"netns", "exec", m_lan + QStringLiteral("-scan"), ScanPath,
                                  "--options", options.isEmpty() ? m_options : options} +
                          args,
                      120000, environment());
}

// Runs a command, inside the namespace ns when one is named.
bool TestScanHistory::exec(const QString& ns, const QStringList& command) const {
    QStringList args = command;
    if (!ns.isEmpty())
        args = QStringList{"netns", "exec", ns} + command;
    else
        args.removeFirst();
    QProcess p;
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p.start(ns.isEmpty() ? command.first() : QStringLiteral("ip"), args);
    return p.waitForFinished(60000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// A host that is gone from the LAN: it drops the echo requests and the ARP
// it is sent, by nft rules in its own namespace; or answers them again.
bool TestScanHistory::setSilent(int host, bool silent) const {
    const QString ns = m_lan + QStringLiteral("-h%1").arg(host);
    // Adding the table first makes deleting it never fail.
    if (!exec(ns, {"nft", "add table ip kvhistory; add table arp kvhistory"}) ||
        !exec(ns, {"nft", "delete table ip kvhistory; delete table arp kvhistory"}))
        return false;
    return !silent ||
           exec(ns, {"nft", "add table ip kvhistory; add chain ip kvhistory in { type filter hook "
                            "input priority 0; policy accept; }; add rule ip kvhistory in icmp "
                            "type echo-request drop; add table arp kvhistory; add chain arp "
                            "kvhistory in { type filter hook input priority 0; policy drop; }"});
}

// Scans of one range while hosts appear, go away and change MAC: the
// changes on standard output and in the JSON report, then the list of the
// saved scans.
void TestScanHistory::changesAcrossScans() {
    needLan();
    const QString db = m_dir.filePath(QStringLiteral("lan.sqlite"));
    const QStringList scan{"--ip-timeout", "500",     "--hide-dead", "--history-db", db,
                           address(5),     address(2)};
    const QString report = m_dir.filePath(QStringLiteral("report.json"));

    // The first scan of the range: nothing is new.
    Result r = run(QStringList{"--diff", "--format", "json", "-o", report} + scan);
    QVERIFY2(r.rc == 0, r.err.constData());
    QCOMPARE(r.out, QByteArray());
    QCOMPARE(r.err, QByteArray());
    QJsonObject o = readJson(readFile(report));
    QCOMPARE(o[QLatin1String("targets")].toArray(), QJsonArray({"10.86.0.2-10.86.0.5"}));
    QCOMPARE(hostChanges(o),
             (QStringList{"10.86.0.2 alive null", "10.86.0.3 alive null", "10.86.0.5 alive null"}));
    QCOMPARE(hostIn(o, address(5))[QLatin1String("mac")].toString(),
             QStringLiteral("02-00-5E-86-00-05"));

    // h4 starts answering, h3 stops, h5 gets another adapter address. The
    // scanner forgets the old link-layer address, as it would in time.
    QVERIFY(setSilent(4, false));
    QVERIFY(setSilent(3, true));
    QVERIFY(exec({}, {"ip", "-n", m_lan + "-h5", "link", "set", "dev", "eth0", "address",
                      "02:00:5e:86:00:55"}));
    QVERIFY(exec({}, {"ip", "-n", m_lan + "-scan", "neigh", "flush", "all"}));
    r = run(QStringList{"--diff", "--format", "json", "-o", report} + scan);
    QVERIFY2(r.rc == 0, r.err.constData());
    // The names are the LAN's hosts file's, through the reverse lookup of
    // hosts that NetBIOS does not name.
    QCOMPARE(r.out, QByteArray("- 10.86.0.3 h3\n"
                               "+ 10.86.0.4 h4\n"
                               "~ 10.86.0.5 h5 02-00-5E-86-00-05 02-00-5E-86-00-55\n"));
    o = readJson(readFile(report));
    QCOMPARE(hostChanges(o), (QStringList{"10.86.0.2 alive null", "10.86.0.4 alive new",
                                          "10.86.0.5 alive changed", "10.86.0.3 dead gone"}));
    QCOMPARE(hostIn(o, address(5))[QLatin1String("mac")].toString(),
             QStringLiteral("02-00-5E-86-00-55"));
    // The gone host as the scan before saw it.
    QCOMPARE(hostIn(o, address(3))[QLatin1String("mac")].toString(),
             QStringLiteral("02-00-5E-86-00-03"));

    // Nothing changed since: no line; the report on standard output without
    // --diff, every change null.
    r = run(QStringList{"--diff"} + scan);
    QVERIFY2(r.rc == 0, r.err.constData());
    QCOMPARE(r.out, QByteArray());
    r = run(QStringList{"--format", "json"} + scan);
    QVERIFY2(r.rc == 0, r.err.constData());
    QCOMPARE(hostChanges(readJson(r.out)),
             (QStringList{"10.86.0.2 alive null", "10.86.0.4 alive null", "10.86.0.5 alive null"}));

    // Compared, not saved: h2 is gone against the last saved scan each time.
    QVERIFY(setSilent(2, true));
    for (int k = 0; k < 2; ++k) {
        r = run(QStringList{"--no-history", "--diff"} + scan);
        QVERIFY2(r.rc == 0, r.err.constData());
        QCOMPARE(r.out, QByteArray("- 10.86.0.2 h2\n"));
    }

    r = run({"--history", "--history-db", db});
    QVERIFY2(r.rc == 0, r.err.constData());
    const QList<QByteArray> lines = r.out.trimmed().split('\n');
    QCOMPARE(lines.size(), 4);
    QDateTime newer = QDateTime::currentDateTimeUtc().addSecs(1);
    for (const QByteArray& line : lines) {
        const QList<QByteArray> fields = line.split(' ');
        QCOMPARE(fields.size(), 3);
        const QDateTime when = QDateTime::fromString(QString::fromLatin1(fields[0]), Qt::ISODate);
        QVERIFY2(when.isValid() && when <= newer, line.constData());
        newer = when;
        QCOMPARE(fields[1], QByteArray("10.86.0.2-10.86.0.5"));
        QCOMPARE(fields[2], QByteArray("3"));
    }
}

// The same history on a PostgreSQL server of the test's own (a unix socket
// in its folder, so nothing crosses the namespace's walls).
void TestScanHistory::changesOnPostgres() {
    needLan();
    PostgresServer server;
    QString why;
    QString url;
    if (server.start(&why))
        url = server.createDatabase(QStringLiteral("scans"), &why);
    if (url.isEmpty()) {
        if (PostgresServer::required())
            QFAIL(qPrintable(why));
        QSKIP(qPrintable(why));
    }
    const QStringList scan{"--diff", "--ip-timeout", "500",     "--history-db",
                           url,      address(2),     address(5)};
    Result r = run(scan);
    QVERIFY2(r.rc == 0, r.err.constData());
    QCOMPARE(r.out, QByteArray());
    QVERIFY(setSilent(4, false));
    QVERIFY(setSilent(2, true));
    r = run(scan);
    QVERIFY2(r.rc == 0, r.err.constData());
    QCOMPARE(r.err, QByteArray());
    QCOMPARE(r.out, QByteArray("- 10.86.0.2 h2\n+ 10.86.0.4 h4\n"));
    r = run({"--history", "--history-db", url});
    QVERIFY2(r.rc == 0, r.err.constData());
    QCOMPARE(r.out.count('\n'), 2);
    QVERIFY2(r.out.contains(" 10.86.0.2-10.86.0.5 3\n"), r.out.constData());
}

// A scan stopped by a signal is saved, marked stopped.
void TestScanHistory::stoppedScan() {
    needLan();
    const QString db = m_dir.filePath(QStringLiteral("stopped.sqlite"));
    QProcess p;
    p.setProcessEnvironment(environment());
    // h4 drops its echo requests: the scan waits out the long timeout.
    p.start(QStringLiteral("ip"),
            {"netns", "exec", m_lan + QStringLiteral("-scan"), ScanPath, "--options", m_options,
             "--history-db", db, "--only-ip", "--ip-timeout", "600000", address(4)});
    QVERIFY(p.waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(catches(p.processId(), SIGINT), 30000);
    QCOMPARE(::kill(pid_t(p.processId()), SIGINT), 0);
    QVERIFY(p.waitForFinished(60000));
    QCOMPARE(p.exitCode(), 130);
    const Result r = run({"--history", "--history-db", db});
    QVERIFY2(r.rc == 0, r.err.constData());
    QCOMPARE(r.out.count('\n'), 1);
    QVERIFY2(r.out.endsWith(" 10.86.0.4 0 stopped\n"), r.out.constData());
}

void TestScanHistory::location_data() {
    QTest::addColumn<QString>("optionsLine");
    QTest::addColumn<QStringList>("args");
    // Relative to the test's folder; empty: no file anywhere.
    QTest::addColumn<QString>("saved");
    const QString standard = QStringLiteral("data/korvane/history.sqlite");
    QTest::newRow("the default") << "" << QStringList{} << standard;
    QTest::newRow("the options file's")
        << "History Database=%1/fromfile.sqlite" << QStringList{} << "fromfile.sqlite";
    QTest::newRow("the command line's over the options file's")
        << "History Database=%1/fromfile.sqlite" << QStringList{"--history-db", "%1/given.sqlite"}
        << "given.sqlite";
    QTest::newRow("no history") << "" << QStringList{"--no-history"} << "";
    QTest::newRow("no history, whatever the options file says")
        << "History Database=%1/fromfile.sqlite"
        << QStringList{"--no-history", "--history-db", "%1/given.sqlite"} << "";
    QTest::newRow("compared with no history") << "" << QStringList{"--no-history", "--diff"} << "";
}

// Where a scan is saved; the list of scans finds it there, and a place that
// has no history lists nothing and creates none.
void TestScanHistory::location() {
    needLan();
    QFETCH(QString, optionsLine);
    QFETCH(QStringList, args);
    QFETCH(QString, saved);
    const QTemporaryDir dir(m_dir.filePath(QStringLiteral("location-XXXXXX")));
    QVERIFY(dir.isValid());
    const QString options = dir.filePath(QStringLiteral("options.ini"));
    QVERIFY(
        writeFile(options, QStringLiteral("[Options]\r\n%1\r\n")
                               .arg(QString(optionsLine).replace(QLatin1String("%1"), dir.path()))
                               .toUtf8()));
    for (QString& a : args)
        a.replace(QLatin1String("%1"), dir.path());
    const QString standard = m_dir.filePath(QStringLiteral("data/korvane/history.sqlite"));
    QFile::remove(standard);

    // The list of scans looks where the scan saves.
    QStringList list{"--history"};
    if (const qsizetype at = args.indexOf("--history-db"); at >= 0)
        list << args.mid(at, 2);
    Result r = run(list, options);
    QVERIFY2(r.rc == 0, r.err.constData());
    QCOMPARE(r.out, QByteArray());

    r = run(QStringList{"--only-ip", "--ip-timeout", "500", address(2)} + args, options);
    QVERIFY2(r.rc == 0, r.err.constData());
    QCOMPARE(r.err, QByteArray());
    if (args.contains("--diff"))
        QCOMPARE(r.out, QByteArray());
    else
        QCOMPARE(captions(r.out), QStringList{address(2)});
    const QStringList files = QDir(dir.path()).entryList({"*.sqlite*"}, QDir::Files);
    if (saved.isEmpty()) {
        QCOMPARE(files, QStringList());
        QVERIFY(!QFile::exists(standard));
        return;
    }
    const QString path =
        saved == QLatin1String("data/korvane/history.sqlite") ? standard : dir.filePath(saved);
    QVERIFY2(QFile::exists(path), qPrintable(path));
    if (path != standard)
        QVERIFY(!QFile::exists(standard));
    r = run(list, options);
    QVERIFY2(r.rc == 0, r.err.constData());
    QVERIFY2(r.out.endsWith(" 10.86.0.2 1\n") && r.out.count('\n') == 1, r.out.constData());
}

void TestScanHistory::unusableHistory_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QStringList>("args");
    const QStringList json{"--format", "json"};
    QTest::newRow("corrupt file, text report") << "corrupt" << QStringList{};
    QTest::newRow("corrupt file, json report") << "corrupt" << json;
    QTest::newRow("corrupt file, diff") << "corrupt" << QStringList{"--diff", "-o", "%1/r.txt"};
    QTest::newRow("a folder") << "folder" << QStringList{};
    QTest::newRow("below a file") << "below a file" << QStringList{};
}

// A history that cannot be used: the scan and its report as always, exit
// status 0, one line on standard error; the file is left as it was.
void TestScanHistory::unusableHistory() {
    needLan();
    QFETCH(QString, kind);
    QFETCH(QStringList, args);
    const QTemporaryDir dir(m_dir.filePath(QStringLiteral("unusable-XXXXXX")));
    QVERIFY(dir.isValid());
    QString db = dir.filePath(QStringLiteral("history.sqlite"));
    QByteArray bytes(8192, '\0');
    QRandomGenerator generator(20261215);
    for (char& c : bytes)
        c = char(generator.bounded(256));
    if (kind == QLatin1String("corrupt")) {
        QVERIFY(writeFile(db, bytes));
    } else if (kind == QLatin1String("folder")) {
        QVERIFY(QDir().mkpath(db));
    } else {
        QVERIFY(writeFile(dir.filePath(QStringLiteral("file")), bytes));
        db = dir.filePath(QStringLiteral("file/history.sqlite"));
    }
    for (QString& a : args)
        a.replace(QLatin1String("%1"), dir.path());
    const Result r = run(QStringList{"--only-ip", "--ip-timeout", "500", "--history-db", db,
                                     address(2), address(3)} +
                         args);
    QVERIFY2(r.rc == 0, r.err.constData());
    const QString err = QString::fromUtf8(r.err);
    QVERIFY2(err.startsWith(QLatin1String("korvane-scan: ")) && err.count(u'\n') == 1,
             qPrintable(err));
    if (args.contains("--diff")) {
        QCOMPARE(r.out, QByteArray());
        QCOMPARE(captions(readFile(dir.filePath(QStringLiteral("r.txt")))),
                 (QStringList{address(2), address(3)}));
    } else if (args.contains("json")) {
        const QJsonObject o = readJson(r.out);
        QCOMPARE(hostChanges(o), (QStringList{"10.86.0.2 alive null", "10.86.0.3 alive null"}));
    } else {
        QCOMPARE(captions(r.out), (QStringList{address(2), address(3)}));
    }
    if (kind == QLatin1String("corrupt"))
        QCOMPARE(readFile(db), bytes);
}

void TestScanHistory::stalledHistory_data() {
    QTest::addColumn<bool>("terminate");
    QTest::newRow("the server stalls") << false;
    QTest::newRow("SIGTERM during the stall") << true;
}

// The PostgreSQL server stops answering in the middle of a save (the
// session's process stopped while it runs a statement): the report is there
// already; the program ends with a message and exit status 0 once its time
// limit is over, or soon after a SIGTERM with 130, never waiting for the
// server to come back.
void TestScanHistory::stalledHistory() {
    needLan();
    QFETCH(bool, terminate);
    PostgresServer server;
    QString why;
    QString url;
    const QString database = QStringLiteral("stall%1").arg(int(terminate));
    if (server.start(&why))
        url = server.createDatabase(database, &why);
    if (url.isEmpty()) {
        if (PostgresServer::required())
            QFAIL(qPrintable(why));
        QSKIP(qPrintable(why));
    }
    const QStringList scan{"--only-ip", "--ip-timeout", "500", "--history-db", url, address(2)};
    Result r = run(scan);
    QVERIFY2(r.rc == 0, r.err.constData());
    // Every later save sits in its insert long enough to be caught there.
    QCOMPARE(
        server.psql(database,
                    QStringLiteral("CREATE FUNCTION pause() RETURNS trigger LANGUAGE plpgsql AS "
                                   "$$ BEGIN PERFORM pg_sleep(30); RETURN NEW; END $$; "
                                   "CREATE TRIGGER pause BEFORE INSERT ON scans FOR EACH ROW "
                                   "EXECUTE FUNCTION pause()")),
        0);

    const QString report = m_dir.filePath(QStringLiteral("stalled-%1.txt").arg(int(terminate)));
    QProcess p;
    p.setProcessEnvironment(environment());
    p.start(QStringLiteral("ip"), QStringList{"netns", "exec", m_lan + QStringLiteral("-scan"),
                                              ScanPath, "--options", m_options, "-o", report} +
                                      scan);
    QVERIFY(p.waitForStarted());
    qint64 session = 0;
    const auto resume = qScopeGuard([&] {
        if (session)
            ::kill(pid_t(session), SIGCONT);
        if (p.state() != QProcess::NotRunning) {
            p.kill();
            p.waitForFinished(10000);
        }
    });
    for (int i = 0; i < 600 && session == 0 && p.state() == QProcess::Running; ++i) {
        QString out;
        server.psql(database,
                    QStringLiteral("SELECT pid FROM pg_stat_activity WHERE wait_event = 'PgSleep'"),
                    &out);
        session = out.trimmed().toLongLong();
        if (session == 0)
            QTest::qWait(50);
    }
    QVERIFY2(session != 0, p.readAllStandardError().constData());
    QCOMPARE(::kill(pid_t(session), SIGSTOP), 0);
    // Written before the save.
    QCOMPARE(captions(readFile(report)), QStringList{address(2)});

    QElapsedTimer waited;
    waited.start();
    if (terminate)
        QCOMPARE(::kill(pid_t(p.processId()), SIGTERM), 0);
    // Bounds that the program ends at all (its own limit is 20 seconds), far
    // below the time it would wait for the server.
    QVERIFY2(p.waitForFinished(terminate ? 10000 : 60000), "waited for the stalled server");
    qInfo("ended %lld ms after the stall", qint64(waited.elapsed()));
    QCOMPARE(p.exitStatus(), QProcess::NormalExit);
    const QString err = QString::fromUtf8(p.readAllStandardError());
    QCOMPARE(p.exitCode(), terminate ? 130 : 0);
    QVERIFY2(err.contains(QLatin1String("scan history")), qPrintable(err));
    if (!terminate)
        QVERIFY2(err.contains(QLatin1String("did not answer within")), qPrintable(err));
}

// A report into a FIFO that nobody reads, and a SIGTERM while the program
// waits for a reader: it ends soon with 130, and the scan, whole as it is,
// is saved marked stopped.
void TestScanHistory::signalWhileReportWaits() {
    needLan();
    const QString db = m_dir.filePath(QStringLiteral("fifo.sqlite"));
    const QString fifo = m_dir.filePath(QStringLiteral("report.fifo"));
    QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    QProcess p;
    p.setProcessEnvironment(environment());
    p.start(QStringLiteral("ip"),
            {"netns", "exec", m_lan + QStringLiteral("-scan"), ScanPath, "--options", m_options,
             "--history-db", db, "--only-ip", "--ip-timeout", "500", "-o", fifo, address(2)});
    QVERIFY(p.waitForStarted());
    const auto end = qScopeGuard([&] {
        if (p.state() != QProcess::NotRunning) {
            p.kill();
            p.waitForFinished(10000);
        }
        QFile::remove(fifo);
    });
    QTRY_VERIFY_WITH_TIMEOUT(catches(p.processId(), SIGTERM), 30000);
    // The scan of one host is over within a second; the report then waits.
    QTest::qWait(3000);
    QCOMPARE(p.state(), QProcess::Running);
    QCOMPARE(::kill(pid_t(p.processId()), SIGTERM), 0);
    QVERIFY2(p.waitForFinished(10000), "the signal was not seen");
    QCOMPARE(p.exitCode(), 130);
    const Result r = run({"--history", "--history-db", db});
    QVERIFY2(r.rc == 0, r.err.constData());
    QVERIFY2(r.out.endsWith(" 10.86.0.2 1 stopped\n") && r.out.count('\n') == 1, r.out.constData());
}

QTEST_GUILESS_MAIN(TestScanHistory)
#include "tst_scan_history.moc"
