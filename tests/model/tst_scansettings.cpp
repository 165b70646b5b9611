// SPDX-License-Identifier: GPL-3.0-or-later
#include "model/ScanSettings.h"
#include "platform/BuildConfig.h"

#include <QtTest>

#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>

namespace {

// Stands in for the main window: records what the options file does to it.
class FakeWindow : public WindowPlacement {
public:
    QSize screen{1920, 1080};
    QRect rect{0, 0, 800, 600};
    std::optional<int> command = 1;
    QStringList calls;

    QSize screenSize() const override { return screen; }
    QRect bounds() const override { return rect; }
    void setLeft(int v) override {
        calls << QStringLiteral("Left=%1").arg(v);
        rect.moveLeft(v);
    }
    void setTop(int v) override {
        calls << QStringLiteral("Top=%1").arg(v);
        rect.moveTop(v);
    }
    void setWidth(int v) override {
        calls << QStringLiteral("Width=%1").arg(v);
        rect.setWidth(v);
    }
    void setHeight(int v) override {
        calls << QStringLiteral("Height=%1").arg(v);
        rect.setHeight(v);
    }
    std::optional<int> showCommand() const override { return command; }
};

QVariant fieldValue(const ScanSettings& s, const QString& name) {
    if (name == "ShowGridLines")
        return s.showGridLines;
    if (name == "ScanPort")
        return s.scanPorts;
    if (name == "PortList")
        return s.portList;
    if (name == "ShowDeadHost")
        return bool(s.showDeadHosts);
    if (name == "OnlyScanIP")
        return s.pingOnly;
    if (name == "AutoRefresh")
        return s.autoRefresh;
    if (name == "AutoTime")
        return s.autoRefreshMinutes;
    if (name == "FirstIP")
        return s.firstAddress;
    if (name == "EndIP")
        return s.lastAddress;
    if (name == "ScanThreads")
        return s.echoesInFlight;
    if (name == "ParallelProbes")
        return s.parallelProbes;
    if (name == "IPTimeout")
        return s.echoTimeout;
    if (name == "HistoryRetention")
        return s.historyRetention;
    if (name == "HistoryDatabase")
        return s.historyDatabase;
    if (name == "ChangeNotifications")
        return s.changeNotifications;
    if (name == "PortTimeout")
        return s.portTimeout;
    if (name == "ArpDiscovery")
        return s.arpDiscovery;
    if (name == "TcpPing")
        return s.tcpPing;
    if (name == "TcpPingPorts")
        return s.tcpPingPorts;
    if (name == "MdnsNames")
        return s.mdnsNames;
    if (name == "ServiceDiscovery")
        return s.serviceDiscovery;
    return QVariant();
}

QByteArray readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void writeAll(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(f.write(bytes), bytes.size());
}

const QByteArray kDefaultsFile = "[Options]\r\n"
                                 "ShowGridLines=0\r\n"
                                 "Scan Port=0\r\n"
                                 "Port=21, 22, 23, 24, 25, 79, 80, 110, 119\r\n"
                                 "Show Dead Host=1\r\n"
                                 "Only Scan IP=0\r\n"
                                 "Scan Thread=256\r\n"
                                 "IP Timeout=2000\r\n"
                                 "Port Timeout=100\r\n"
                                 "FirstIP=0.0.0.0\r\n"
                                 "EndIP=0.0.0.0\r\n"
                                 "AutoRefresh=0\r\n"
                                 "AutoTime=1\r\n"
                                 "Parallel Probes=64\r\n"
                                 "History Retention=200\r\n"
                                 "Change Notifications=1\r\n"
                                 "ARP Discovery=1\r\n"
                                 "TCP Ping=1\r\n"
                                 "TCP Ping Ports=22, 80, 443, 445\r\n"
                                 "mDNS Names=1\r\n"
                                 "Service Discovery=1\r\n"
                                 "[Window]\r\n"
                                 "State=1\r\n"
                                 "Left=560\r\n"
                                 "Top=240\r\n"
                                 "Width=800\r\n"
                                 "Height=600\r\n";

} // namespace

