// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/ScanArguments.h"

#include "model/IpAddress.h"
#include "model/PortList.h"
#include "model/ScanSettings.h"

#include <cerrno>
#include <utility>

const char* const ScanUsageText =
    "Usage: korvane-scan [options] TARGET...\n"
    "       korvane-scan [options] FIRST LAST\n"
    "       korvane-scan [options] --list FILE [FIRST LAST]\n"
    "Scans the targets as one list, in the order given and every address once,\n"
    "the IPv4 range FIRST..LAST (two plain addresses) or the addresses of a list\n"
    "file, and writes the report. A target is an address (10.0.0.1), a range\n"
    "(10.0.0.1-10.0.0.40 or 10.0.0.1-40; addresses ending in .0 or .255 are left\n"
    "out), a block (10.0.0.0/24; only its network and broadcast addresses are\n"
    "left out) or a host name (its first IPv4 address). IPv6 targets are an\n"
    "address (2001:db8::1, fe80::1%eth0), a range (2001:db8::10-2001:db8::40 or\n"
    "2001:db8::10-40), a block (2001:db8::/120, every address of it) and\n"
    "ff02::1%eth0: every host of that link that answers. One call scans at most\n"
    "16777216 addresses.\n"
    "\n"
    "  --list FILE          scan the addresses of an IP list file\n"
    "  --options FILE       read the settings from FILE instead of options.ini\n"
    "                       beside the program (it is never written)\n"
    "  -t, --threads N      echo requests in flight at once (1-65536)\n"
    "      --ip-timeout MS  echo reply timeout in milliseconds (1 or more)\n"
    "      --port-timeout MS TCP connect timeout in milliseconds\n"
    "      --parallel N     port connection attempts and NetBIOS requests in\n"
    "                       flight at once (1-1024)\n"
    "  -p, --ports LIST     ports to try; turns port scanning on\n"
    "      --only-ip        ping only (no host information, no ports)\n"
    "      --discovery LIST how the ping sweep finds live hosts, comma-separated:\n"
    "                       echo (ICMP echo), arp (ARP on the local subnets) and\n"
    "                       tcp (TCP connects to the TCP ping ports off them);\n"
    "                       the default is all three, or what the options file\n"
    "                       turns on\n"
    "      --names LIST     where host names come from, comma-separated: netbios\n"
    "                       (NetBIOS node status), mdns (multicast DNS) and dns\n"
    "                       (reverse lookup); the default is all three, mdns\n"
    "                       only when the options file's mDNS Names is on\n"
    "  -4, -6, -46          look a host name given as a target up as IPv4 (the\n"
    "                       default), IPv6 or both: its first address of each\n"
    "      --no-services    do not ask the hosts for the DNS-SD services they\n"
    "                       announce (the default follows the options file's\n"
    "                       Service Discovery, else asks)\n"
    "      --tcp-ping-ports LIST\n"
    "                       ports a TCP ping tries (as for --ports; the default\n"
    "                       is the options file's TCP Ping Ports, else\n"
    "                       22, 80, 443, 445)\n"
    "      --show-dead      list hosts that do not answer\n"
    "      --hide-dead      list only hosts that answer\n"
    "  -o, --output FILE    write the report to FILE instead of standard output\n"
    "                       (\"-\" is standard output)\n"
    "      --format FORMAT  the report as text (the default: fixed-width columns),\n"
    "                       csv (RFC 4180) or json\n"
    "      --stats          print measurements to standard error at the end\n"
    "      --history-db LOCATION\n"
    "                       the scan history: a file, or a postgresql://USER@HOST/DB\n"
    "                       URL (its password from ~/.pgpass); the default is the\n"
    "                       options file's History Database, else\n"
    "                       $XDG_DATA_HOME/korvane/history.sqlite\n"
    "      --no-history     save nothing in the scan history\n"
    "      --diff           print on standard output, instead of the report, the\n"
    "                       hosts that changed since the last scan of the same\n"
    "                       targets, one a line: \"+ ADDRESS NAME\" (new),\n"
    "                       \"- ADDRESS NAME\" (gone), \"~ ADDRESS NAME OLD-MAC NEW-MAC\"\n"
    "                       (another MAC); \"-\" for a missing name; nothing when\n"
    "                       nothing changed. The report goes to -o FILE if given.\n"
    "                       With --no-history it compares without saving\n"
    "      --history        list the saved scans, newest first, and exit: one a\n"
    "                       line, START TARGETS ALIVE-COUNT, and \"stopped\" after a\n"
    "                       scan that was stopped\n"
    "  -h, --help           show this text\n"
    "      --version        print the program's version\n"
    "\n"
    "Every scan (a stopped one too) is saved in the scan history unless\n"
    "--no-history is given; a history that cannot be used is reported on\n"
    "standard error and changes neither the report nor the exit status.\n"
    "\n"
    "ARP discovery sends ARP requests itself only with CAP_NET_RAW (the package\n"
    "grants it); without it the kernel's neighbour table is read instead.\n";

