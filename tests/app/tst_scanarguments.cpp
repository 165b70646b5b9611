// SPDX-License-Identifier: GPL-3.0-or-later
// korvane-scan's command line, read in-process: which settings an argument
// list gives, and which message refuses it.

#include "app/ScanArguments.h"
#include "model/ScanSettings.h"

#include <QtTest>

#include <cerrno>

namespace {

// What one argument list should give: the settings laid over Base, and the
// arguments that are not settings.
struct Expected {
    QStringList positional = {};
    int threads = 50;
    int parallel = 4;
    int ipTimeout = 1000;
    int portTimeout = 3000;
    QString portList = DefaultPortList;
    bool scanPort = false;
    bool onlyIp = false;
    bool showDead = true;
    QString listFile = {};
    QString optionsFile = {};
    QString outputFile = {};
    bool stats = false;
    bool help = false;
    bool version = false;
    // The targets as read, when the arguments are a target list.
    QStringList targets = {};
    ReportFormat format = ReportFormat::Text;
    QString historyDb = {};
    bool noHistory = false;
    bool listHistory = false;
    bool diff = false;
    bool echoPing = true;
    bool arpDiscovery = true;
    bool tcpPing = true;
    QString tcpPingPorts = DefaultTcpPingPorts;
    bool netbiosNames = true;
    bool mdnsNames = true;
    bool dnsNames = true;
    bool serviceDiscovery = true;
    // The families host names are looked up in.
    bool namesIpv4 = true;
    bool namesIpv6 = false;
};

// The settings as an options file left them, before the command line.
ScanSettings base() {
    ScanSettings s;
    s.echoesInFlight = 50;
    s.parallelProbes = 4;
    s.echoTimeout = 1000;
    s.portTimeout = 3000;
    s.portList = DefaultPortList;
    s.scanPorts = false;
    s.pingOnly = false;
    s.showDeadHosts = true;
    return s;
}

QStringList withProgram(const QStringList& args) {
    return QStringList{QStringLiteral("korvane-scan")} + args;
}

} // namespace

Q_DECLARE_METATYPE(Expected)

class TestScanArguments : public QObject {
    Q_OBJECT
private slots:
    void accepted_data();
    void accepted();
    void refused_data();
    void refused();
    void historyLocation_data();
    void historyLocation();
    void namesOverOptionsFile_data();
    void namesOverOptionsFile();
    void settingsText_data();
    void settingsText();
    void savedScanLines();
};