class TestScanSettings : public QObject {
    Q_OBJECT
private slots:
    void init();
    void withoutFile();
    void centringRoundsTowardZero_data();
    void centringRoundsTowardZero();
    void readValues_data();
    void readValues();
    void longValueCut();
    void windowState_data();
    void windowState();
    void saveNewFileBytes();
    void saveRoundTrip();
    void saveKeepsForeignLines();
    void olderFileGetsParallelProbesAppended();
    void saveWithoutPlacementKeepsState();
    void saveFails_data();
    void saveFails();
    void failedSaveLeavesFileWhole();
    void recordAndPath();
    void unusableFileGivesDefaults_data();
    void unusableFileGivesDefaults();
    void fileLocation();
    void installedFolderUsesUserConfig_data();
    void installedFolderUsesUserConfig();

private:
    QString path() const { return m_dir->filePath(QStringLiteral("options.ini")); }
    std::unique_ptr<QTemporaryDir> m_dir;
};

void TestScanSettings::init() {
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
}

void TestScanSettings::withoutFile() {
    ScanSettings s;
    FakeWindow w;
    QVERIFY(loadOptions(path(), s, &w));
    QCOMPARE(s.showGridLines, false);
    QCOMPARE(s.scanPorts, false);
    QCOMPARE(s.portList, QStringLiteral("21, 22, 23, 24, 25, 79, 80, 110, 119"));
    QCOMPARE(bool(s.showDeadHosts), true);
    QCOMPARE(s.pingOnly, false);
    QCOMPARE(s.echoesInFlight, 256);
    QCOMPARE(s.echoTimeout, 2000);
    QCOMPARE(s.portTimeout, 100);
    QCOMPARE(s.firstAddress, QStringLiteral("0.0.0.0"));
    QCOMPARE(s.lastAddress, QStringLiteral("0.0.0.0"));
    QCOMPARE(s.autoRefresh, false);
    QCOMPARE(s.autoRefreshMinutes, 1);
    QCOMPARE(s.parallelProbes, 64);
    QCOMPARE(s.arpDiscovery, true);
    QCOMPARE(s.tcpPing, true);
    QCOMPARE(s.tcpPingPorts, QStringLiteral("22, 80, 443, 445"));
    QCOMPARE(s.echoPing, true);
    QCOMPARE(s.mdnsNames, true);
    QCOMPARE(s.serviceDiscovery, true);
    QCOMPARE(s.netbiosNames, true);
    QCOMPARE(s.dnsNames, true);
    QCOMPARE(s.windowState, WindowShowState::Normal);
    // Centred at the designed size, position first.
    QCOMPARE(w.calls, QStringList({"Left=560", "Top=240", "Width=800", "Height=600"}));
    QVERIFY(!QFile::exists(path()));
}

void TestScanSettings::centringRoundsTowardZero_data() {
    QTest::addColumn<QSize>("screen");
    QTest::addColumn<int>("left");
    QTest::addColumn<int>("top");
    QTest::newRow("odd remainder") << QSize(1025, 769) << 112 << 84;
    // A screen smaller than the window: -49.5 becomes -49, not -50.
    QTest::newRow("negative") << QSize(701, 501) << -49 << -49;
}

void TestScanSettings::centringRoundsTowardZero() {
    QFETCH(QSize, screen);
    QFETCH(int, left);
    QFETCH(int, top);
    ScanSettings s;
    FakeWindow w;
    w.screen = screen;
    QVERIFY(loadOptions(path(), s, &w));
    QCOMPARE(w.rect, QRect(left, top, 800, 600));
}

