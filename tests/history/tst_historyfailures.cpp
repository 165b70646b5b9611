// SPDX-License-Identifier: GPL-3.0-or-later
// A history that is locked, read-only, full or damaged: every save ends in
// an error that names the database, nothing crashes, the file stays where
// it was, and the scans saved before are still there.
//
// Read-only and full file systems are tmpfs mounts in the test's own mount
// namespace (root only: chmod does not stop root), so nothing outside the
// test process ever sees them.

#include "HistoryBackends.h"
#include "HistoryTestData.h"
#include "history/HistoryStore.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QtTest>

#include <csignal>
#include <future>
#include <sched.h>
#include <stop_token>
#include <sys/mount.h>
#include <sys/stat.h>
#include <thread>

using namespace historytest;

namespace {

// Set by main() before any thread exists: the test has a mount namespace of
// its own.
bool g_privateMounts = false;

const QStringList Lan{QStringLiteral("10.0.0.1-10.0.0.254")};

// A scan of many hosts, for a save that has to write a lot.
ScanSnapshot bigScan(int hosts, int minute) {
    ScanSnapshot s = scan(Lan, QString(), minute);
    for (int i = 0; i < hosts; ++i) {
        HostSnapshot h;
        h.address = QStringLiteral("10.0.%1.%2").arg(i / 250).arg(i % 250 + 1);
        h.alive = true;
        h.hostName = QStringLiteral("a-rather-long-host-name-%1.example.lan").arg(i);
        h.mac = QStringLiteral("00-11-22-33-%1-%2")
                    .arg(i / 256, 2, 16, QChar(u'0'))
                    .arg(i % 256, 2, 16, QChar(u'0'));
        s.hosts.push_back(h);
    }
    return s;
}

// The error of opening the history and saving a scan in it, or empty when
// both worked.
QString openAndSave(std::unique_ptr<HistoryStore>& store, const QString& location,
                    const ScanSnapshot& s) {
    if (!store) {
        auto opened = HistoryStore::open(location);
        if (const Error* e = opened ? nullptr : &opened.error())
            return e->message;
        store = std::move(opened).value();
    }
    const auto saved = store->save(s, 200);
    if (const Error* e = saved ? nullptr : &saved.error())
        return e->message;
    return QString();
}

QByteArray fileHash(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return QByteArray();
    QCryptographicHash h(QCryptographicHash::Sha256);
    h.addData(&f);
    return h.result();
}

ino_t inode(const QString& path) {
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_ino : 0;
}

// A tmpfs of `size` on a folder, in the test's own mount namespace.
class TinyFileSystem {
public:
    TinyFileSystem(const QString& dir, const char* size) : m_dir(dir) {
        QDir().mkpath(dir);
        const QByteArray options = QByteArray("size=") + size + ",mode=0700";
        m_mounted = ::mount("tmpfs", QFile::encodeName(dir).constData(), "tmpfs", 0,
                            options.constData()) == 0;
    }
    ~TinyFileSystem() {
        if (m_mounted)
            ::umount2(QFile::encodeName(m_dir).constData(), MNT_DETACH);
    }
    bool mounted() const { return m_mounted; }
    bool setReadOnly(bool readOnly) {
        const unsigned long flags = MS_REMOUNT | (readOnly ? MS_RDONLY : 0);
        return ::mount("tmpfs", QFile::encodeName(m_dir).constData(), "tmpfs", flags, nullptr) == 0;
    }
    // Fills what is left, up to the last byte.
    bool fill() {
        QFile f(m_dir + QStringLiteral("/filler"));
        if (!f.open(QIODevice::WriteOnly))
            return false;
        const QByteArray block(4096, 'x');
        for (int i = 0; i < 1 << 20; ++i)
            if (f.write(block) != block.size() || !f.flush())
                break;
        QByteArray one(1, 'x');
        for (int i = 0; i < 4096; ++i)
            if (f.write(one) != 1 || !f.flush())
                break;
        return true;
    }
    void unfill() { QFile::remove(m_dir + QStringLiteral("/filler")); }

private:
    QString m_dir;
    bool m_mounted = false;
};

// The server processes that serve the program's sessions in a database.
QList<qint64> sessionsOf(PostgresServer& server, const QString& database) {
    QString out;
    if (server.psql(database,
                    QStringLiteral("SELECT pid FROM pg_stat_activity WHERE datname = '%1' AND "
                                   "application_name = 'korvane'")
                        .arg(database),
                    &out) != 0)
        return {};
    QList<qint64> pids;
    for (const QString& line : out.split(u'\n', Qt::SkipEmptyParts))
        pids << line.trimmed().toLongLong();
    return pids;
}

void signalAll(const QList<qint64>& pids, int signal) {
    for (qint64 pid : pids)
        ::kill(pid_t(pid), signal);
}

} // namespace

