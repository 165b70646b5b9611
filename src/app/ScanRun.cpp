// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/ScanRun.h"

#include "app/Engine.h"
#include "app/ProgressLine.h"
#include "app/ScanArguments.h"
#include "app/ScanHistoryTask.h"
#include "history/HistoryStore.h"
#include "model/CustomListFile.h"
#include "model/IpAddress.h"
#include "model/PortList.h"
#include "model/ResultsModel.h"
#include "model/ScanSettings.h"
#include "model/TargetList.h"
#include "platform/ProductInfo.h"
#include "platform/ProfileFile.h"
#include "platform/TerminationSignals.h"
#include "report/ExportReport.h"
#include "report/ReportSink.h"
#include "report/ResultsExport.h"
#include "scan/EchoProbe.h"
#include "scan/PingEngine.h"
#include "scan/ScanController.h"
#include "scan/ScanDisplayState.h"
#include "scan/UiDispatcher.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFileInfo>
#include <QStringList>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <tuple>
#include <unistd.h>

namespace {

void printError(const QString& text) {
    std::fprintf(stderr, "korvane-scan: %s\n", qPrintable(text));
    std::fflush(stderr);
}

// The list file's addresses ("IP List": Count, then 1..Count), with the
// same bounds and checks as the window's Load Custom List; entries with
// control characters are left out with one warning.
Result<QStringList> readListFile(const QString& path) {
    if (!QFileInfo(path).isFile())
        return failure(QStringLiteral("cannot read the list file %1").arg(path), EINVAL);
    Result<CustomListFile::Contents> read = CustomListFile::read(path);
    if (!read)
        return Unexpected(std::move(read).error());
    const CustomListFile::Contents list = std::move(read).value();
    if (list.skipped > 0)
        printError(CustomListFile::skippedMessage(path, list.skipped));
    if (list.missing > 0)
        printError(CustomListFile::missingMessage(path, list.count, list.missing));
    return list.entries;
}

// The settings: a file named by --options must be usable, or nothing runs;
// the default options.ini that cannot be used leaves the defaults, with a
// warning.
Result<void> loadSettings(const std::optional<QString>& optionsFile, ScanSettings& settings) {
    const QString path = optionsFile.value_or(optionsFilePath());
    if (optionsFile && !QFileInfo(path).isFile())
        return failure(QStringLiteral("cannot read the options file %1").arg(path), EINVAL);
    // Read only: the command-line scanner never writes a settings file.
    if (Result<void> loaded = loadOptions(path, settings, nullptr); !loaded) {
        if (optionsFile)
            return loaded;
        printError(loaded.error().message);
    }
    return {};
}

// "-o -" is standard output. Anything that is there and not a regular file
// (a FIFO, a device, /dev/stdout) is written in place, so it needs to be
// writable itself; a regular file is replaced, which needs its folder.
Result<std::optional<QString>> outputTarget(const std::optional<QString>& outputFile) {
    if (!outputFile || *outputFile == QLatin1String("-"))
        return std::optional<QString>();
    const Unexpected unwritable =
        failure(QStringLiteral("cannot write the report to %1").arg(*outputFile));
    const QFileInfo out(*outputFile);
    if (out.exists() && !out.isFile() && !out.isDir()) {
        if (!out.isWritable())
            return unwritable;
        return outputFile;
    }
    const QFileInfo dir(out.absolutePath());
    if (out.isDir() || !dir.isDir() || !dir.isWritable())
        return unwritable;
    return outputFile;
}

// What the files and targets named on the command line give, and the
// settings; anything there that cannot be used is bad usage.
struct ScanInput {
    ScanSettings settings;
    QStringList listAddresses;
    std::vector<TargetEntry> targetEntries;
    // A target list whose dead hosts are hidden is swept from its numbers:
    // rows are made for the hosts that answer only, so a large block costs a
    // few bytes per silent address.
    std::shared_ptr<const TargetAddresses> targetAddresses;
    // The host names that targets were given as, by the address each led to.
    QHash<IpAddress, QString> givenNames;
};

Result<void> readInput(ScanArguments& args, ScanInput& in) {
    if (Result<void> loaded = loadSettings(args.optionsFile, in.settings); !loaded)
        return loaded;
    applyScanArguments(args, in.settings);
    // The scan orders the two ends in list mode too: check them before
    // anything runs, for a plain usage error.
    if (!args.targetList && !args.positional.isEmpty()) {
        if (const Result<Ipv4Range> range =
                Ipv4Range::fromTypedEnds(args.positional[0], args.positional[1]);
            !range)
            return Unexpected(range.error());
    }
    if (args.listFile) {
        Result<QStringList> read = readListFile(*args.listFile);
        if (!read)
            return Unexpected(std::move(read).error());
        in.listAddresses = std::move(read).value();
    }
    if (args.targetList) {
        // A zone that names no interface here is the user's slip, told before
        // anything is sent.
        for (const Target& t : args.targets) {
            if (!t.isIpv6() || !t.firstIpv6.hasZone())
                continue;
            if (const Result<uint32_t> zone = PingEngine::zoneIndex(t.firstIpv6); !zone)
                return Unexpected(zone.error());
        }
        // Host names in the families asked for (IPv4 alone by default).
        const TargetList::Resolver resolver =
            args.nameFamilies.ipv4 ? TargetList::systemResolver() : TargetList::Resolver();
        const TargetList::Resolver6 resolver6 =
            args.nameFamilies.ipv6 ? TargetList::systemResolver6() : TargetList::Resolver6();
        // The hosts of a whole link are found by who answers: the list is of
        // addresses, so that the group itself never stands as a row.
        const bool wholeLink =
            std::any_of(args.targets.begin(), args.targets.end(),
                        [](const Target& t) { return t.kind == Target::Kind::LinkAllNodes; });
        if (in.settings.showDeadHosts.load() && !wholeLink) {
            auto expanded = TargetList::expand(args.targets, resolver, &in.givenNames, resolver6);
            if (!expanded)
                return Unexpected(std::move(expanded).error());
            in.targetEntries = std::move(expanded).value();
        } else {
            auto expanded =
                TargetList::expandAddresses(args.targets, resolver, &in.givenNames, resolver6);
            if (!expanded)
                return Unexpected(std::move(expanded).error());
            in.targetAddresses =
                std::make_shared<const TargetAddresses>(std::move(expanded).value());
        }
        if (in.targetEntries.empty() && (!in.targetAddresses || in.targetAddresses->size() == 0))
            return failure(QStringLiteral("the targets hold no address to scan"), EINVAL);
    }
    Result<std::optional<QString>> output = outputTarget(args.outputFile);
    if (!output)
        return Unexpected(std::move(output).error());
    args.outputFile = std::move(output).value();
    return {};
}

// Returns the system's reason when the report (or what) did not reach
// standard output whole (a full disk behind a redirection), else nothing.
QString writeToStandardOutput(const QByteArray& report, const char* what = "the report") {
    errno = 0;
    const size_t n = std::fwrite(report.constData(), 1, size_t(report.size()), stdout);
    if (n == size_t(report.size()) && std::fflush(stdout) == 0)
        return QString();
    return QStringLiteral("cannot write %1 to standard output: %2")
        .arg(QLatin1String(what), QString::fromLocal8Bit(std::strerror(errno ? errno : EIO)));
}

// The lowest and the highest IPv4 address of a target list, which the
// controller takes as its range; and the lowest and highest address of
// either family (IPv4 before IPv6), for the text report's "Scanned IP" line.
struct ListBounds {
    QString ipv4Low, ipv4High;
    QString low, high;
};

ListBounds listBounds(const std::vector<Ipv4Address>& ipv4, const std::vector<Ipv6Address>& ipv6) {
    Ipv4Address low(std::numeric_limits<uint32_t>::max());
    Ipv4Address high;
    for (const Ipv4Address a : ipv4) {
        low = std::min(low, a);
        high = std::max(high, a);
    }
    ListBounds out{low.toString(), high.toString(), low.toString(), high.toString()};
    if (ipv6.empty())
        return out;
    const auto [least, most] = std::minmax_element(ipv6.begin(), ipv6.end());
    if (ipv4.empty())
        out.low = least->toString();
    out.high = most->toString();
    return out;
}

ListBounds listBounds(const std::vector<TargetEntry>& entries) {
    std::vector<Ipv4Address> ipv4;
    std::vector<Ipv6Address> ipv6;
    ipv4.reserve(entries.size());
    for (const TargetEntry& e : entries) {
        const std::optional<IpAddress> a = IpAddress::fromCanonical(e.caption);
        if (a && a->isIpv6())
            ipv6.push_back(a->ipv6());
        else if (a)
            ipv4.push_back(a->ipv4());
        else
            ipv4.push_back(Ipv4Address::fromDottedQuad(e.caption).value_or(Ipv4Address()));
    }
    return listBounds(ipv4, ipv6);
}

// The text report's note on a scan that a signal stopped: how far it got.
QString stoppedNote(const ScanRecord& record, const ScanDisplayState& display) {
    if (!record.stopped)
        return QString();
    return QStringLiteral("Scan stopped after %1 of %2 addresses")
        .arg(display.doneCount())
        .arg(display.totalCount());
}

// Streams the report into sink; false when the sink failed.
bool streamReport(ReportSink& sink, ReportFormat format, const ResultsModel& model,
                  const QString& startText, const QString& endText, const ScanRecord& record,
                  const ScanChanges& changes, const QString& note) {
    switch (format) {
    case ReportFormat::Csv:
        return streamCsvReport(sink, model);
    case ReportFormat::Json:
        return streamJsonReport(sink, model, record, changes);
    case ReportFormat::Text:
        break;
    }
    return streamExportReport(sink, model, startText, endText, note);
}

// Standard output, a piece at a time; the first failure's reason is kept.
class StandardOutputSink : public ReportSink {
public:
    int error = 0;

protected:
    bool deliver(const QByteArray& piece) override {
        errno = 0;
        if (std::fwrite(piece.constData(), 1, size_t(piece.size()), stdout) == size_t(piece.size()))
            return true;
        error = errno ? errno : EIO;
        return false;
    }
};

// The saved scans can list no more than this many; far more than anyone
// reads, and a bound for the store's query.
constexpr int SavedScansListed = 1000000;

// A history in a file that is not there has no scans: listing them creates
// nothing.
bool noHistoryYet(const QString& location) {
    if (location.contains(QLatin1String("://")))
        return false;
    return !QFileInfo::exists(location.isEmpty() ? HistoryStore::defaultLocation() : location);
}

// --history: the saved scans on standard output, newest first.
int listSavedScans(const QString& location) {
    if (noHistoryYet(location))
        return ScanExit::Finished;
    auto opened = HistoryStore::open(location);
    if (!opened) {
        printError(opened.error().message);
        return ScanExit::CannotRun;
    }
    auto scans = (*opened)->scans(SavedScansListed);
    if (!scans) {
        printError(scans.error().message);
        return ScanExit::CannotRun;
    }
    if (const QString failure = writeToStandardOutput(savedScanLines(*scans), "the list of scans");
        !failure.isEmpty()) {
        printError(failure);
        return ScanExit::CannotRun;
    }
    return ScanExit::Finished;
}

} // namespace