void TestScanSettings::readValues_data() {
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QString>("field");
    QTest::addColumn<QVariant>("value");
    QTest::newRow("threads 0 clamps")
        << QByteArray("Scan Thread=0") << "ScanThreads" << QVariant(1);
    QTest::newRow("threads -5 clamps")
        << QByteArray("Scan Thread=-5") << "ScanThreads" << QVariant(1);
    QTest::newRow("threads 500 kept")
        << QByteArray("Scan Thread=500") << "ScanThreads" << QVariant(500);
    QTest::newRow("threads 65536 kept")
        << QByteArray("Scan Thread=65536") << "ScanThreads" << QVariant(65536);
    QTest::newRow("threads 70000 kept")
        << QByteArray("Scan Thread=70000") << "ScanThreads" << QVariant(70000);
    QTest::newRow("parallel absent: default")
        << QByteArray("AutoTime=1") << "ParallelProbes" << QVariant(64);
    QTest::newRow("parallel 0 clamps")
        << QByteArray("Parallel Probes=0") << "ParallelProbes" << QVariant(1);
    QTest::newRow("parallel -7 clamps")
        << QByteArray("Parallel Probes=-7") << "ParallelProbes" << QVariant(1);
    QTest::newRow("parallel 1") << QByteArray("Parallel Probes=1") << "ParallelProbes"
                                << QVariant(1);
    QTest::newRow("parallel 1024")
        << QByteArray("Parallel Probes=1024") << "ParallelProbes" << QVariant(1024);
    QTest::newRow("parallel 5000 clamps")
        << QByteArray("Parallel Probes=5000") << "ParallelProbes" << QVariant(1024);
    QTest::newRow("parallel junk: default")
        << QByteArray("Parallel Probes=lots") << "ParallelProbes" << QVariant(64);
    QTest::newRow("parallel empty: default")
        << QByteArray("Parallel Probes=") << "ParallelProbes" << QVariant(64);
    QTest::newRow("retention absent: 200")
        << QByteArray("AutoTime=1") << "HistoryRetention" << QVariant(200);
    QTest::newRow("retention 0 clamps")
        << QByteArray("History Retention=0") << "HistoryRetention" << QVariant(1);
    QTest::newRow("retention junk: default")
        << QByteArray("History Retention=all") << "HistoryRetention" << QVariant(200);
    QTest::newRow("database url trimmed")
        << QByteArray("History Database= postgresql://scan@db/korvane ") << "HistoryDatabase"
        << QVariant("postgresql://scan@db/korvane");
    QTest::newRow("notifications off")
        << QByteArray("Change Notifications=0") << "ChangeNotifications" << QVariant(false);
    QTest::newRow("threads text: default")
        << QByteArray("Scan Thread=many") << "ScanThreads" << QVariant(256);
    QTest::newRow("threads empty: default")
        << QByteArray("Scan Thread=") << "ScanThreads" << QVariant(256);
    QTest::newRow("dead host yes: default")
        << QByteArray("Show Dead Host=yes") << "ShowDeadHost" << QVariant(true);
    QTest::newRow("dead host 0") << QByteArray("Show Dead Host=0") << "ShowDeadHost"
                                 << QVariant(false);
    QTest::newRow("scan port 2 is true")
        << QByteArray("Scan Port=2") << "ScanPort" << QVariant(true);
    QTest::newRow("grid -1 is true")
        << QByteArray("ShowGridLines=-1") << "ShowGridLines" << QVariant(true);
    QTest::newRow("only ip true text: default")
        << QByteArray("Only Scan IP=true") << "OnlyScanIP" << QVariant(false);
    QTest::newRow("timeout blanks")
        << QByteArray("IP Timeout =  1500  ") << "IPTimeout" << QVariant(1500);
    QTest::newRow("timeout trailing text: default")
        << QByteArray("IP Timeout=1500ms") << "IPTimeout" << QVariant(2000);
    QTest::newRow("timeout at the bound")
        << QByteArray("IP Timeout=3600000") << "IPTimeout" << QVariant(3600000);
    QTest::newRow("timeout beyond the bound clamps")
        << QByteArray("IP Timeout=2147483647") << "IPTimeout" << QVariant(3600000);
    QTest::newRow("timeout negative is 1 ms")
        << QByteArray("IP Timeout=-5") << "IPTimeout" << QVariant(1);
    // An echo time-out below 1 ms would count every host dead.
    QTest::newRow("ip timeout 0 is 1 ms")
        << QByteArray("IP Timeout=0") << "IPTimeout" << QVariant(1);
    QTest::newRow("ip timeout 1 kept") << QByteArray("IP Timeout=1") << "IPTimeout" << QVariant(1);
    QTest::newRow("port timeout 0 kept")
        << QByteArray("Port Timeout=0") << "PortTimeout" << QVariant(0);
    QTest::newRow("timeout hex") << QByteArray("Port Timeout=0x20") << "PortTimeout"
                                 << QVariant(32);
    QTest::newRow("timeout out of range: default")
        << QByteArray("Port Timeout=99999999999") << "PortTimeout" << QVariant(100);
    QTest::newRow("auto time negative kept")
        << QByteArray("AutoTime=-3") << "AutoTime" << QVariant(-3);
    QTest::newRow("key case ignored")
        << QByteArray("autorefresh=1") << "AutoRefresh" << QVariant(true);
    QTest::newRow("first ip as written")
        << QByteArray("FirstIP=10.0.0.1") << "FirstIP" << QVariant("10.0.0.1");
    QTest::newRow("end ip not checked")
        << QByteArray("EndIP=nonsense") << "EndIP" << QVariant("nonsense");
    QTest::newRow("port list empty") << QByteArray("Port=") << "PortList" << QVariant("");
    QTest::newRow("port list UTF-8") << QByteArray("Port=21, 80 \xc2\xb7 ssh") << "PortList"
                                     << QVariant(QStringLiteral("21, 80 \u00b7 ssh"));
    QTest::newRow("arp discovery absent: on")
        << QByteArray("AutoTime=1") << "ArpDiscovery" << QVariant(true);
    QTest::newRow("arp discovery off")
        << QByteArray("ARP Discovery=0") << "ArpDiscovery" << QVariant(false);
    QTest::newRow("tcp ping absent: on") << QByteArray("AutoTime=1") << "TcpPing" << QVariant(true);
    QTest::newRow("tcp ping off") << QByteArray("tcp ping=0") << "TcpPing" << QVariant(false);
    QTest::newRow("tcp ping ports absent: default")
        << QByteArray("AutoTime=1") << "TcpPingPorts" << QVariant("22, 80, 443, 445");
    QTest::newRow("tcp ping ports as written") << QByteArray("TCP Ping Ports=3389,8000-8010")
                                               << "TcpPingPorts" << QVariant("3389,8000-8010");
    QTest::newRow("tcp ping ports empty")
        << QByteArray("TCP Ping Ports=") << "TcpPingPorts" << QVariant("");
    QTest::newRow("mdns names absent: on")
        << QByteArray("AutoTime=1") << "MdnsNames" << QVariant(true);
    QTest::newRow("mdns names off") << QByteArray("mDNS Names=0") << "MdnsNames" << QVariant(false);
    QTest::newRow("mdns names key case ignored")
        << QByteArray("MDNS NAMES=0") << "MdnsNames" << QVariant(false);
    QTest::newRow("mdns names not a number: on")
        << QByteArray("mDNS Names=maybe") << "MdnsNames" << QVariant(true);
    QTest::newRow("service discovery absent: on")
        << QByteArray("AutoTime=1") << "ServiceDiscovery" << QVariant(true);
    QTest::newRow("service discovery off")
        << QByteArray("Service Discovery=0") << "ServiceDiscovery" << QVariant(false);
    QTest::newRow("service discovery empty: on")
        << QByteArray("Service Discovery=") << "ServiceDiscovery" << QVariant(true);
    QTest::newRow("commented key: default")
        << QByteArray(";Scan Thread=7") << "ScanThreads" << QVariant(256);
}