void TestScanArguments::accepted_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<Expected>("expected");
    const QStringList two{"127.0.0.1", "127.0.0.2"};
    QTest::newRow("range only") << two << Expected{.positional = two};
    QTest::newRow("swapped ends kept as typed")
        << QStringList{"127.0.0.12", "127.0.0.1"}
        << Expected{.positional = {"127.0.0.12", "127.0.0.1"}};
    QTest::newRow("exactly a /8") << QStringList{"10.0.0.0", "10.255.255.255"}
                                  << Expected{.positional = {"10.0.0.0", "10.255.255.255"}};
    QTest::newRow("threads and timeouts")
        << QStringList{"-t", "8", "--ip-timeout", "250", "--port-timeout=400"} + two
        << Expected{.positional = two, .threads = 8, .ipTimeout = 250, .portTimeout = 400};
    QTest::newRow("limits")
        << QStringList{"--threads=65536", "--ip-timeout=1", "--port-timeout", "3600000"} + two
        << Expected{.positional = two, .threads = 65536, .ipTimeout = 1, .portTimeout = 3600000};
    QTest::newRow("port timeout 0")
        << QStringList{"--port-timeout=0"} + two << Expected{.positional = two, .portTimeout = 0};
    QTest::newRow("threads past the old bound")
        << QStringList{"-t", "1025"} + two << Expected{.positional = two, .threads = 1025};
    QTest::newRow("parallel") << QStringList{"--parallel", "256"} + two
                              << Expected{.positional = two, .parallel = 256};
    QTest::newRow("parallel limits low")
        << QStringList{"--parallel=1"} + two << Expected{.positional = two, .parallel = 1};
    QTest::newRow("parallel limits high")
        << QStringList{"--parallel=1024"} + two << Expected{.positional = two, .parallel = 1024};
    QTest::newRow("lowest thread count")
        << QStringList{"--threads", "1"} + two << Expected{.positional = two, .threads = 1};
    QTest::newRow("number with blanks")
        << QStringList{"-t", " 7 "} + two << Expected{.positional = two, .threads = 7};
    QTest::newRow("ports turn port scanning on")
        << QStringList{"-p", "7, 70000"} + two
        << Expected{.positional = two, .portList = "7, 70000", .scanPort = true};
    QTest::newRow("ports inline") << QStringList{"--ports=80-82"} + two
                                  << Expected{
                                         .positional = two, .portList = "80-82", .scanPort = true};
    QTest::newRow("only ip") << QStringList{"--only-ip"} + two
                             << Expected{.positional = two, .onlyIp = true};
    QTest::newRow("hide dead") << QStringList{"--hide-dead"} + two
                               << Expected{.positional = two, .showDead = false};
    QTest::newRow("the last of show and hide counts")
        << QStringList{"--hide-dead", "--show-dead", "--hide-dead"} + two
        << Expected{.positional = two, .showDead = false};
    QTest::newRow("list without range")
        << QStringList{"--list", "hosts.lst"} << Expected{.listFile = "hosts.lst"};
    // A list scan never sweeps its range, so the range is not bounded.
    QTest::newRow("list with the whole address space")
        << QStringList{"--list=hosts.lst", "0.0.0.0", "255.255.255.255"}
        << Expected{.positional = {"0.0.0.0", "255.255.255.255"}, .listFile = "hosts.lst"};
    QTest::newRow("options and output")
        << QStringList{"--options", "my.ini", "-o", "-"} + two
        << Expected{.positional = two, .optionsFile = "my.ini", .outputFile = "-"};
    QTest::newRow("output inline") << QStringList{"--output=report.txt"} + two
                                   << Expected{.positional = two, .outputFile = "report.txt"};
    QTest::newRow("stats") << QStringList{"--stats"} + two
                           << Expected{.positional = two, .stats = true};
    QTest::newRow("help needs no range") << QStringList{"--help"} << Expected{.help = true};
    QTest::newRow("short help") << QStringList{"-h", "127.0.0.1"}
                                << Expected{.positional = {"127.0.0.1"}, .help = true};
    QTest::newRow("version needs no range")
        << QStringList{"--version"} << Expected{.version = true};
    QTest::newRow("after -- only addresses")
        << QStringList{"--", "127.0.0.1", "127.0.0.2"} << Expected{.positional = two};
    QTest::newRow("one address is a target")
        << QStringList{"127.0.0.1"}
        << Expected{.positional = {"127.0.0.1"}, .targets = {"127.0.0.1"}};
    QTest::newRow("three addresses are targets")
        << QStringList{"127.0.0.1", "127.0.0.2", "127.0.0.3"}
        << Expected{.positional = {"127.0.0.1", "127.0.0.2", "127.0.0.3"},
                    .targets = {"127.0.0.1", "127.0.0.2", "127.0.0.3"}};
    // Names are looked up when the scan runs, not here.
    QTest::newRow("two host names are targets")
        << QStringList{"localhost", "web.test"}
        << Expected{.positional = {"localhost", "web.test"}, .targets = {"localhost", "web.test"}};
    QTest::newRow("an address and a name are targets")
        << QStringList{"127.0.0.1", "localhost"}
        << Expected{.positional = {"127.0.0.1", "localhost"},
                    .targets = {"127.0.0.1", "localhost"}};
    QTest::newRow("a range and a block") << QStringList{"127.0.0.1-40", "127.0.1.0/24"}
                                         << Expected{.positional = {"127.0.0.1-40", "127.0.1.0/24"},
                                                     .targets = {"127.0.0.1-40", "127.0.1.0/24"}};
    QTest::newRow("exactly the bound")
        << QStringList{"10.0.0.0/8", "11.0.0.1", "11.0.0.2"}
        << Expected{.positional = {"10.0.0.0/8", "11.0.0.1", "11.0.0.2"},
                    .targets = {"10.0.0.0/8", "11.0.0.1", "11.0.0.2"}};
    QTest::newRow("csv") << QStringList{"--format", "csv"} + two
                         << Expected{.positional = two, .format = ReportFormat::Csv};
    QTest::newRow("json inline") << QStringList{"--format=JSON"} + two
                                 << Expected{.positional = two, .format = ReportFormat::Json};
    QTest::newRow("text") << QStringList{"--format", "text", "127.0.0.1"}
                          << Expected{.positional = {"127.0.0.1"}, .targets = {"127.0.0.1"}};
    QTest::newRow("history file") << QStringList{"--history-db", "/tmp/h.sqlite"} + two
                                  << Expected{.positional = two, .historyDb = "/tmp/h.sqlite"};
    QTest::newRow("history URL inline")
        << QStringList{"--history-db=postgresql://scan@db.example/korvane"} + two
        << Expected{.positional = two, .historyDb = "postgresql://scan@db.example/korvane"};
    QTest::newRow("no history") << QStringList{"--no-history"} + two
                                << Expected{.positional = two, .noHistory = true};
    QTest::newRow("diff") << QStringList{"--diff"} + two
                          << Expected{.positional = two, .diff = true};
    QTest::newRow("diff with the report in a file")
        << QStringList{"--diff", "-o", "r.json", "--format", "json"} + two
        << Expected{.positional = two,
                    .outputFile = "r.json",
                    .format = ReportFormat::Json,
                    .diff = true};
    // Compared with the history, saved nowhere.
    QTest::newRow("diff without saving")
        << QStringList{"--no-history", "--diff"} + two
        << Expected{.positional = two, .noHistory = true, .diff = true};
    QTest::newRow("history list needs no targets")
        << QStringList{"--history"} << Expected{.listHistory = true};
    QTest::newRow("history list of another store")
        << QStringList{"--history", "--history-db", "h.sqlite", "--options", "my.ini"}
        << Expected{.optionsFile = "my.ini", .historyDb = "h.sqlite", .listHistory = true};
    struct Discovery {
        const char* name;
        QStringList args;
        bool echo, arp, tcp;
    };
    for (const Discovery& d : {
             Discovery{"discovery echo only", {"--discovery", "echo"}, true, false, false},
             Discovery{"discovery arp only", {"--discovery=arp"}, false, true, false},
             Discovery{"discovery tcp and echo", {"--discovery", "tcp,echo"}, true, false, true},
             Discovery{
                 "discovery all, blanks", {"--discovery", " echo , arp,tcp "}, true, true, true},
             Discovery{"discovery a word twice", {"--discovery", "arp,arp"}, false, true, false},
             Discovery{"discovery any case", {"--discovery", "ARP,Tcp"}, false, true, true},
             Discovery{
                 "discovery empty entries skipped", {"--discovery", "echo,,"}, true, false, false},
             Discovery{"the last discovery counts",
                       {"--discovery", "echo", "--discovery", "tcp"},
                       false,
                       false,
                       true},
         })
        QTest::newRow(d.name) << d.args + two
                              << Expected{.positional = two,
                                          .echoPing = d.echo,
                                          .arpDiscovery = d.arp,
                                          .tcpPing = d.tcp};
    struct Names {
        const char* name;
        QStringList args;
        bool netbios, mdns, dns;
    };
    for (const Names& n : {
             Names{"names netbios only", {"--names", "netbios"}, true, false, false},
             Names{"names mdns only", {"--names=mdns"}, false, true, false},
             Names{"names dns and netbios", {"--names", "dns,netbios"}, true, false, true},
             Names{"names all, blanks", {"--names", " netbios , mdns,dns "}, true, true, true},
             Names{"names a word twice", {"--names", "dns,dns"}, false, false, true},
             Names{"names any case", {"--names", "NetBIOS,mDNS"}, true, true, false},
             Names{"names empty entries skipped", {"--names", "mdns,,"}, false, true, false},
             Names{"the last names counts",
                   {"--names", "mdns", "--names", "dns"},
                   false,
                   false,
                   true},
         })
        QTest::newRow(n.name) << n.args + two
                              << Expected{.positional = two,
                                          .netbiosNames = n.netbios,
                                          .mdnsNames = n.mdns,
                                          .dnsNames = n.dns};
    QTest::newRow("no services") << QStringList{"--no-services"} + two
                                 << Expected{.positional = two, .serviceDiscovery = false};
    QTest::newRow("no services, names and discovery apart")
        << QStringList{"--names", "dns", "--no-services", "--discovery", "arp"} + two
        << Expected{.positional = two,
                    .echoPing = false,
                    .tcpPing = false,
                    .netbiosNames = false,
                    .mdnsNames = false,
                    .serviceDiscovery = false};
    // The last of -4, -6 and -46 holds.
    QTest::newRow("names as IPv6")
        << QStringList{"-6"} + two
        << Expected{.positional = two, .namesIpv4 = false, .namesIpv6 = true};
    QTest::newRow("names in both families")
        << QStringList{"-6", "-46"} + two << Expected{.positional = two, .namesIpv6 = true};
    QTest::newRow("names back to IPv4")
        << QStringList{"-46", "-4"} + two << Expected{.positional = two};
    QTest::newRow("tcp ping ports")
        << QStringList{"--tcp-ping-ports", "3389, 8000-8002"} + two
        << Expected{.positional = two, .tcpPingPorts = "3389, 8000-8002"};
    // The TCP ping's ports leave the port sweep as it was.
    QTest::newRow("tcp ping ports inline, with ports")
        << QStringList{"--tcp-ping-ports=22", "-p", "80"} + two
        << Expected{.positional = two, .portList = "80", .scanPort = true, .tcpPingPorts = "22"};
}