#define NEED_PRIVATE_MOUNTS()                                                                      \
    if (!g_privateMounts) {                                                                        \
        if (qEnvironmentVariableIsSet("KORVANE_REQUIRE_NETNS"))                                    \
            QFAIL("no mount namespace of the test's own (needs root)");                            \
        QSKIP("no mount namespace of the test's own (needs root)");                                \
    }

class TestHistoryFailures : public QObject {
    Q_OBJECT

    HistoryBackends m_backends;

private slots:
    void initTestCase() { QVERIFY(m_backends.start()); }

    // Another program holds the write lock: the save waits a few seconds,
    // then gives up with an error; the lock's end lets the next save work.
    void locked_data() { HistoryBackends::addRows(); }
    void locked() {
        QFETCH(QString, backend);
        FRESH_LOCATION(m_backends, location, backend);
        auto store = openStore(location);
        QVERIFY(store);
        QVERIFY(store->save(scan(Lan, "1,2", 0), 200).has_value());

        QProcess holder;
        holder.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        holder.start(QStringLiteral(HISTORY_LOCK_HOLDER), {location});
        QVERIFY(holder.waitForStarted(10000));
        const auto release = qScopeGuard([&] {
            holder.closeWriteChannel();
            if (!holder.waitForFinished(30000)) {
                holder.kill();
                holder.waitForFinished(10000);
            }
        });
        QVERIFY(holder.waitForReadyRead(30000));
        QCOMPARE(holder.readLine().trimmed(), QByteArray("locked"));

        const auto saved = store->save(scan(Lan, "1,3", 1), 200);
        QVERIFY(!saved.has_value());
        const QString message = saved.error().message;
        QVERIFY2(message.contains(QStringLiteral("locked")), qPrintable(message));
        QVERIFY2(message.contains(location.section(u'?', 0, 0)), qPrintable(message));

        holder.closeWriteChannel();
        QVERIFY(holder.waitForFinished(30000));
        // The scan before is whole, and the history takes the next save.
        QCOMPARE(describe(store->save(scan(Lan, "1,3", 2), 200)), expected("-2 +3"));
        QCOMPARE(store->scans(10).value().size(), size_t(2));
    }

    // A PostgreSQL database that takes no writes: the same error, the
    // scans before still there.
    void postgresReadOnly() {
        FRESH_LOCATION(m_backends, location, QStringLiteral("postgresql"));
        {
            auto store = openStore(location);
            QVERIFY(store);
            QVERIFY(store->save(scan(Lan, "1,2", 0), 200).has_value());
        }
        const QString database = m_backends.lastDatabase();
        QCOMPARE(
            m_backends.server().psql(database, QStringLiteral("ALTER DATABASE %1 SET "
                                                              "default_transaction_read_only = on")
                                                   .arg(database)),
            0);
        auto store = openStore(location);
        QVERIFY(store);
        const auto saved = store->save(scan(Lan, "1,3", 1), 200);
        QVERIFY(!saved.has_value());
        const QString message = saved.error().message;
        QVERIFY2(message.contains(QStringLiteral("read-only")), qPrintable(message));
        QCOMPARE(describe(store->compare(scan(Lan, "1,2", 2))), QString());
    }