void TestScanSettings::readValues() {
    QFETCH(QByteArray, line);
    QFETCH(QString, field);
    QFETCH(QVariant, value);
    writeAll(path(), "[Options]\n" + line + "\n");
    ScanSettings s;
    QVERIFY(loadOptions(path(), s, nullptr));
    QCOMPARE(fieldValue(s, field), value);
}

void TestScanSettings::longValueCut() {
    const QString ports = QStringLiteral("1, ").repeated(1000); // 3000 characters
    ScanSettings s;
    QVERIFY(loadOptions(path(), s, nullptr));
    s.portList = ports;
    QVERIFY(saveOptions(path(), s, nullptr));
    // Written in full, read back cut.
    QVERIFY(readAll(path()).contains("Port=" + ports.toUtf8() + "\r\n"));
    ScanSettings back;
    QVERIFY(loadOptions(path(), back, nullptr));
    QCOMPARE(back.portList.size(), 2047);
    QCOMPARE(back.portList, ports.left(2047));
}

void TestScanSettings::windowState_data() {
    QTest::addColumn<QByteArray>("state");
    QTest::addColumn<int>("windowState");
    QTest::addColumn<QStringList>("calls");
    const QStringList stored = {"Left=10", "Top=20", "Width=1000", "Height=700"};
    // Maximised: the stored (maximised) bounds are not read; designed size, centred.
    QTest::newRow("3 maximised") << QByteArray("State=3\r\n") << int(WindowShowState::Maximized)
                                 << QStringList({"Left=560", "Top=240"});
    QTest::newRow("2 minimised opens normal")
        << QByteArray("State=2\r\n") << int(WindowShowState::Normal) << stored;
    QTest::newRow("1 normal") << QByteArray("State=1\r\n") << int(WindowShowState::Normal)
                              << stored;
    QTest::newRow("missing") << QByteArray() << int(WindowShowState::Normal) << stored;
    QTest::newRow("not a number") << QByteArray("State=max\r\n") << int(WindowShowState::Normal)
                                  << stored;
}