void TestScanArguments::accepted() {
    QFETCH(QStringList, args);
    QFETCH(Expected, expected);
    const Result<ScanArguments> parsed = parseScanArguments(withProgram(args));
    QVERIFY2(parsed, parsed ? "" : qPrintable(parsed.error().message));
    const ScanArguments& a = *parsed;
    QCOMPARE(a.positional, expected.positional);
    QCOMPARE(a.listFile.value_or(QString()), expected.listFile);
    QCOMPARE(a.optionsFile.value_or(QString()), expected.optionsFile);
    QCOMPARE(a.outputFile.value_or(QString()), expected.outputFile);
    QCOMPARE(a.stats, expected.stats);
    QCOMPARE(a.help, expected.help);
    QCOMPARE(a.version, expected.version);
    QStringList targets;
    for (const Target& t : a.targets)
        targets << t.text;
    QCOMPARE(targets, expected.targets);
    QCOMPARE(a.targetList, !expected.targets.isEmpty());
    QCOMPARE(int(a.format), int(expected.format));
    QCOMPARE(a.historyDb.value_or(QString()), expected.historyDb);
    QCOMPARE(a.noHistory, expected.noHistory);
    QCOMPARE(a.listHistory, expected.listHistory);
    QCOMPARE(a.diff, expected.diff);
    QCOMPARE(a.nameFamilies.ipv4, expected.namesIpv4);
    QCOMPARE(a.nameFamilies.ipv6, expected.namesIpv6);

    ScanSettings s = base();
    applyScanArguments(a, s);
    QCOMPARE(s.echoesInFlight, expected.threads);
    QCOMPARE(s.parallelProbes, expected.parallel);
    QCOMPARE(s.echoTimeout, expected.ipTimeout);
    QCOMPARE(s.portTimeout, expected.portTimeout);
    QCOMPARE(s.portList, expected.portList);
    QCOMPARE(s.scanPorts, expected.scanPort);
    QCOMPARE(s.pingOnly, expected.onlyIp);
    QCOMPARE(bool(s.showDeadHosts), expected.showDead);
    QCOMPARE(s.echoPing, expected.echoPing);
    QCOMPARE(s.arpDiscovery, expected.arpDiscovery);
    QCOMPARE(s.tcpPing, expected.tcpPing);
    QCOMPARE(s.tcpPingPorts, expected.tcpPingPorts);
    QCOMPARE(s.netbiosNames, expected.netbiosNames);
    QCOMPARE(s.mdnsNames, expected.mdnsNames);
    QCOMPARE(s.dnsNames, expected.dnsNames);
    QCOMPARE(s.serviceDiscovery, expected.serviceDiscovery);
}