    // A file system that cannot be written (root too): remounted read-only,
    // or the history reached through a read-only bind mount.
    void readOnly_data() {
        QTest::addColumn<bool>("throughBind");
        QTest::newRow("read-only file system") << false;
        QTest::newRow("read-only bind mount") << true;
    }
    void readOnly() {
        NEED_PRIVATE_MOUNTS();
        QFETCH(bool, throughBind);
        const QString dir =
            m_backends.filePath(QStringLiteral("ro%1").arg(m_backends.nextNumber()));
        TinyFileSystem fs(dir, "8m");
        QVERIFY(fs.mounted());
        const QString file = dir + QStringLiteral("/history.sqlite");
        {
            auto store = openStore(file);
            QVERIFY(store);
            QVERIFY(store->save(scan(Lan, "1,2", 0), 200).has_value());
        }
        const QByteArray before = fileHash(file);
        const ino_t node = inode(file);

        QString seen = file;
        const QString view = dir + QStringLiteral("-view");
        const auto unbind = qScopeGuard([&] {
            if (throughBind)
                ::umount2(QFile::encodeName(view).constData(), MNT_DETACH);
        });
        if (throughBind) {
            QVERIFY(QDir().mkpath(view));
            const QByteArray from = QFile::encodeName(dir), to = QFile::encodeName(view);
            QVERIFY(::mount(from.constData(), to.constData(), nullptr, MS_BIND, nullptr) == 0);
            QVERIFY(::mount(nullptr, to.constData(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY,
                            nullptr) == 0);
            seen = view + QStringLiteral("/history.sqlite");
        } else {
            QVERIFY(fs.setReadOnly(true));
        }

        std::unique_ptr<HistoryStore> store;
        const QString message = openAndSave(store, seen, scan(Lan, "1,3", 1));
        QVERIFY2(message.contains(seen), qPrintable(message));
        QVERIFY2(message.contains(QStringLiteral("read-only")), qPrintable(message));
        store.reset();
        QCOMPARE(inode(file), node);
        QCOMPARE(fileHash(file), before);

        if (!throughBind)
            QVERIFY(fs.setReadOnly(false));
        store = openStore(file);
        QVERIFY(store);
        QCOMPARE(describe(store->compare(scan(Lan, "1,2", 2))), QString());
    }

    // The disk fills up: the save fails as a whole, the scans before stay.
    void full() {
        NEED_PRIVATE_MOUNTS();
        const QString dir = m_backends.filePath(QStringLiteral("full"));
        TinyFileSystem fs(dir, "1m");
        QVERIFY(fs.mounted());
        const QString file = dir + QStringLiteral("/history.sqlite");
        auto store = openStore(file);
        QVERIFY(store);
        QVERIFY(store->save(scan(Lan, "1,2", 0), 200).has_value());
        const ino_t node = inode(file);
        QVERIFY(fs.fill());

        const auto saved = store->save(bigScan(20000, 1), 200);
        QVERIFY(!saved.has_value());
        const QString message = saved.error().message;
        QVERIFY2(message.contains(file), qPrintable(message));
        QVERIFY2(message.contains(QStringLiteral("full")), qPrintable(message));

        // Still readable while full, and after the space is back.
        QCOMPARE(store->scans(10).value().size(), size_t(1));
        store.reset();
        fs.unfill();
        QCOMPARE(inode(file), node);
        store = openStore(file);
        QVERIFY(store);
        QCOMPARE(describe(store->save(scan(Lan, "1", 2), 200)), expected("-2"));
    }

    // The disk is full before the history is opened again: the message says
    // so and names the file, rather than a bare I/O error.
    void fullOnOpen() {
        NEED_PRIVATE_MOUNTS();
        const QString dir = m_backends.filePath(QStringLiteral("fullopen"));
        TinyFileSystem fs(dir, "1m");
        QVERIFY(fs.mounted());
        const QString file = dir + QStringLiteral("/history.sqlite");
        {
            auto store = openStore(file);
            QVERIFY(store);
            QVERIFY(store->save(scan(Lan, "1,2", 0), 200).has_value());
        }
        QVERIFY(fs.fill());
        std::unique_ptr<HistoryStore> store;
        const QString message = openAndSave(store, file, bigScan(2000, 1));
        QVERIFY2(message.contains(file), qPrintable(message));
        QVERIFY2(message.contains(QStringLiteral("disk is full")), qPrintable(message));
        store.reset();
        fs.unfill();
    }

    // A database that already holds tables of that name, not made by this
    // program: refused with a message that says so, and left as it was.
    void foreignTables_data() { HistoryBackends::addRows(); }
    void foreignTables() {
        QFETCH(QString, backend);
        FRESH_LOCATION(m_backends, location, backend);
        const QString create = QStringLiteral("CREATE TABLE scans (what TEXT)");
        if (backend == QLatin1String("postgresql")) {
            QCOMPARE(m_backends.server().psql(m_backends.lastDatabase(), create), 0);
        } else {
            QVERIFY(QDir().mkpath(QFileInfo(location).absolutePath()));
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), "foreign");
            db.setDatabaseName(location);
            QVERIFY(db.open());
            QVERIFY(QSqlQuery(db).exec(create));
            db.close();
            db = QSqlDatabase();
            QSqlDatabase::removeDatabase(QStringLiteral("foreign"));
        }
        auto opened = HistoryStore::open(location);
        QVERIFY(!opened.has_value());
        const QString message = opened.error().message;
        QVERIFY2(message.contains(QStringLiteral("not a Korvane scan history")),
                 qPrintable(message));
        QVERIFY2(message.contains(location.section(u'?', 0, 0)), qPrintable(message));
    }

    // The server stops answering between two saves (its session's process
    // stopped): the next save fails after a bounded time, or at once when the
    // owner asks the store to stop; it never waits for the server to come
    // back.
    void stalledServer_data() {
        QTest::addColumn<bool>("stopRequested");
        QTest::newRow("the time limit") << false;
        QTest::newRow("a stop request") << true;
    }
    void stalledServer() {
        QFETCH(bool, stopRequested);
        FRESH_LOCATION(m_backends, location, QStringLiteral("postgresql"));
        std::stop_source stop;
        std::promise<bool> opened;
        std::promise<QString> saved;
        std::promise<void> stalled;
        std::thread user([&] {
            // The store belongs to the thread that opened it.
            auto made = HistoryStore::open(location, stop.get_token());
            auto* store = made ? &*made : nullptr;
            const bool ready = store && (*store)->save(scan(Lan, "1,2", 0), 200).has_value();
            opened.set_value(ready);
            if (!ready)
                return;
            stalled.get_future().wait();
            const auto result = (*store)->save(scan(Lan, "1,3", 1), 200);
            saved.set_value(!result.has_value() ? result.error().message : QString());
        });
        QList<qint64> sessions;
        const auto release = qScopeGuard([&] {
            signalAll(sessions, SIGCONT);
            user.join();
        });
        std::future<bool> isOpen = opened.get_future();
        QVERIFY(isOpen.wait_for(std::chrono::seconds(60)) == std::future_status::ready);
        QVERIFY(isOpen.get());
        sessions = sessionsOf(m_backends.server(), m_backends.lastDatabase());
        QVERIFY(!sessions.isEmpty());
        signalAll(sessions, SIGSTOP);
        std::future<QString> result = saved.get_future();
        stalled.set_value();
        if (stopRequested)
            stop.request_stop();
        const bool ended = result.wait_for(std::chrono::seconds(90)) == std::future_status::ready;
        if (!ended) {
            signalAll(sessions, SIGCONT);
            QFAIL("the save waited for the stalled server");
        }
        const QString message = result.get();
        QVERIFY2(message.contains(location.section(u'?', 0, 0)), qPrintable(message));
        QVERIFY2(message.contains(stopRequested ? QStringLiteral("the program is ending")
                                                : QStringLiteral("did not answer within")),
                 qPrintable(message));
    }

    // The server ends the session under the store (shut down at once): the
    // save's message gives a reason, not an empty one.
    void serverGone() {
        PostgresServer server;
        QString why;
        QString url;
        if (server.start(&why))
            url = server.createDatabase(QStringLiteral("gone"), &why);
        if (url.isEmpty()) {
            if (PostgresServer::required())
                QFAIL(qPrintable(why));
            QSKIP(qPrintable(why));
        }
        auto store = openStore(url);
        QVERIFY(store);
        QVERIFY(store->save(scan(Lan, "1,2", 0), 200).has_value());
        server.stop();
        // The save that finds the session gone, and the next one, on a
        // connection the driver has closed meanwhile.
        for (int minute = 1; minute <= 2; ++minute) {
            const auto saved = store->save(scan(Lan, "1,3", minute), 200);
            QVERIFY(!saved.has_value());
            const QString message = saved.error().message;
            qInfo("%s", qPrintable(message));
            QVERIFY2(message.contains(url.section(u'?', 0, 0)), qPrintable(message));
            const QString reason = message.section(QStringLiteral("/socket: "), 1);
            QVERIFY2(reason.size() > 5, qPrintable(message));
        }
    }

    // Random bytes over the file: an error naming it, the bytes left as
    // they are (the history is never replaced behind the user's back).
    void corrupt_data() {
        QTest::addColumn<int>("from");
        QTest::newRow("the whole file") << 0;
        QTest::newRow("all but the header") << 100;
    }
    void corrupt() {
        QFETCH(int, from);
        const QString file =
            m_backends.filePath(QStringLiteral("c%1/history.sqlite").arg(m_backends.nextNumber()));
        {
            auto store = openStore(file);
            QVERIFY(store);
            QVERIFY(store->save(bigScan(300, 0), 200).has_value());
        }
        {
            QFile f(file);
            QVERIFY(f.open(QIODevice::ReadWrite));
            QByteArray noise(int(f.size()) - from, Qt::Uninitialized);
            QRandomGenerator random(1234);
            for (char& c : noise)
                c = char(random.bounded(256));
            QVERIFY(f.seek(from));
            QCOMPARE(f.write(noise), noise.size());
        }
        const QByteArray before = fileHash(file);
        const ino_t node = inode(file);
        std::unique_ptr<HistoryStore> store;
        const QString message = openAndSave(store, file, scan(Lan, "1,3", 1));
        QVERIFY2(message.contains(file), qPrintable(message));
        QVERIFY2(message.contains(QStringLiteral("damaged")), qPrintable(message));
        store.reset();
        QCOMPARE(inode(file), node);
        QCOMPARE(fileHash(file), before);
    }
};

int main(int argc, char** argv) {
    // A mount namespace must be made while the process has one thread.
    g_privateMounts = ::unshare(CLONE_NEWNS) == 0 &&
                      ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
    QCoreApplication app(argc, argv);
    TestHistoryFailures test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_historyfailures.moc"