void TestScanSettings::windowState() {
    QFETCH(QByteArray, state);
    QFETCH(int, windowState);
    QFETCH(QStringList, calls);
    // Bounds listed out of order in the file: they are still applied in order.
    writeAll(path(), "[Window]\r\nHeight=700\r\nWidth=1000\r\n" + state + "Top=20\r\nLeft=10\r\n");
    ScanSettings s;
    FakeWindow w;
    QVERIFY(loadOptions(path(), s, &w));
    QCOMPARE(int(s.windowState), windowState);
    QCOMPARE(w.calls, calls);
}

void TestScanSettings::saveNewFileBytes() {
    ScanSettings s;
    FakeWindow w;
    QVERIFY(loadOptions(path(), s, &w));
    QVERIFY(saveOptions(path(), s, &w));
    QCOMPARE(readAll(path()), kDefaultsFile);
}

void TestScanSettings::saveRoundTrip() {
    ScanSettings s;
    s.showGridLines = true;
    s.scanPorts = true;
    s.portList = QStringLiteral("22,80-90");
    s.showDeadHosts = false;
    s.pingOnly = true;
    s.autoRefresh = true;
    s.autoRefreshMinutes = 15;
    s.firstAddress = QStringLiteral("10.0.0.1");
    s.lastAddress = QStringLiteral("10.0.0.254");
    s.echoesInFlight = 100;
    s.echoTimeout = 500;
    s.portTimeout = 50;
    s.parallelProbes = 256;
    s.historyRetention = 50;
    s.historyDatabase = QStringLiteral("postgresql://scan@db/korvane");
    s.changeNotifications = false;
    s.arpDiscovery = false;
    s.tcpPing = false;
    s.tcpPingPorts = QStringLiteral("3389, 5900");
    s.mdnsNames = false;
    s.serviceDiscovery = false;
    // Only korvane-scan's options set these: never written.
    s.netbiosNames = false;
    s.dnsNames = false;
    s.echoPing = false;
    FakeWindow w;
    w.rect = QRect(-4, 7, 1200, 900);
    w.command = 3;
    QVERIFY(saveOptions(path(), s, &w));

    const QByteArray bytes = readAll(path());
    QVERIFY(bytes.contains("ShowGridLines=1\r\nScan Port=1\r\nPort=22,80-90\r\n"
                           "Show Dead Host=0\r\nOnly Scan IP=1\r\nScan Thread=100\r\n"
                           "IP Timeout=500\r\nPort Timeout=50\r\nFirstIP=10.0.0.1\r\n"
                           "EndIP=10.0.0.254\r\nAutoRefresh=1\r\nAutoTime=15\r\n"
                           "Parallel Probes=256\r\n"));
    QVERIFY(bytes.contains("Change Notifications=0\r\nARP Discovery=0\r\nTCP Ping=0\r\n"
                           "TCP Ping Ports=3389, 5900\r\nmDNS Names=0\r\n"
                           "Service Discovery=0\r\n[Window]\r\n"));
    QVERIFY(!bytes.contains("NetBIOS"));
    QVERIFY(!bytes.contains("\nDNS"));
    // Maximised bounds are written even though they are not read back.
    QVERIFY(bytes.endsWith("[Window]\r\nState=3\r\nLeft=-4\r\nTop=7\r\nWidth=1200\r\n"
                           "Height=900\r\n"));

    ScanSettings back;
    FakeWindow w2;
    QVERIFY(loadOptions(path(), back, &w2));
    for (const char* f :
         {"ShowGridLines",   "ScanPort",         "PortList",        "ShowDeadHost",
          "OnlyScanIP",      "AutoRefresh",      "AutoTime",        "FirstIP",
          "EndIP",           "ScanThreads",      "IPTimeout",       "PortTimeout",
          "ParallelProbes",  "HistoryRetention", "HistoryDatabase", "ChangeNotifications",
          "ArpDiscovery",    "TcpPing",          "TcpPingPorts",    "MdnsNames",
          "ServiceDiscovery"})
        QCOMPARE(fieldValue(back, f), fieldValue(s, f));
    QCOMPARE(back.netbiosNames, true);
    QCOMPARE(back.dnsNames, true);
    QCOMPARE(back.echoPing, true);
    QCOMPARE(back.windowState, WindowShowState::Maximized);
}