void TestScanArguments::namesOverOptionsFile_data() {
    QTest::addColumn<QStringList>("args");
    // The options file's mDNS Names and Service Discovery.
    QTest::addColumn<bool>("fileMdns");
    QTest::addColumn<bool>("fileServices");
    QTest::addColumn<bool>("mdns");
    QTest::addColumn<bool>("services");
    QTest::addColumn<bool>("netbios");
    QTest::newRow("file off, nothing given")
        << QStringList{} << false << false << false << false << true;
    QTest::newRow("file on, nothing given")
        << QStringList{} << true << true << true << true << true;
    QTest::newRow("names bring mdns back")
        << QStringList{"--names", "mdns"} << false << false << true << false << false;
    QTest::newRow("names leave mdns out")
        << QStringList{"--names", "netbios,dns"} << true << true << false << true << true;
    QTest::newRow("no services over a file that asks")
        << QStringList{"--no-services"} << true << true << true << false << true;
}

// Without --names and --no-services the options file decides what is
// asked for; given, they decide.
void TestScanArguments::namesOverOptionsFile() {
    QFETCH(QStringList, args);
    QFETCH(bool, fileMdns);
    QFETCH(bool, fileServices);
    QFETCH(bool, mdns);
    QFETCH(bool, services);
    QFETCH(bool, netbios);
    const Result<ScanArguments> parsed =
        parseScanArguments(withProgram(args + QStringList{"127.0.0.1"}));
    QVERIFY(parsed);
    ScanSettings s = base();
    s.mdnsNames = fileMdns;
    s.serviceDiscovery = fileServices;
    applyScanArguments(*parsed, s);
    QCOMPARE(s.mdnsNames, mdns);
    QCOMPARE(s.serviceDiscovery, services);
    QCOMPARE(s.netbiosNames, netbios);
}

