// korvane-scan: the command-line front end. Runs one scan on the same engine
// and event loop as the window, with every phase the settings select, then
// writes the export report.

#include "app/Engine.h"
#include "core/CustomListFile.h"
#include "core/ExportReport.h"
#include "core/IpAddress.h"
#include "core/KorvaneError.h"
#include "core/OptionsSetting.h"
#include "core/ResultsModel.h"
#include "core/ScanDisplayState.h"
#include "core/UiDispatcher.h"
#include "discovery/ScanController.h"
#include "discovery/TPing.h"
#include "platform/OpenFileLimit.h"
#include "platform/ProfileFile.h"
#include "ports/PortList.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QSocketNotifier>
#include <QStringList>
#include <QTimer>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <unistd.h>

namespace {

constexpr int ExitFinished = 0;
constexpr int ExitCannotRun = 1;
constexpr int ExitBadUsage = 2;
constexpr int ExitInterrupted = 130;
constexpr int MaxThreads = 1024;
constexpr int MaxTimeoutMs = 3600000;

const char* const UsageText =
    "Usage: korvane-scan [options] FIRST LAST\n"
    "       korvane-scan [options] --list FILE [FIRST LAST]\n"
    "Scans the IPv4 range FIRST..LAST (or the addresses of a list file) and\n"
    "writes the text report.\n"
    "\n"
    "  --list FILE          scan the addresses of an IP list file\n"
    "  --options FILE       read the settings from FILE instead of options.ini\n"
    "                       beside the program (it is never written)\n"
    "  -t, --threads N      ping workers (1-1024)\n"
    "      --ip-timeout MS  echo reply timeout in milliseconds\n"
    "      --port-timeout MS TCP connect timeout in milliseconds\n"
    "  -p, --ports LIST     ports to try; turns port scanning on\n"
    "      --only-ip        ping only (no host information)\n"
    "      --show-dead      list hosts that do not answer\n"
    "      --hide-dead      list only hosts that answer\n"
    "  -o, --output FILE    write the report to FILE instead of standard output\n"
    "                       (\"-\" is standard output)\n"
    "      --stats          print measurements to standard error at the end\n"
    "  -h, --help           show this text\n";

// Bad usage or bad input: exit status 2 with a one-line message.
struct UsageError {
    QString message;
};

void printError(const QString& text) {
    std::fprintf(stderr, "korvane-scan: %s\n", qPrintable(text));
    std::fflush(stderr);
}

// The value of a numeric option; any failure names the option as typed and
// the numbers it takes.
int parseNumber(const QString& text, int low, int high, const QString& option) {
    bool ok = false;
    const int value = text.trimmed().toInt(&ok, 10);
    if (!ok || value < low || value > high)
        throw UsageError{QStringLiteral("option %1 takes a whole number from %2 to %3, not '%4'")
                             .arg(option)
                             .arg(low)
                             .arg(high)
                             .arg(text)};
    return value;
}

// An address argument must be a plain dotted address: the conversion the
// window and list files use lets fields above 255 carry into the next field,
// which on a command line only hides a typing slip.
void checkAddressArgument(const QString& text, const char* which) {
    if (!ParseDottedQuad(text))
        throw UsageError{QStringLiteral("%1 '%2' is not an IPv4 address (four fields of 0-255 "
                                        "joined by dots, such as 192.168.1.1)")
                             .arg(QLatin1String(which), text)};
}

struct Arguments {
    std::optional<QString> listFile;
    std::optional<QString> optionsFile;
    std::optional<QString> outputFile;
    std::optional<int> threads;
    std::optional<int> ipTimeout;
    std::optional<int> portTimeout;
    std::optional<QString> ports;
    std::optional<bool> showDead;
    bool onlyIp = false;
    bool stats = false;
    bool help = false;
    QStringList positional;
};

// Options that are given alone, never with a value.
const QStringList FlagOptions{QStringLiteral("--only-ip"), QStringLiteral("--show-dead"),
                              QStringLiteral("--hide-dead"), QStringLiteral("--stats"),
                              QStringLiteral("--help")};

// A port list given on the command line turns port scanning on, so one that
// names no port at all is a mistake, not a request to scan nothing.
QString checkedPortList(const QString& text, const QString& option) {
    QStringList dropped;
    if (ParsePortList(text, &dropped).isEmpty())
        throw UsageError{QStringLiteral("option %1: the port list '%2' holds no port%3")
                             .arg(option, text,
                                  dropped.isEmpty()
                                      ? QString()
                                      : QStringLiteral(" from 0 to 65535 (left out: %1)")
                                            .arg(dropped.join(QStringLiteral(", "))))};
    return text;
}

Arguments parseArguments(const QStringList& args) {
    Arguments a;
    auto valueOf = [&](int& i, const QString& name) -> QString {
        if (i + 1 >= args.size())
            throw UsageError{QStringLiteral("option %1 needs a value").arg(name)};
        return args[++i];
    };
    bool onlyPositional = false;
    for (int i = 1; i < args.size(); ++i) {
        QString arg = args[i];
        // No option starts with a digit: "-1" is a (bad) address, not an option.
        const bool negativeNumber = arg.size() > 1 && arg[0] == u'-' && arg[1].isDigit();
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
        auto value = [&]() { return hasInline ? inlineValue : valueOf(i, arg); };
        if (arg == QLatin1String("--list"))
            a.listFile = value();
        else if (arg == QLatin1String("--options"))
            a.optionsFile = value();
        else if (arg == QLatin1String("-o") || arg == QLatin1String("--output"))
            a.outputFile = value();
        else if (arg == QLatin1String("-t") || arg == QLatin1String("--threads"))
            a.threads = parseNumber(value(), 1, MaxThreads, arg);
        else if (arg == QLatin1String("--ip-timeout"))
            a.ipTimeout = parseNumber(value(), 0, MaxTimeoutMs, arg);
        else if (arg == QLatin1String("--port-timeout"))
            a.portTimeout = parseNumber(value(), 0, MaxTimeoutMs, arg);
        else if (arg == QLatin1String("-p") || arg == QLatin1String("--ports"))
            a.ports = checkedPortList(value(), arg);
        else if (FlagOptions.contains(arg) && hasInline)
            throw UsageError{QStringLiteral("option %1 takes no value").arg(arg)};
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
        else
            throw UsageError{
                QStringLiteral("unknown option %1 (see korvane-scan --help)").arg(arg)};
    }
    if (a.help)
        return a;
    if (a.listFile) {
        if (a.positional.size() != 0 && a.positional.size() != 2)
            throw UsageError{QStringLiteral("with --list, give both FIRST and LAST or neither")};
    } else if (a.positional.size() != 2) {
        throw UsageError{QStringLiteral("give the range as FIRST LAST, or --list FILE "
                                        "(see korvane-scan --help)")};
    }
    if (!a.positional.isEmpty()) {
        checkAddressArgument(a.positional[0], "FIRST");
        checkAddressArgument(a.positional[1], "LAST");
        // A list file's scan never sweeps the range: only a range scan is bounded.
        if (!a.listFile)
            CheckScanRangeSize(OrderStartEnd(a.positional[0], a.positional[1]));
    }
    return a;
}

// The list file's addresses ("IP List": Count, then 1..Count), with the
// same bounds and checks as the window's Load Custom List; entries with
// control characters are left out with one warning.
QStringList readListFile(const QString& path) {
    if (!QFileInfo(path).isFile())
        throw UsageError{QStringLiteral("cannot read the list file %1").arg(path)};
    CustomListFile::Contents list;
    try {
        list = CustomListFile::read(path);
    } catch (const KorvaneError& e) {
        throw UsageError{e.message()};
    }
    if (list.skipped > 0)
        printError(CustomListFile::skippedMessage(path, list.skipped));
    return list.entries;
}

// The settings: a file named by --options must be usable, or nothing runs;
// the default options.ini that cannot be used leaves the defaults, with a
// warning.
void loadSettings(const std::optional<QString>& optionsFile, TOptionsSetting& settings) {
    const QString path = optionsFile.value_or(OptionsFilePath());
    if (optionsFile && !QFileInfo(path).isFile())
        throw UsageError{QStringLiteral("cannot read the options file %1").arg(path)};
    try {
        // Read only: the command-line scanner never writes a settings file.
        ReadWriteOptions(true, path, settings, nullptr);
    } catch (const KorvaneError& e) {
        if (optionsFile)
            throw UsageError{e.message()};
        printError(e.message());
    }
}

// "-o -" is standard output. Anything that is there and not a regular file
// (a FIFO, a device, /dev/stdout) is written in place, so it needs to be
// writable itself; a regular file is replaced, which needs its folder.
std::optional<QString> outputTarget(const std::optional<QString>& outputFile) {
    if (!outputFile || *outputFile == QLatin1String("-"))
        return std::nullopt;
    const QFileInfo out(*outputFile);
    if (out.exists() && !out.isFile() && !out.isDir()) {
        if (!out.isWritable())
            throw UsageError{QStringLiteral("cannot write the report to %1").arg(*outputFile)};
        return outputFile;
    }
    const QFileInfo dir(out.absolutePath());
    if (out.isDir() || !dir.isDir() || !dir.isWritable())
        throw UsageError{QStringLiteral("cannot write the report to %1").arg(*outputFile)};
    return outputFile;
}

// Returns the system's reason when the report did not reach standard output
// whole (a full disk behind a redirection), else nothing.
QString writeToStandardOutput(const QByteArray& report) {
    errno = 0;
    const size_t n = std::fwrite(report.constData(), 1, size_t(report.size()), stdout);
    if (n == size_t(report.size()) && std::fflush(stdout) == 0)
        return QString();
    return QStringLiteral("cannot write the report to standard output: %1")
        .arg(QString::fromLocal8Bit(std::strerror(errno ? errno : EIO)));
}

// SIGINT and SIGTERM reach the event loop through this pipe: the handler only
// writes one byte.
int g_signalPipe[2] = {-1, -1};

void onSignal(int) {
    const int saved = errno;
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(g_signalPipe[1], &byte, 1);
    errno = saved;
}

bool installSignalHandlers() {
    if (::pipe2(g_signalPipe, O_NONBLOCK | O_CLOEXEC) != 0)
        return false;
    struct sigaction sa = {};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    return ::sigaction(SIGINT, &sa, nullptr) == 0 && ::sigaction(SIGTERM, &sa, nullptr) == 0;
}

// A one-line progress bar with the phase's status text, redrawn in place.
class ProgressLine {
public:
    explicit ProgressLine(bool enabled) : m_enabled(enabled) {}
    void update(const QString& status, int progress) {
        if (!m_enabled)
            return;
        const int percent = progress / 100;
        if (percent == m_percent && status == m_status)
            return;
        m_percent = percent;
        m_status = status;
        constexpr int Width = 30;
        const int filled = std::clamp(progress * Width / ScanDisplayState::ProgressMax, 0, Width);
        const QByteArray bar = QByteArray(filled, '#') + QByteArray(Width - filled, '-');
        std::fprintf(stderr, "\r\033[K[%s] %3d%% %s", bar.constData(), percent, qPrintable(status));
        std::fflush(stderr);
        m_drawn = true;
    }
    void clear() {
        if (m_drawn)
            std::fprintf(stderr, "\r\033[K");
        std::fflush(stderr);
        m_drawn = false;
    }

private:
    bool m_enabled;
    bool m_drawn = false;
    int m_percent = -1;
    QString m_status;
};

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    OpenFileLimit::raiseToHardLimit(); // a socket per ping worker