namespace {

// A command line that cannot be run as given.
Unexpected usageError(QString message) {
    return failure(std::move(message), EINVAL);
}

constexpr int MaxThreads = 65536;
constexpr int MaxTimeoutMs = 3600000;

// The value of a numeric option; any failure names the option as typed and
// the numbers it takes.
Result<int> parseNumber(const QString& text, int low, int high, const QString& option) {
    bool ok = false;
    const int value = text.trimmed().toInt(&ok, 10);
    if (!ok || value < low || value > high)
        return usageError(QStringLiteral("option %1 takes a whole number from %2 to %3, not '%4'")
                              .arg(option)
                              .arg(low)
                              .arg(high)
                              .arg(text));
    return value;
}

// An address argument must be a plain dotted address: the conversion the
// window and list files use lets fields above 255 carry into the next field,
// which on a command line only hides a typing slip.
Result<void> checkAddressArgument(const QString& text, const char* which) {
    if (!Ipv4Address::fromDottedQuad(text))
        return usageError(QStringLiteral("%1 '%2' is not an IPv4 address (four fields of 0-255 "
                                         "joined by dots, such as 192.168.1.1)")
                              .arg(QLatin1String(which), text));
    return {};
}

// Options that are given alone, never with a value.
const QStringList FlagOptions{
    QStringLiteral("--only-ip"), QStringLiteral("--show-dead"), QStringLiteral("--hide-dead"),
    QStringLiteral("--stats"),   QStringLiteral("--help"),      QStringLiteral("--no-history"),
    QStringLiteral("--diff"),    QStringLiteral("--history"),   QStringLiteral("--no-services")};

// A port list given on the command line turns port scanning on (or names
// the TCP ping's ports), so one that names no port at all is a mistake, not
// a request to scan nothing.
Result<QString> checkedPortList(const QString& text, const QString& option) {
    QStringList dropped;
    if (!parsePortList(text, &dropped).isEmpty())
        return text;
    QStringList leftOut = portListLeftOut(text);
    leftOut.removeDuplicates();
    QString message =
        QStringLiteral("option %1: the port list '%2' holds no port").arg(option, text);
    if (!dropped.isEmpty())
        message += QStringLiteral(" from 0 to 65535");
    if (!leftOut.isEmpty())
        message += QStringLiteral(" (left out: %1)").arg(leftOut.join(QStringLiteral(", ")));
    return usageError(message);
}

// The ways a ping sweep finds hosts, as --discovery names them.
Result<ScanArguments::Discovery> discoveryMethods(const QString& text, const QString& option) {
    ScanArguments::Discovery d;
    const QStringList words = text.split(u',');
    bool any = false;
    for (const QString& raw : words) {
        const QString word = raw.trimmed().toLower();
        if (word.isEmpty())
            continue;
        any = true;
        if (word == QLatin1String("echo"))
            d.echo = true;
        else if (word == QLatin1String("arp"))
            d.arp = true;
        else if (word == QLatin1String("tcp"))
            d.tcp = true;
        else
            return usageError(QStringLiteral("option %1 takes echo, arp or tcp, not '%2'")
                                  .arg(option, raw.trimmed()));
    }
    if (!any)
        return usageError(
            QStringLiteral("option %1 needs at least one of echo, arp and tcp").arg(option));
    return d;
}

// The sources of host names, as --names names them.
Result<ScanArguments::NameSources> nameSources(const QString& text, const QString& option) {
    ScanArguments::NameSources n;
    bool any = false;
    for (const QString& raw : text.split(u',')) {
        const QString word = raw.trimmed().toLower();
        if (word.isEmpty())
            continue;
        any = true;
        if (word == QLatin1String("netbios"))
            n.netbios = true;
        else if (word == QLatin1String("mdns"))
            n.mdns = true;
        else if (word == QLatin1String("dns"))
            n.dns = true;
        else
            return usageError(QStringLiteral("option %1 takes netbios, mdns or dns, not '%2'")
                                  .arg(option, raw.trimmed()));
    }
    if (!any)
        return usageError(
            QStringLiteral("option %1 needs at least one of netbios, mdns and dns").arg(option));
    return n;
}

Result<ReportFormat> reportFormat(const QString& text, const QString& option) {
    if (const std::optional<ReportFormat> format = reportFormatNamed(text))
        return *format;
    return usageError(
        QStringLiteral("option %1 takes text, csv or json, not '%2'").arg(option, text));
}

// The older form: two arguments, neither a range, a block nor a host name
// (which starts with a letter), are the ends of one range, ordered as the
// window orders its two fields; a slip in either is refused as before.
bool isRangeForm(const QStringList& positional) {
    if (positional.size() != 2)
        return false;
    for (const QString& p : positional) {
        const QString t = p.trimmed();
        // An IPv6 address is a target: the range form is IPv4's.
        if (t.isEmpty() || t.contains(u'/') || t.indexOf(u'-', 1) > 0 || t.contains(u':'))
            return false;
        const QChar c = t.front();
        if ((c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'))
            return false;
    }
    return true;
}

Result<QString> historyOptionValue(const QString& text, const QString& option) {
    if (text.trimmed().isEmpty())
        return usageError(
            QStringLiteral("option %1 needs a file or a postgresql:// URL").arg(option));
    return text.trimmed();
}

// The history options that cannot go together. --diff owns standard output,
// so a report there would be mixed into it: it goes to a file or nowhere.
Result<void> checkHistoryOptions(const ScanArguments& a) {
    if (a.listHistory) {
        if (a.diff || a.noHistory)
            return usageError(
                QStringLiteral("option --history lists the saved scans and scans "
                               "nothing: it takes neither %1")
                    .arg(a.diff ? QStringLiteral("--diff") : QStringLiteral("--no-history")));
        if (!a.positional.isEmpty() || a.listFile)
            return usageError(QStringLiteral(
                "option --history lists the saved scans and takes no targets nor --list"));
        if (a.outputFile)
            return usageError(QStringLiteral("option --history writes to standard output: it "
                                             "takes no -o"));
        return {};
    }
    if (!a.diff)
        return {};
    if (a.outputFile && *a.outputFile == QLatin1String("-"))
        return usageError(QStringLiteral("with --diff the changes take standard output: give "
                                         "-o FILE for the report, or leave -o out"));
    if (!a.outputFile && a.format != ReportFormat::Text)
        return usageError(QStringLiteral("with --diff the changes take standard output: give "
                                         "-o FILE for the %1 report")
                              .arg(a.format == ReportFormat::Json ? QStringLiteral("json")
                                                                  : QStringLiteral("csv")));
    return {};
}

// Stores an option's checked value, or hands on why it was refused.
template <class T, class U> Result<void> store(Result<T> checked, U& field) {
    if (!checked)
        return Unexpected(std::move(checked).error());
    field = std::move(checked).value();
    return {};
}

// What the options say; the positional arguments are only collected.
Result<void> readOptions(const QStringList& args, ScanArguments& a) {
    bool onlyPositional = false;
    for (int i = 1; i < args.size(); ++i) {
        QString arg = args[i];
        // No option starts with a digit but the families of names: "-1" is
        // a (bad) address, not an option.
        const bool families = arg == QLatin1String("-4") || arg == QLatin1String("-6") ||
                              arg == QLatin1String("-46") || arg == QLatin1String("-64");
        const bool negativeNumber =
            !families && arg.size() > 1 && arg[0] == u'-' && arg[1].isDigit();
        if (onlyPositional || arg == QLatin1String("-") || negativeNumber ||
            !arg.startsWith(QLatin1Char('-'))) {
            a.positional << arg;
            continue;
        }
        if (arg == QLatin1String("--")) {
            onlyPositional = true;
            continue;
        }
        // --name=value is the same as --name value.
        QString inlineValue;
        bool hasInline = false;
        if (arg.startsWith(QLatin1String("--")) && arg.contains(QLatin1Char('='))) {
            const int eq = arg.indexOf(QLatin1Char('='));
            inlineValue = arg.mid(eq + 1);
            arg = arg.left(eq);
            hasInline = true;
        }
        const bool takesValue =
            arg == QLatin1String("--list") || arg == QLatin1String("--options") ||
            arg == QLatin1String("-o") || arg == QLatin1String("--output") ||
            arg == QLatin1String("--format") || arg == QLatin1String("-t") ||
            arg == QLatin1String("--threads") || arg == QLatin1String("--parallel") ||
            arg == QLatin1String("--ip-timeout") || arg == QLatin1String("--port-timeout") ||
            arg == QLatin1String("--history-db") || arg == QLatin1String("-p") ||
            arg == QLatin1String("--ports") || arg == QLatin1String("--discovery") ||
            arg == QLatin1String("--tcp-ping-ports") || arg == QLatin1String("--names");
        QString value = inlineValue;
        if (takesValue && !hasInline) {
            if (i + 1 >= args.size())
                return usageError(QStringLiteral("option %1 needs a value").arg(arg));
            value = args[++i];
        }
        Result<void> stored;
        if (arg == QLatin1String("--list"))
            a.listFile = value;
        else if (arg == QLatin1String("--options"))
            a.optionsFile = value;
        else if (arg == QLatin1String("-o") || arg == QLatin1String("--output"))
            a.outputFile = value;
        else if (arg == QLatin1String("--format"))
            stored = store(reportFormat(value, arg), a.format);
        else if (arg == QLatin1String("-t") || arg == QLatin1String("--threads"))
            stored = store(parseNumber(value, 1, MaxThreads, arg), a.threads);
        else if (arg == QLatin1String("--parallel"))
            stored =
                store(parseNumber(value, MinParallelProbes, MaxParallelProbes, arg), a.parallel);
        else if (arg == QLatin1String("--ip-timeout"))
            stored = store(parseNumber(value, MinIpTimeout, MaxIpTimeout, arg), a.ipTimeout);
        else if (arg == QLatin1String("--port-timeout"))
            stored = store(parseNumber(value, 0, MaxTimeoutMs, arg), a.portTimeout);
        else if (arg == QLatin1String("--history-db"))
            stored = store(historyOptionValue(value, arg), a.historyDb);
        else if (arg == QLatin1String("-p") || arg == QLatin1String("--ports"))
            stored = store(checkedPortList(value, arg), a.ports);
        else if (arg == QLatin1String("--discovery"))
            stored = store(discoveryMethods(value, arg), a.discovery);
        else if (arg == QLatin1String("--tcp-ping-ports"))
            stored = store(checkedPortList(value, arg), a.tcpPingPorts);
        else if (arg == QLatin1String("--names"))
            stored = store(nameSources(value, arg), a.names);
        else if ((FlagOptions.contains(arg) || arg == QLatin1String("--version")) && hasInline)
            return usageError(QStringLiteral("option %1 takes no value").arg(arg));
        else if (arg == QLatin1String("--only-ip"))
            a.onlyIp = true;
        else if (arg == QLatin1String("--show-dead"))
            a.showDead = true;
        else if (arg == QLatin1String("--hide-dead"))
            a.showDead = false;
        else if (arg == QLatin1String("--stats"))
            a.stats = true;
        else if (arg == QLatin1String("-h") || arg == QLatin1String("--help"))
            a.help = true;
        else if (arg == QLatin1String("--no-history"))
            a.noHistory = true;
        else if (arg == QLatin1String("--diff"))
            a.diff = true;
        else if (arg == QLatin1String("--history"))
            a.listHistory = true;
        else if (arg == QLatin1String("--no-services"))
            a.noServices = true;
        else if (arg == QLatin1String("--version"))
            a.version = true;
        else if (arg == QLatin1String("-4"))
            a.nameFamilies = {true, false};
        else if (arg == QLatin1String("-6"))
            a.nameFamilies = {false, true};
        else if (arg == QLatin1String("-46") || arg == QLatin1String("-64"))
            a.nameFamilies = {true, true};
        else
            return usageError(
                QStringLiteral("unknown option %1 (see korvane-scan --help)").arg(arg));
        if (!stored)
            return stored;
    }
    return {};
}

} // namespace

Result<ScanArguments> parseScanArguments(const QStringList& args) {
    ScanArguments a;
    if (Result<void> read = readOptions(args, a); !read)
        return Unexpected(std::move(read).error());
    if (a.help || a.version)
        return a;
    if (Result<void> fits = checkHistoryOptions(a); !fits)
        return Unexpected(std::move(fits).error());
    if (a.listHistory)
        return a;
    if (a.listFile) {
        if (a.positional.size() != 0 && a.positional.size() != 2)
            return usageError(QStringLiteral("with --list, give both FIRST and LAST or neither"));
    } else if (a.positional.isEmpty()) {
        return usageError(QStringLiteral("give the targets to scan, the range as FIRST LAST, or "
                                         "--list FILE (see korvane-scan --help)"));
    } else if (!isRangeForm(a.positional)) {
        Result<std::vector<Target>> targets = TargetList::parseAll(a.positional);
        if (!targets)
            return usageError(std::move(targets).error().message);
        a.targets = std::move(targets).value();
        a.targetList = true;
        return a;
    }
    if (!a.positional.isEmpty()) {
        if (Result<void> first = checkAddressArgument(a.positional[0], "FIRST"); !first)
            return Unexpected(first.error());
        if (Result<void> last = checkAddressArgument(a.positional[1], "LAST"); !last)
            return Unexpected(last.error());
        // A list file's scan never sweeps the range: only a range scan is bounded.
        // Both ends were checked above: they read.
        if (!a.listFile) {
            Result<void> fits = checkScanRangeSize(
                Ipv4Range::fromTypedEnds(a.positional[0], a.positional[1]).value());
            if (!fits)
                return usageError(std::move(fits).error().message);
        }
    }
    return a;
}

void applyScanArguments(const ScanArguments& args, ScanSettings& settings) {
    if (args.threads)
        settings.echoesInFlight = *args.threads;
    if (args.parallel)
        settings.parallelProbes = *args.parallel;
    if (args.ipTimeout)
        settings.echoTimeout = *args.ipTimeout;
    if (args.portTimeout)
        settings.portTimeout = *args.portTimeout;
    if (args.ports) {
        settings.portList = *args.ports;
        settings.scanPorts = true;
    }
    if (args.onlyIp)
        settings.pingOnly = true;
    if (args.showDead)
        settings.showDeadHosts = *args.showDead;
    if (args.discovery) {
        settings.echoPing = args.discovery->echo;
        settings.arpDiscovery = args.discovery->arp;
        settings.tcpPing = args.discovery->tcp;
    }
    if (args.tcpPingPorts)
        settings.tcpPingPorts = *args.tcpPingPorts;
    if (args.names) {
        settings.netbiosNames = args.names->netbios;
        settings.mdnsNames = args.names->mdns;
        settings.dnsNames = args.names->dns;
    }
    if (args.noServices)
        settings.serviceDiscovery = false;
}

QString historyLocation(const ScanArguments& args, const ScanSettings& settings) {
    return args.historyDb.value_or(settings.historyDatabase);
}

QByteArray savedScanLines(const std::vector<HistoryStore::SavedScan>& scans) {
    QByteArray out;
    for (const HistoryStore::SavedScan& s : scans) {
        const QDateTime when = s.started.isValid() ? s.started : s.finished;
        QString line = when.isValid() ? when.toUTC().toString(Qt::ISODate) : QStringLiteral("-");
        line += u' ';
        line += s.targets.isEmpty() ? QStringLiteral("-") : s.targets.join(u',');
        line += u' ' + QString::number(s.aliveCount);
        if (s.stopped)
            line += QStringLiteral(" stopped");
        out += line.toUtf8() + '\n';
    }
    return out;
}