void TestScanArguments::refused_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("message");
    const QStringList two{"127.0.0.1", "127.0.0.2"};
    const QString range = QStringLiteral(
        "give the targets to scan, the range as FIRST LAST, or --list FILE (see korvane-scan "
        "--help)");
    const QString threads = QStringLiteral("takes a whole number from 1 to 65536, not ");
    const QString parallel = QStringLiteral("takes a whole number from 1 to 1024, not ");
    const QString timeout = QStringLiteral("takes a whole number from 0 to 3600000, not ");
    // An echo time-out of 0 would count every host dead.
    const QString ipTimeout = QStringLiteral("takes a whole number from 1 to 3600000, not ");
    const QString notAddress =
        QStringLiteral(" is not an IPv4 address (four fields of 0-255 joined by dots, such as "
                       "192.168.1.1)");
    QTest::newRow("no range") << QStringList{} << range;
    QTest::newRow("unknown option")
        << QStringList{"--fast"} + two << "unknown option --fast (see korvane-scan --help)";
    QTest::newRow("unknown option before help")
        << QStringList{"--fast", "--help"} << "unknown option --fast (see korvane-scan --help)";
    QTest::newRow("unknown inline option")
        << QStringList{"--fast=1"} + two << "unknown option --fast (see korvane-scan --help)";
    QTest::newRow("version with a value")
        << QStringList{"--version=1"} << "option --version takes no value";
    QTest::newRow("missing value") << two + QStringList{"-t"} << "option -t needs a value";
    QTest::newRow("missing list value") << QStringList{"--list"} << "option --list needs a value";
    QTest::newRow("threads not a number")
        << QStringList{"-t", "abc"} + two << "option -t " + threads + "'abc'";
    QTest::newRow("threads 0") << QStringList{"-t", "0"} + two << "option -t " + threads + "'0'";
    QTest::newRow("threads -1") << QStringList{"-t", "-1"} + two << "option -t " + threads + "'-1'";
    QTest::newRow("threads 65537")
        << QStringList{"--threads=65537"} + two << "option --threads " + threads + "'65537'";
    QTest::newRow("parallel 0") << QStringList{"--parallel", "0"} + two
                                << "option --parallel " + parallel + "'0'";
    QTest::newRow("parallel 1025")
        << QStringList{"--parallel=1025"} + two << "option --parallel " + parallel + "'1025'";
    QTest::newRow("parallel not a number")
        << QStringList{"--parallel", "many"} + two << "option --parallel " + parallel + "'many'";
    QTest::newRow("parallel missing value")
        << two + QStringList{"--parallel"} << "option --parallel needs a value";
    QTest::newRow("timeout not a number")
        << QStringList{"--ip-timeout=12x"} + two << "option --ip-timeout " + ipTimeout + "'12x'";
    QTest::newRow("timeout -1") << QStringList{"--ip-timeout", "-1"} + two
                                << "option --ip-timeout " + ipTimeout + "'-1'";
    QTest::newRow("ip timeout 0") << QStringList{"--ip-timeout", "0"} + two
                                  << "option --ip-timeout " + ipTimeout + "'0'";
    QTest::newRow("timeout one above") << QStringList{"--ip-timeout", "3600001"} + two
                                       << "option --ip-timeout " + ipTimeout + "'3600001'";
    QTest::newRow("port timeout -1")
        << QStringList{"--port-timeout", "-1"} + two << "option --port-timeout " + timeout + "'-1'";
    QTest::newRow("timeout past any integer")
        << QStringList{"--port-timeout", "99999999999"} + two
        << "option --port-timeout " + timeout + "'99999999999'";
    QTest::newRow("flag with a value")
        << QStringList{"--only-ip=1"} + two << "option --only-ip takes no value";
    QTest::newRow("help with a value")
        << QStringList{"--help=yes"} << "option --help takes no value";
    QTest::newRow("empty port list")
        << QStringList{"-p", ""} + two << "option -p: the port list '' holds no port";
    QTest::newRow("port list of commas")
        << QStringList{"-p", ",,,"} + two << "option -p: the port list ',,,' holds no port";
    QTest::newRow("port list of a dash")
        << QStringList{"--ports=-"} + two << "option --ports: the port list '-' holds no port";
    QTest::newRow("port list past the port space")
        << QStringList{"-p", "70000"} + two
        << "option -p: the port list '70000' holds no port from 0 to 65535 (left out: 70000)";
    QTest::newRow("port list of words")
        << QStringList{"-p", "ssh, http"} + two
        << "option -p: the port list 'ssh, http' holds no port (left out: ssh, http)";
    QTest::newRow("range field not a number")
        << QStringList{"127.0.0.x", "127.0.0.2"} << "FIRST '127.0.0.x'" + notAddress;
    QTest::newRow("field above 255")
        << QStringList{"383.0.0.1", "127.0.0.5"} << "FIRST '383.0.0.1'" + notAddress;
    QTest::newRow("last field above 255")
        << QStringList{"127.0.0.1", "127.0.0.256"} << "LAST '127.0.0.256'" + notAddress;
    QTest::newRow("three fields") << QStringList{"127.0.0.1", "127.0.1"}
                                  << "LAST '127.0.1'" + notAddress;
    QTest::newRow("negative number") << QStringList{"-1", "127.0.0.1"} << "FIRST '-1'" + notAddress;
    QTest::newRow("a dash after --")
        << QStringList{"--", "-x", "127.0.0.1"} << "FIRST '-x'" + notAddress;
    QTest::newRow("whole address space")
        << QStringList{"0.0.0.0", "255.255.255.255"}
        << "The range 0.0.0.0 - 255.255.255.255 holds 4294967296 addresses; a scan takes at most "
           "16777216 (a /8)";
    QTest::newRow("one above a /8")
        << QStringList{"128.0.0.0", "127.0.0.0"}
        << "The range 127.0.0.0 - 128.0.0.0 holds 16777217 addresses; a scan takes at most "
           "16777216 (a /8)";
    QTest::newRow("list with a bad range field")
        << QStringList{"--list", "hosts.lst", "127.0.0.x", "127.0.0.1"}
        << "FIRST '127.0.0.x'" + notAddress;
    QTest::newRow("list with one address") << QStringList{"--list", "hosts.lst", "127.0.0.1"}
                                           << "with --list, give both FIRST and LAST or neither";
    QTest::newRow("a target that is no address")
        << QStringList{"127.0.0.1", "127.0.0.1-"}
        << "'127.0.0.1-' is not an IPv4 address, a range (such as 10.0.0.1-40), a block (such as "
           "10.0.0.0/24) or a host name";
    QTest::newRow("a slip in an address is no host name")
        << QStringList{"127.0.0.1", "127.0.0.2", "127.0.0.x"}
        << "'127.0.0.x' is not an IPv4 address, a range (such as 10.0.0.1-40), a block (such as "
           "10.0.0.0/24) or a host name";
    QTest::newRow("a reversed range")
        << QStringList{"127.0.0.40-127.0.0.1"}
        << "the range '127.0.0.40-127.0.0.1' runs backwards: its last address is below its first";
    QTest::newRow("one past the bound")
        << QStringList{"10.0.0.0/8", "11.0.0.1", "11.0.0.2", "11.0.0.3"}
        << "With the target '11.0.0.3' the targets come to 16777217 addresses; a scan takes at "
           "most 16777216 (a /8)";
    QTest::newRow("unknown format") << QStringList{"--format", "xml"} + two
                                    << "option --format takes text, csv or json, not 'xml'";
    const QString listOnly =
        QStringLiteral("option --history lists the saved scans and takes no targets nor --list");
    QTest::newRow("history list with targets") << QStringList{"--history"} + two << listOnly;
    QTest::newRow("history list with one target")
        << QStringList{"127.0.0.1", "--history"} << listOnly;
    QTest::newRow("history list with a list file")
        << QStringList{"--history", "--list", "hosts.lst"} << listOnly;
    QTest::newRow("history list and diff")
        << QStringList{"--history", "--diff"}
        << "option --history lists the saved scans and scans nothing: it takes neither --diff";
    QTest::newRow("history list without history")
        << QStringList{"--no-history", "--history"}
        << "option --history lists the saved scans and scans nothing: it takes neither "
           "--no-history";
    QTest::newRow("history list to a file")
        << QStringList{"--history", "-o", "scans.txt"}
        << "option --history writes to standard output: it takes no -o";
    QTest::newRow("diff and the report on standard output")
        << QStringList{"--diff", "-o", "-"} + two
        << "with --diff the changes take standard output: give -o FILE for the report, or leave "
           "-o out";
    QTest::newRow("diff and a json report on standard output")
        << QStringList{"--format=json", "--diff"} + two
        << "with --diff the changes take standard output: give -o FILE for the json report";
    QTest::newRow("diff and a csv report on standard output")
        << QStringList{"--diff", "--format", "csv"} + two
        << "with --diff the changes take standard output: give -o FILE for the csv report";
    QTest::newRow("diff with a value")
        << QStringList{"--diff=yes"} + two << "option --diff takes no value";
    QTest::newRow("empty history location")
        << QStringList{"--history-db", " "} + two
        << "option --history-db needs a file or a postgresql:// URL";
    QTest::newRow("history location missing")
        << two + QStringList{"--history-db"} << "option --history-db needs a value";
    // A scan still needs its targets.
    QTest::newRow("diff without targets") << QStringList{"--diff"} << range;
    const QString methods = QStringLiteral("option --discovery takes echo, arp or tcp, not ");
    const QString noMethod =
        QStringLiteral("option --discovery needs at least one of echo, arp and tcp");
    QTest::newRow("discovery unknown word")
        << QStringList{"--discovery", "echo,icmp"} + two << methods + "'icmp'";
    QTest::newRow("discovery names a port")
        << QStringList{"--discovery=tcp:443"} + two << methods + "'tcp:443'";
    QTest::newRow("discovery blanks between words")
        << QStringList{"--discovery", "echo arp"} + two << methods + "'echo arp'";
    QTest::newRow("discovery empty") << QStringList{"--discovery", ""} + two << noMethod;
    QTest::newRow("discovery only commas") << QStringList{"--discovery=, ,"} + two << noMethod;
    const QString sources = QStringLiteral("option --names takes netbios, mdns or dns, not ");
    const QString noSource =
        QStringLiteral("option --names needs at least one of netbios, mdns and dns");
    QTest::newRow("names unknown word")
        << QStringList{"--names", "netbios,llmnr"} + two << sources + "'llmnr'";
    QTest::newRow("names blanks between words")
        << QStringList{"--names=mdns dns"} + two << sources + "'mdns dns'";
    QTest::newRow("names empty") << QStringList{"--names", ""} + two << noSource;
    QTest::newRow("names only commas") << QStringList{"--names=,,"} + two << noSource;
    QTest::newRow("names missing value")
        << two + QStringList{"--names"} << "option --names needs a value";
    QTest::newRow("no services takes no value")
        << QStringList{"--no-services=1"} + two << "option --no-services takes no value";
    QTest::newRow("discovery missing value")
        << two + QStringList{"--discovery"} << "option --discovery needs a value";
    QTest::newRow("tcp ping ports without a port")
        << QStringList{"--tcp-ping-ports", "ssh"} + two
        << "option --tcp-ping-ports: the port list 'ssh' holds no port (left out: ssh)";
    QTest::newRow("tcp ping ports out of range")
        << QStringList{"--tcp-ping-ports=70000"} + two
        << "option --tcp-ping-ports: the port list '70000' holds no port from 0 to 65535 (left "
           "out: 70000)";
    QTest::newRow("tcp ping ports empty")
        << QStringList{"--tcp-ping-ports="} + two
        << "option --tcp-ping-ports: the port list '' holds no port";
    QTest::newRow("tcp ping ports missing value")
        << two + QStringList{"--tcp-ping-ports"} << "option --tcp-ping-ports needs a value";
}