    Arguments args;
    QStringList listAddresses;
    TOptionsSetting settings;
    try {
        args = parseArguments(app.arguments());
        if (args.help) {
            std::fputs(UsageText, stdout);
            return ExitFinished;
        }
        loadSettings(args.optionsFile, settings);
        if (args.threads)
            settings.ScanThreads = *args.threads;
        if (args.ipTimeout)
            settings.IPTimeout = *args.ipTimeout;
        if (args.portTimeout)
            settings.PortTimeout = *args.portTimeout;
        if (args.ports) {
            settings.PortList = *args.ports;
            settings.ScanPort = true;
        }
        if (args.onlyIp)
            settings.OnlyScanIP = true;
        if (args.showDead)
            settings.ShowDeadHost = *args.showDead;
        // The scan orders the two ends in list mode too: check them before
        // anything runs, for a plain usage error.
        if (!args.positional.isEmpty())
            OrderStartEnd(args.positional[0], args.positional[1]);
        if (args.listFile)
            listAddresses = readListFile(*args.listFile);
        args.outputFile = outputTarget(args.outputFile);
    } catch (const UsageError& e) {
        printError(e.message);
        return ExitBadUsage;
    } catch (const KorvaneError& e) {
        printError(e.message());
        return ExitBadUsage;
    }