void TestScanSettings::olderFileGetsParallelProbesAppended() {
    // A file written before the key existed: every line stays where it is,
    // and the key is added at the end of its section.
    QByteArray older = kDefaultsFile;
    older.replace("Parallel Probes=64\r\nHistory Retention=200\r\nChange Notifications=1\r\n"
                  "ARP Discovery=1\r\nTCP Ping=1\r\nTCP Ping Ports=22, 80, 443, 445\r\n"
                  "mDNS Names=1\r\nService Discovery=1\r\n",
                  "");
    QVERIFY(older != kDefaultsFile);
    writeAll(path(), older);
    ScanSettings s;
    FakeWindow w;
    QVERIFY(loadOptions(path(), s, &w));
    QCOMPARE(s.parallelProbes, 64);
    QCOMPARE(readAll(path()), older); // reading changes nothing
    QVERIFY(saveOptions(path(), s, &w));
    QCOMPARE(readAll(path()), kDefaultsFile);
}

void TestScanSettings::saveKeepsForeignLines() {
    // Hand-edited: LF line ends, comments, unknown keys and sections, odd
    // values, "Window" before "Options", keys in mixed case and order.
    writeAll(path(), "; written by hand\n"
                     "[Window]\n"
                     "State=3\n"
                     "Colour=blue\n"
                     "\n"
                     "[Extra]\n"
                     "keep=me\n"
                     "\n"
                     "[options]\n"
                     "scan thread=abc\n"
                     "Theme=dark\n"
                     "Port=" +
                         QByteArray(2100, '9') +
                         "\n"
                         "\n");
    ScanSettings s;
    FakeWindow w;
    QVERIFY(loadOptions(path(), s, &w));
    QCOMPARE(s.echoesInFlight, 256);
    QCOMPARE(s.portList.size(), 2047);
    w.command = 1;
    w.rect = QRect(30, 40, 640, 480);
    QVERIFY(saveOptions(path(), s, &w));
    const QByteArray expected = "; written by hand\r\n"
                                "[Window]\r\n"
                                "State=1\r\n"
                                "Colour=blue\r\n"
                                "Left=30\r\n"
                                "Top=40\r\n"
                                "Width=640\r\n"
                                "Height=480\r\n"
                                "\r\n"
                                "[Extra]\r\n"
                                "keep=me\r\n"
                                "\r\n"
                                "[options]\r\n"
                                "scan thread=256\r\n"
                                "Theme=dark\r\n"
                                "Port=" +
                                QByteArray(2047, '9') +
                                "\r\n"
                                "ShowGridLines=0\r\n"
                                "Scan Port=0\r\n"
                                "Show Dead Host=1\r\n"
                                "Only Scan IP=0\r\n"
                                "IP Timeout=2000\r\n"
                                "Port Timeout=100\r\n"
                                "FirstIP=0.0.0.0\r\n"
                                "EndIP=0.0.0.0\r\n"
                                "AutoRefresh=0\r\n"
                                "AutoTime=1\r\n"
                                "Parallel Probes=64\r\n"
                                "History Retention=200\r\n"
                                "Change Notifications=1\r\n"
                                "ARP Discovery=1\r\n"
                                "TCP Ping=1\r\n"
                                "TCP Ping Ports=22, 80, 443, 445\r\n"
                                "mDNS Names=1\r\n"
                                "Service Discovery=1\r\n"
                                "\r\n";
    QCOMPARE(readAll(path()), expected);
}