// Refused before anything is read: the message names the argument.
void TestScanArguments::refused() {
    QFETCH(QStringList, args);
    QFETCH(QString, message);
    const Result<ScanArguments> parsed = parseScanArguments(withProgram(args));
    QVERIFY2(!parsed, "accepted");
    QCOMPARE(parsed.error().message, message);
    QCOMPARE(parsed.error().code, EINVAL);
}

void TestScanArguments::historyLocation_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("fromFile");
    QTest::addColumn<QString>("location");
    const QStringList two{"127.0.0.1", "127.0.0.2"};
    QTest::newRow("the default") << two << ""
                                 << "";
    QTest::newRow("the options file's") << two << "postgresql://scan@db/korvane"
                                        << "postgresql://scan@db/korvane";
    QTest::newRow("the command line over the options file")
        << QStringList{"--history-db", "mine.sqlite"} + two << "postgresql://scan@db/korvane"
        << "mine.sqlite";
}

void TestScanArguments::historyLocation() {
    QFETCH(QStringList, args);
    QFETCH(QString, fromFile);
    QFETCH(QString, location);
    const Result<ScanArguments> parsed = parseScanArguments(withProgram(args));
    QVERIFY(parsed);
    ScanSettings s = base();
    s.historyDatabase = fromFile;
    QCOMPARE(::historyLocation(*parsed, s), location);
}