    if (settings.ScanPort) {
        QStringList dropped;
        ParsePortList(settings.PortList, &dropped);
        if (!dropped.isEmpty())
            printError(QStringLiteral("ports above 65535 are left out: %1")
                           .arg(dropped.join(QStringLiteral(", "))));
    }

    const QString startText = args.positional.value(0, QStringLiteral("0.0.0.0"));
    const QString endText = args.positional.value(1, QStringLiteral("0.0.0.0"));

    ResultsModel model;
    ScanDisplayState display;
    UiDispatcher dispatcher;
    ScanController controller(model, display, dispatcher, settings);
    controller.showMessage = [](const QString& text) { printError(text); };
    controller.askAbortOnSendFailure = [] {
        printError(QStringLiteral("a NetBIOS request could not be sent; the scan is stopped"));
        return true;
    };
    controller.setStartText(startText);
    controller.setEndText(endText);
    // Only the host information phase needs the local address (its lookup
    // may read the resolver's files).
    if (!settings.OnlyScanIP)
        controller.setLocalHostAddress(GetLocalHostAddress());
    InstallScanPhases(controller);
    if (args.listFile) {
        controller.setCustomListMode(true);
        for (const QString& a : listAddresses)
            model.appendRow(a, 0);
    }

    if (!installSignalHandlers()) {
        printError(QStringLiteral("cannot install the signal handlers"));
        return ExitCannotRun;
    }

