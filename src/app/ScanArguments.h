// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "history/HistoryStore.h"
#include "model/TargetList.h"
#include "platform/Result.h"
#include "report/ResultsExport.h"

#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

struct ScanSettings;

// korvane-scan's exit statuses.
namespace ScanExit {
constexpr int Finished = 0;
constexpr int CannotRun = 1;
constexpr int BadUsage = 2;
constexpr int Interrupted = 130;
} // namespace ScanExit

// The text --help prints.
extern const char* const ScanUsageText;

// korvane-scan's command line, checked: what is given, and nothing read yet.
struct ScanArguments {
    std::optional<QString> listFile;
    std::optional<QString> optionsFile;
    std::optional<QString> outputFile;
    std::optional<int> threads;
    std::optional<int> parallel;
    std::optional<int> ipTimeout;
    std::optional<int> portTimeout;
    std::optional<QString> ports;
    std::optional<bool> showDead;
    // --discovery: how the ping sweep finds live hosts, each way on or off.
    struct Discovery {
        bool echo = false;
        bool arp = false;
        bool tcp = false;
    };
    std::optional<Discovery> discovery;
    std::optional<QString> tcpPingPorts;
    // --names: where host names come from, each source on or off.
    struct NameSources {
        bool netbios = false;
        bool mdns = false;
        bool dns = false;
    };
    std::optional<NameSources> names;
    // -4, -6, -46: the families a host name given as a target is looked up
    // in (IPv4 alone unless told).
    struct NameFamilies {
        bool ipv4 = true;
        bool ipv6 = false;
    };
    NameFamilies nameFamilies;
    // --no-services: no asking for DNS-SD services.
    bool noServices = false;
    bool onlyIp = false;
    bool stats = false;
    bool help = false;
    // The scan history: where it is (a file or a postgresql:// URL), none at
    // all, the list of saved scans instead of a scan, and the changes on
    // standard output instead of the report.
    std::optional<QString> historyDb;
    bool noHistory = false;
    bool listHistory = false;
    bool diff = false;
    bool version = false;
    QStringList positional;
    // The positional arguments are targets (addresses, ranges, blocks, host
    // names), read and bounded here; host names are looked up later. False
    // for the range FIRST LAST (two plain addresses) and for --list.
    bool targetList = false;
    std::vector<Target> targets;
    ReportFormat format = ReportFormat::Text;
};

// Reads the command line (args[0] is the program). Reads no file and prints
// nothing: a refusal (bad usage, exit status 2) fails with its one-line
// message and code EINVAL.
Result<ScanArguments> parseScanArguments(const QStringList& args);

// Lays the options given on the command line over the settings read from file.
void applyScanArguments(const ScanArguments& args, ScanSettings& settings);

// Where the scan history is: --history-db, else the options file's, else
// empty (the store's default).
QString historyLocation(const ScanArguments& args, const ScanSettings& settings);

// The saved scans as --history lists them, one a line in the order given:
// the start (ISO 8601, UTC), the targets joined by commas, the number of
// hosts alive, and "stopped" after a stopped scan.
QByteArray savedScanLines(const std::vector<HistoryStore::SavedScan>& scans);