void TestScanArguments::settingsText_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("text");
    const QStringList two{"127.0.0.1", "127.0.0.2"};
    QTest::newRow("ping and names")
        << QStringList{"--ip-timeout", "300", "--port-timeout", "50"} + two
        << "IP Timeout=300\nOnly Scan IP=0\nShow Dead Host=1\nParallel Probes=4\nScan Port=0";
    QTest::newRow("ports") << QStringList{"-p", "22,80", "--parallel", "9", "--hide-dead"} + two
                           << "IP Timeout=1000\nOnly Scan IP=0\nShow Dead Host=0\nParallel "
                              "Probes=9\nScan Port=1\nPort=22,80\nPort Timeout=3000";
    // How many echoes are in flight changes how fast, not what is found.
    QTest::newRow("threads leave no trace")
        << QStringList{"-t", "7", "--only-ip"} + two
        << "IP Timeout=1000\nOnly Scan IP=1\nShow Dead Host=1\nParallel Probes=4\nScan Port=0";
    // Only-IP pings only: the history does not record ports as scanned.
    QTest::newRow("only ip rules out ports")
        << QStringList{"--only-ip", "-p", "22"} + two
        << "IP Timeout=1000\nOnly Scan IP=1\nShow Dead Host=1\nParallel Probes=4\nScan Port=0";
}