int runScan(QCoreApplication& app) {
    Result<ScanArguments> parsed = parseScanArguments(app.arguments());
    if (!parsed) {
        printError(parsed.error().message);
        return ScanExit::BadUsage;
    }
    ScanArguments args = std::move(parsed).value();
    if (args.help) {
        std::fputs(ScanUsageText, stdout);
        return ScanExit::Finished;
    }
    if (args.version) {
        std::printf("korvane-scan %s\n", qPrintable(ProductInfo::ProductVersion));
        return ScanExit::Finished;
    }

    ScanInput input;
    if (Result<void> read = readInput(args, input); !read) {
        printError(read.error().message);
        return ScanExit::BadUsage;
    }
    ScanSettings& settings = input.settings;
    const QStringList& listAddresses = input.listAddresses;
    const std::vector<TargetEntry>& targetEntries = input.targetEntries;
    const std::shared_ptr<const TargetAddresses>& targetAddresses = input.targetAddresses;
    if (args.listHistory)
        return listSavedScans(historyLocation(args, settings));

    if (args.ports && settings.pingOnly)
        printError(QCoreApplication::translate(
            "korvane-scan", "no port is scanned: only-IP (--only-ip, or \"Only Scan IP\" in the "
                            "options file) pings only"));
    if (scansPorts(settings)) {
        QStringList leftOut = portListLeftOut(settings.portList);
        leftOut.removeDuplicates();
        if (!leftOut.isEmpty())
            printError(QCoreApplication::translate(
                           "korvane-scan",
                           "port list entries that are no port from 0 to 65535 are left out: %1")
                           .arg(leftOut.join(QStringLiteral(", "))));
    }
    if (settings.tcpPing) {
        QStringList leftOut = portListLeftOut(settings.tcpPingPorts);
        leftOut.removeDuplicates();
        if (!leftOut.isEmpty())
            printError(QCoreApplication::translate("korvane-scan",
                                                   "TCP ping port list entries that are no port "
                                                   "from 0 to 65535 are left out: %1")
                           .arg(leftOut.join(QStringLiteral(", "))));
    }

    QString startText = args.positional.value(0, QStringLiteral("0.0.0.0"));
    QString endText = args.positional.value(1, QStringLiteral("0.0.0.0"));
    ScanRecord record;
    QString bannerStart = startText;
    QString bannerEnd = endText;
    if (args.targetList) {
        const ListBounds bounds =
            targetAddresses ? listBounds(targetAddresses->addresses, targetAddresses->ipv6)
                            : listBounds(targetEntries);
        startText = bounds.ipv4Low;
        endText = bounds.ipv4High;
        bannerStart = bounds.low;
        bannerEnd = bounds.high;
        for (const Target& t : args.targets)
            record.targets << t.text;
    } else if (args.listFile) {
        record.targets = listAddresses;
    } else {
        // The ends were read before the scan.
        record.targets << Ipv4Range::fromTypedEnds(startText, endText).value().toString();
    }

    // Before the list is filled, which takes a while for a large block: a
    // signal meanwhile waits in the handler's pipe and stops the scan as
    // soon as it runs, rather than ending the process with nothing written.
    TerminationSignals termination;
    if (!termination.isWatching()) {
        printError(QStringLiteral("cannot install the signal handlers"));
        return ScanExit::CannotRun;
    }

    ResultsModel model;
    ScanDisplayState display;
    UiDispatcher dispatcher;
    ScanController controller(model, display, dispatcher, settings);
    QObject::connect(&controller, &ScanController::messageRaised, &app,
                     [](const QString& text) { printError(text); });
    controller.askAbortOnSendFailure = [] {
        printError(QStringLiteral("a NetBIOS request could not be sent; the scan is stopped"));
        return true;
    };
    controller.setStartText(startText);
    controller.setEndText(endText);
    // Only the host information phase needs the local address (its lookup
    // may read the resolver's files).
    if (!settings.pingOnly)
        controller.setLocalHostAddress(localHostAddress());
    installScanPhases(controller);
    if (args.listFile) {
        controller.setCustomListMode(true);
        for (const QString& a : listAddresses)
            model.appendRow(a, HostState::Dead);
    }
    // Several targets are one list: the sweep probes exactly its rows, or
    // with dead hosts hidden its addresses.
    // A row found for a target given by name is called by it when no
    // source names the host.
    model.setGivenNames(input.givenNames);
    if (targetAddresses) {
        controller.setTargetAddresses(targetAddresses);
    } else if (args.targetList) {
        controller.setCustomListMode(true);
        for (const TargetEntry& e : targetEntries)
            model.appendRow(e.caption, HostState::Dead, e.probeDespiteEnding);
    }

    ProgressLine progress(::isatty(STDERR_FILENO) == 1);
    QObject::connect(&display, &ScanDisplayState::progressChanged, &app,
                     [&](int value) { progress.update(display.statusText(), value); });
    QObject::connect(&display, &ScanDisplayState::statusTextChanged, &app,
                     [&](const QString& text) { progress.update(text, display.progress()); });

    bool interrupted = false;
    bool ending = false;
    bool startFailed = false;
    int exitCode = ScanExit::Finished;

    // The history's steps, as the main thread follows them.
    enum class HistoryStep { None, Changes, Waiting, Committing, Over };
    HistoryStep historyStep = HistoryStep::None;
    std::unique_ptr<ScanHistoryTask> history;
    ScanSnapshot scan;
    // Once a signal has come, the history gets a moment to end its step (a
    // stopped scan is still saved); then its database is let go (the call in
    // progress fails at once where it can); a moment later the program ends
    // without it.
    QTimer giveUp;
    giveUp.setSingleShot(true);
    giveUp.setInterval(std::chrono::milliseconds(1200));
    bool abandoned = false;
    bool givenUp = false;

    auto exitRun = [&] {
        historyStep = HistoryStep::Over;
        if (interrupted)
            exitCode = ScanExit::Interrupted;
        if (givenUp && history && !history->finished()) {
            // A database call that cannot be cut (a connection still being
            // made) holds the history's thread: the program ends without
            // waiting for it, and the server drops what was not committed.
            progress.clear();
            std::fflush(stdout);
            std::fflush(stderr);
            std::_Exit(exitCode);
        }
        QCoreApplication::exit(exitCode);
    };

    // The report, and with --diff the changes, from what the history gave
    // (nothing when it was not used or failed). Written before anything is
    // saved, so no database can cost the report.
    auto writeOutputs = [&](const std::optional<ScanChanges>& changes) {
        // A signal that came while the main thread was busy counts too.
        termination.arrived();
        record.stopped = interrupted;
        // With --diff, standard output carries the changes and the report
        // goes to a file only.
        if (args.diff && changes) {
            if (const QString failure =
                    writeToStandardOutput(buildChangeLines(scan, *changes), "the changes");
                !failure.isEmpty()) {
                printError(failure);
                exitCode = ScanExit::CannotRun;
            }
        }
        if (args.outputFile || !args.diff) {
            // Written as it is made: a large list is never held whole as text.
            const ScanChanges noChanges;
            const auto produce = [&](ReportSink& sink) {
                return streamReport(sink, args.format, model, bannerStart, bannerEnd, record,
                                    changes ? *changes : noChanges, stoppedNote(record, display));
            };
            if (args.outputFile) {
                if (const Result<void> written = writeExportReport(*args.outputFile, produce);
                    !written) {
                    printError(written.error().message);
                    exitCode = ScanExit::CannotRun;
                }
            } else {
                StandardOutputSink out;
                errno = 0;
                if (!produce(out) || std::fflush(stdout) != 0) {
                    const int error = out.error ? out.error : (errno ? errno : EIO);
                    printError(QStringLiteral("cannot write the report to standard output: %1")
                                   .arg(QString::fromLocal8Bit(std::strerror(error))));
                    exitCode = ScanExit::CannotRun;
                }
            }
        }
        if (args.stats) {
            const uint64_t addresses =
                args.listFile     ? uint64_t(listAddresses.size())
                : targetAddresses ? uint64_t(targetAddresses->size())
                : args.targetList ? uint64_t(targetEntries.size())
                                  : Ipv4Range::fromTypedEnds(startText, endText).value().size();
            std::fprintf(stderr, "ping hand-offs: %llu for %llu addresses (%.3f per address)\n",
                         static_cast<unsigned long long>(controller.pingHandOffs()),
                         static_cast<unsigned long long>(addresses),
                         addresses ? double(controller.pingHandOffs()) / double(addresses) : 0.0);
        }
        termination.arrived();
    };

    // The changes (or the history's failure) are in: the report, then the
    // save, marked stopped when a signal came at any time before it.
    auto changesReady = [&](std::optional<ScanChanges> changes, const QString& failure) {
        if (historyStep != HistoryStep::Changes)
            return;
        giveUp.stop();
        if (!failure.isEmpty())
            printError(failure);
        historyStep = HistoryStep::Waiting;
        writeOutputs(changes);
        if (!changes || args.noHistory) {
            exitRun();
            return;
        }
        historyStep = HistoryStep::Committing;
        history->commit(interrupted);
        if (interrupted && !giveUp.isActive())
            giveUp.start();
    };
    auto committed = [&](const QString& failure) {
        if (historyStep != HistoryStep::Committing)
            return;
        giveUp.stop();
        if (!failure.isEmpty())
            printError(failure);
        exitRun();
    };
    // The history has not ended its step in time after a signal.
    QObject::connect(&giveUp, &QTimer::timeout, &app, [&] {
        if (!abandoned) {
            abandoned = true;
            history->abandon();
            giveUp.start();
            return;
        }
        givenUp = true;
        const QString failure = QCoreApplication::translate(
            "korvane-scan", "the scan history did not answer; the scan is not saved");
        if (historyStep == HistoryStep::Changes)
            changesReady(std::nullopt, failure);
        else if (historyStep == HistoryStep::Committing)
            committed(failure);
    });

    // Called from the event loop, never from inside a hand-off: shutting the
    // controller down destroys the sweeps and joins their probe loops, and a
    // hand-off is a step of one of them.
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
        termination.arrived();
        record.finished = QDateTime::currentDateTimeUtc();
        // Without a history nothing is looked up.
        if (args.noHistory && !args.diff) {
            writeOutputs(std::nullopt);
            exitRun();
            return;
        }
        // Taken once the results are whole (the lookups answered).
        scan.started = record.started;
        scan.finished = record.finished;
        scan.stopped = interrupted;
        scan.targets = record.targets;
        scan.settings = historySettingsText(settings);
        // The history reads the list itself, on its thread, while this one
        // writes the report from it: nothing changes it any more (the
        // controller is shut down, its hand-offs closed), and a copy of a
        // large list would cost as much as the list.
        scan.model = &model;
        const QString location = historyLocation(args, settings);
        // Only compared: a history that is not there is not made for it.
        if (args.noHistory && noHistoryYet(location)) {
            writeOutputs(ScanChanges{});
            exitRun();
            return;
        }
        history = std::make_unique<ScanHistoryTask>(
            location, args.noHistory ? ScanHistoryTask::Mode::Compare : ScanHistoryTask::Mode::Save,
            scan, historyScansKept(settings));
        history->changesReady = changesReady;
        history->committed = committed;
        historyStep = HistoryStep::Changes;
        try {
            history->start();
        } catch (const std::system_error& e) {
            historyStep = HistoryStep::Changes;
            changesReady(std::nullopt,
                         QCoreApplication::translate("korvane-scan",
                                                     "the scan history is not used: no thread "
                                                     "to run it on (%1)")
                             .arg(QString::fromLocal8Bit(e.what())));
            return;
        }
        if (interrupted)
            giveUp.start();
    };
    // Reverse lookups may still be in the resolver when the last phase ends:
    // the report waits for their answers, a bounded time, unless interrupted.
    QObject::connect(
        &controller, &ScanController::scanFinished, &app,
        [&] {
            if (interrupted)
                endScan();
            else
                whenLookupsAnswered(controller, std::chrono::seconds(10), &app, endScan);
        },
        Qt::QueuedConnection);

    QObject::connect(&termination, &TerminationSignals::quitRequested, &app, [&] {
        interrupted = true;
        if (controller.scanInProgress()) {
            controller.stop();
        } else if (historyStep == HistoryStep::Changes || historyStep == HistoryStep::Committing) {
            if (!giveUp.isActive())
                giveUp.start();
        } else if (!ending) {
            QTimer::singleShot(0, &app, endScan);
        }
    });

    QTimer::singleShot(0, &app, [&] {
        // A signal before the scan began ends the run without one: the
        // handler has the report written (every row unprobed).
        record.started = QDateTime::currentDateTimeUtc();
        termination.arrived();
        if (interrupted)
            return;
        if (const Result<void> started = controller.start(); !started) {
            printError(started.error().message);
            // A range field that is not a number is the user's slip.
            exitCode = started.error().code == EINVAL ? ScanExit::BadUsage : ScanExit::CannotRun;
            startFailed = true;
            controller.stop();
            // Also when it failed before the scan began (no scanFinished).
            QTimer::singleShot(0, &app, endScan);
        }
    });

    const int rc = app.exec();
    return rc;
}