    ProgressLine progress(::isatty(STDERR_FILENO) == 1);
    QObject::connect(&display, &ScanDisplayState::progressChanged, &app,
                     [&](int value) { progress.update(display.statusText(), value); });
    QObject::connect(&display, &ScanDisplayState::statusTextChanged, &app,
                     [&](const QString& text) { progress.update(text, display.progress()); });

    bool interrupted = false;
    bool ending = false;
    bool startFailed = false;
    int exitCode = ExitFinished;

    // Called from the event loop, never from inside a hand-off: shutting the
    // controller down joins the workers, which may be waiting in one.
    auto endScan = [&] {
        if (ending || controller.scanInProgress())
            return;
        ending = true;
        controller.shutdown();
        progress.clear();
        if (startFailed) {
            QCoreApplication::exit(exitCode);
            return;
        }
        const QByteArray report = BuildExportReport(model, startText, endText);
        if (args.outputFile) {
            try {
                WriteExportReport(*args.outputFile, report);
            } catch (const KorvaneError& e) {
                printError(e.message());
                exitCode = ExitCannotRun;
            }
        } else if (const QString failure = writeToStandardOutput(report); !failure.isEmpty()) {
            printError(failure);
            exitCode = ExitCannotRun;
        }
        if (args.stats) {
            const uint64_t addresses = args.listFile ? uint64_t(listAddresses.size())
                                                     : OrderStartEnd(startText, endText).size();
            std::fprintf(stderr, "ping hand-offs: %llu for %llu addresses (%.3f per address)\n",
                         static_cast<unsigned long long>(controller.pingHandOffs()),
                         static_cast<unsigned long long>(addresses),
                         addresses ? double(controller.pingHandOffs()) / double(addresses) : 0.0);
        }
        if (interrupted && exitCode == ExitFinished)
            exitCode = ExitInterrupted;
        QCoreApplication::exit(exitCode);
    };
    // Reverse lookups may still be in the resolver when the last phase ends:
    // the report waits for their answers, a bounded time, unless interrupted.
    QObject::connect(
        &controller, &ScanController::scanFinished, &app,
        [&] {
            if (interrupted)
                endScan();
            else
                WhenLookupsAnswered(controller, std::chrono::seconds(10), &app, endScan);
        },
        Qt::QueuedConnection);

    QSocketNotifier signalNotifier(g_signalPipe[0], QSocketNotifier::Read);
    QObject::connect(&signalNotifier, &QSocketNotifier::activated, &app, [&] {
        char buf[16];
        while (::read(g_signalPipe[0], buf, sizeof buf) > 0) {
        }
        if (interrupted)
            return;
        interrupted = true;
        // A second signal ends the program at once.
        std::signal(SIGINT, SIG_DFL);
        std::signal(SIGTERM, SIG_DFL);
        if (controller.scanInProgress())
            controller.bStopScanClick();
        else
            QTimer::singleShot(0, &app, endScan);
    });

    QTimer::singleShot(0, &app, [&] {
        try {
            controller.bStartScanClick();
        } catch (const TICMPException& e) {
            printError(e.message());
            exitCode = ExitCannotRun;
            startFailed = true;
            controller.bStopScanClick();
        } catch (const ConvertError& e) {
            printError(e.message());
            exitCode = ExitBadUsage;
            startFailed = true;
            controller.bStopScanClick();
        } catch (const KorvaneError& e) {
            printError(e.message());
            exitCode = ExitCannotRun;
            startFailed = true;
            controller.bStopScanClick();
        }
    });

    const int rc = app.exec();
    return rc;
}