void TestScanArguments::settingsText() {
    QFETCH(QStringList, args);
    QFETCH(QString, text);
    const Result<ScanArguments> parsed = parseScanArguments(withProgram(args));
    QVERIFY(parsed);
    ScanSettings s = base();
    applyScanArguments(*parsed, s);
    QCOMPARE(historySettingsText(s), text);
}

void TestScanArguments::savedScanLines() {
    const QDateTime t(QDate(2026, 12, 15), QTime(22, 10, 5), Qt::UTC);
    std::vector<HistoryStore::SavedScan> scans;
    scans.push_back({.id = 3,
                     .started = t.addSecs(3600).toOffsetFromUtc(3600),
                     .finished = t.addSecs(3700),
                     .stopped = true,
                     .targets = {"10.0.0.1-10.0.0.254"},
                     .aliveCount = 0});
    scans.push_back({.id = 2,
                     .started = t,
                     .finished = t.addSecs(20),
                     .stopped = false,
                     .targets = {"10.0.0.0/29", "nas.example", "10.0.1.7"},
                     .aliveCount = 12});
    QCOMPARE(::savedScanLines(scans),
             QByteArray("2026-12-15T23:10:05Z 10.0.0.1-10.0.0.254 0 stopped\n"
                        "2026-12-15T22:10:05Z 10.0.0.0/29,nas.example,10.0.1.7 12\n"));
    QCOMPARE(::savedScanLines({}), QByteArray());
}

QTEST_GUILESS_MAIN(TestScanArguments)
#include "tst_scanarguments.moc"