void TestScanSettings::saveWithoutPlacementKeepsState() {
    writeAll(path(), kDefaultsFile);
    QByteArray withState = kDefaultsFile;
    withState.replace("State=1", "State=2");
    writeAll(path(), withState);
    ScanSettings s;
    FakeWindow w;
    QVERIFY(loadOptions(path(), s, &w));
    w.command.reset();
    w.rect = QRect(1, 2, 3, 4);
    QVERIFY(saveOptions(path(), s, &w));
    const QByteArray bytes = readAll(path());
    QVERIFY(bytes.contains("[Window]\r\nState=2\r\nLeft=1\r\nTop=2\r\nWidth=3\r\nHeight=4\r\n"));
}

void TestScanSettings::saveFails_data() {
    QTest::addColumn<QString>("relative");
    QTest::addColumn<bool>("targetIsDirectory");
    QTest::newRow("parent is a file") << "plainfile/options.ini" << false;
    QTest::newRow("target is a directory") << "options.ini" << true;
}

void TestScanSettings::saveFails() {
    QFETCH(QString, relative);
    QFETCH(bool, targetIsDirectory);
    writeAll(m_dir->filePath("plainfile"), "not a folder");
    const QString target = m_dir->filePath(relative);
    if (targetIsDirectory)
        QVERIFY(QDir(m_dir->path()).mkdir(relative));
    ScanSettings s;
    // A folder in the file's place is reported, and gives the defaults.
    if (targetIsDirectory)
        QVERIFY(!loadOptions(target, s, nullptr));
    else
        QVERIFY(loadOptions(target, s, nullptr));
    QCOMPARE(s.echoesInFlight, 256);
    const Result<void> saved = saveOptions(target, s, nullptr);
    QVERIFY2(!saved, "no error raised");
    QCOMPARE(saved.error().message, QStringLiteral("Unable to write to ") + target);
    QCOMPARE(QFileInfo(target).isDir(), targetIsDirectory);
    // No temporary file left behind.
    QCOMPARE(QDir(m_dir->path()).entryList(QDir::Files), QStringList({"plainfile"}));
}

void TestScanSettings::failedSaveLeavesFileWhole() {
    // Root may write anywhere, so force the failure through a file size limit
    // (as a full disk would): the new text does not fit, the old file stays.
    const QByteArray old = "[Options]\r\nScan Thread=7\r\n";
    writeAll(path(), old);
    ScanSettings s;
    QVERIFY(loadOptions(path(), s, nullptr));
    QCOMPARE(s.echoesInFlight, 7);
    s.portList = QString(4000, u'1');

    rlimit saved{};
    QVERIFY(getrlimit(RLIMIT_FSIZE, &saved) == 0);
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved;
    small.rlim_cur = 1024;
    QVERIFY(setrlimit(RLIMIT_FSIZE, &small) == 0);
    const Result<void> written = saveOptions(path(), s, nullptr);
    const QString message = written ? QString() : written.error().message;
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, oldHandler);

    QCOMPARE(message, QStringLiteral("Unable to write to ") + path());
    QCOMPARE(readAll(path()), old);
    QCOMPARE(QDir(m_dir->path()).entryList(QDir::Files), QStringList({"options.ini"}));
}

void TestScanSettings::recordAndPath() {
    // A record holds false, 0 and empty texts until loaded.
    ScanSettings s;
    QCOMPARE(bool(s.showDeadHosts), false);
    QCOMPARE(s.echoesInFlight, 0);
    QVERIFY(s.portList.isEmpty());
    QVERIFY(loadOptions(path(), s, nullptr));
    QCOMPARE(s.echoesInFlight, 256);
    QCOMPARE(bool(s.showDeadHosts), true);
    QCOMPARE(QFileInfo(optionsFilePath()).fileName(), QStringLiteral("options.ini"));
    QCOMPARE(QFileInfo(optionsFilePath()).absolutePath(), QCoreApplication::applicationDirPath());
}

void TestScanSettings::unusableFileGivesDefaults_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("message");
    const QByteArray options = "[Options]\r\nScan Thread=7\r\n";
    QTest::newRow("over 1 MB") << options + QByteArray((1 << 20) - options.size() + 1, '\n')
                               << "file"
                               << "The options file \"%1\" is larger than 1 MB.";
    QTest::newRow("UTF-16") << QByteArray("\xFF\xFE[\0O\0p\0t\0i\0o\0n\0s\0]\0", 20) << "file"
                            << "The options file \"%1\" is not a text file.";
    QTest::newRow("binary") << options + QByteArray("\0\x01\x02", 3) << "file"
                            << "The options file \"%1\" is not a text file.";
    QTest::newRow("FIFO") << QByteArray() << "fifo"
                          << "The options file \"%1\" is not a regular file.";
}

// A file that is there but cannot be used gives every default and says so,
// naming the file; a save never replaces it (its content would be lost).
void TestScanSettings::unusableFileGivesDefaults() {
    QFETCH(QByteArray, bytes);
    QFETCH(QString, kind);
    QFETCH(QString, message);
    if (kind == "fifo")
        QCOMPARE(::mkfifo(QFile::encodeName(path()).constData(), 0600), 0);
    else
        writeAll(path(), bytes);
    ScanSettings s;
    FakeWindow w;
    const Result<void> loaded = loadOptions(path(), s, &w);
    QVERIFY2(!loaded, "no message");
    QCOMPARE(loaded.error().message, message.arg(path()));
    QCOMPARE(s.echoesInFlight, 256);
    QCOMPARE(s.portList, DefaultPortList);
    QCOMPARE(w.calls, QStringList({"Left=560", "Top=240", "Width=800", "Height=600"}));
    const Result<void> saved = saveOptions(path(), s, &w);
    QVERIFY2(!saved, "saved over it");
    QCOMPARE(saved.error().message, QStringLiteral("Unable to write to ") + path());
    if (kind == "file")
        QCOMPARE(readAll(path()), bytes);
    QCOMPARE(QFileInfo(path()).isFile(), kind == "file");
}

// Both front ends find the file through the one function: beside the
// program while that folder can take it, else in the user's configuration.
void TestScanSettings::fileLocation() {
    QCOMPARE(optionsFilePath(m_dir->path()), m_dir->filePath("options.ini"));
    const QByteArray old = qgetenv("XDG_CONFIG_HOME");
    qputenv("XDG_CONFIG_HOME", m_dir->filePath("cfg").toLocal8Bit());
    const QString elsewhere = optionsFilePath("/nonexistent/korvane/bin");
    if (old.isNull())
        qunsetenv("XDG_CONFIG_HOME");
    else
        qputenv("XDG_CONFIG_HOME", old);
    QCOMPARE(elsewhere, m_dir->filePath("cfg/korvane/options.ini"));
    QCOMPARE(optionsFilePath(), optionsFilePath(QCoreApplication::applicationDirPath()));
}

void TestScanSettings::installedFolderUsesUserConfig_data() {
    QTest::addColumn<QString>("exeDir");
    // Writable for root, who runs the tests in CI: still never beside.
    QTest::newRow("/usr/bin") << QStringLiteral("/usr/bin");
    QTest::newRow("/usr/local/bin") << QStringLiteral("/usr/local/bin");
    QTest::newRow("/bin") << QStringLiteral("/bin");
    QTest::newRow("under /opt") << QStringLiteral("/opt/korvane/bin");
    QTest::newRow("the install folder") << QStringLiteral(KORVANE_INSTALL_BINDIR);
}

// An installed copy keeps one options file per user, whoever runs it.
void TestScanSettings::installedFolderUsesUserConfig() {
    QFETCH(QString, exeDir);
    if (QFileInfo::exists(QDir(exeDir).filePath("options.ini")))
        QSKIP("this machine has an options.ini in that folder");
    const QByteArray old = qgetenv("XDG_CONFIG_HOME");
    qputenv("XDG_CONFIG_HOME", m_dir->filePath("cfg").toLocal8Bit());
    const QString found = optionsFilePath(exeDir);
    if (old.isNull())
        qunsetenv("XDG_CONFIG_HOME");
    else
        qputenv("XDG_CONFIG_HOME", old);
    QCOMPARE(found, m_dir->filePath("cfg/korvane/options.ini"));
}

QTEST_GUILESS_MAIN(TestScanSettings)
#include "tst_scansettings.moc"
