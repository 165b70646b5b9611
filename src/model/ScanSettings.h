// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "platform/Result.h"

#include <QRect>
#include <QSize>
#include <QString>
#include <QStringList>

#include <atomic>
#include <optional>

// A bool that another thread (a ping engine's probe loop) may read while the
// UI thread writes it.
class SharedFlag {
public:
    SharedFlag(bool v = false) : m_value(v) {}
    SharedFlag(const SharedFlag& o) : m_value(o.load()) {}
    SharedFlag& operator=(const SharedFlag& o) {
        store(o.load());
        return *this;
    }
    SharedFlag& operator=(bool v) {
        store(v);
        return *this;
    }
    operator bool() const { return load(); }
    bool load() const { return m_value.load(std::memory_order_relaxed); }
    void store(bool v) { m_value.store(v, std::memory_order_relaxed); }

private:
    std::atomic<bool> m_value;
};

enum class WindowShowState : unsigned char { Normal = 0, Minimized = 1, Maximized = 2 };

inline const QString DefaultPortList = QStringLiteral("21, 22, 23, 24, 25, 79, 80, 110, 119");
// The ports a TCP ping tries on a host that did not answer the echo.
inline const QString DefaultTcpPingPorts = QStringLiteral("22, 80, 443, 445");

// Every user-adjustable value of the scanner. Written only on the UI thread;
// showDeadHosts is also read by the probe loop's thread while a sweep runs.
// The options file's section and key of each field are listed in one place,
// forEachSetting in ScanSettings.cpp.
struct ScanSettings {
    bool showGridLines = false;
    bool scanPorts = false;
    QString portList;
    SharedFlag showDeadHosts = false;
    // Find the live hosts only: no host information, no ports.
    bool pingOnly = false;
    bool autoRefresh = false;
    int autoRefreshMinutes = 0;
    // The range's two ends as typed.
    QString firstAddress;
    QString lastAddress;
    // Echo probes a ping sweep keeps in flight at once.
    int echoesInFlight = 0;
    // Milliseconds.
    int echoTimeout = 0;
    int portTimeout = 0;
    WindowShowState windowState = WindowShowState::Normal;
    // Port connection attempts, and NetBIOS requests, in flight at once.
    int parallelProbes = 0;
    // The ranges scanned last, most recent first ("10.0.0.1-10.0.0.254"), at
    // most ten; the main window keeps the list.
    QStringList recentRanges;
    // Scan history: the scans kept per target set, where it is stored
    // (empty: the SQLite file in the user's data folder; else a
    // postgresql:// URL) and whether the window announces new and changed
    // hosts that an auto refresh finds.
    int historyRetention = 0;
    QString historyDatabase;
    bool changeNotifications = true;
    // The results table's columns as the user left them (order, widths,
    // sort), in the form the main window writes; empty: as designed.
    QString columnLayout;
    // How a ping sweep finds live hosts besides the echo: ARP requests on
    // the local subnets (the neighbour table without CAP_NET_RAW), and TCP
    // connects to tcpPingPorts off them.
    bool arpDiscovery = true;
    bool tcpPing = true;
    QString tcpPingPorts = DefaultTcpPingPorts;
    // Not stored: only korvane-scan's --discovery leaves the echo out.
    bool echoPing = true;
    // Which sources the host information sweep asks for names besides
    // NetBIOS and the resolver (multicast DNS), and whether it asks the
    // hosts for the DNS-SD services they announce.
    bool mdnsNames = true;
    bool serviceDiscovery = true;
    // Not stored: only korvane-scan's --names leaves these sources out.
    bool netbiosNames = true;
    bool dnsNames = true;
};

// Only-IP pings only: it wins over ScanPort, which is kept for when only-IP
// is turned off again. Every reader that decides on a port sweep asks this.
inline bool scansPorts(const ScanSettings& s) {
    return s.scanPorts && !s.pingOnly;
}

// The range of parallelProbes; the file's value is brought within it.
inline constexpr int MinParallelProbes = 1;
inline constexpr int MaxParallelProbes = 1024;
// Probes cost a table entry each, not a thread: a missing key and the
// Options dialog's Default button give many in flight.
inline constexpr int DefaultParallelProbes = 64;
inline constexpr int DefaultScanThreads = 256;

// The range of echoTimeout in milliseconds, on the command line and in the
// file (whose value is brought within it): with 0 every host would count as
// dead, and beyond an hour a sweep never ends.
inline constexpr int MinIpTimeout = 1;
inline constexpr int MaxIpTimeout = 3600000;

// The range of historyRetention; the file's value is brought within it.
inline constexpr int MinHistoryRetention = 1;
inline constexpr int MaxHistoryRetention = 100000;
inline constexpr int DefaultHistoryRetention = 200;

// What the options file needs of the main window, so the model stays free of widgets.
class WindowPlacement {
public:
    virtual ~WindowPlacement() = default;
    virtual QSize screenSize() const = 0;
    // The window's outer bounds as they are now (its designed size before the load).
    virtual QRect bounds() const = 0;
    virtual void setLeft(int left) = 0;
    virtual void setTop(int top) = 0;
    virtual void setWidth(int width) = 0;
    virtual void setHeight(int height) = 0;
    // Show command as the file stores it (1 normal, 2 minimised, 3 maximised),
    // or nothing when the window system cannot say.
    virtual std::optional<int> showCommand() const = 0;
};

// The options file is small; a larger one is not read (nor replaced).
inline constexpr qint64 MaxOptionsFileSize = qint64(1) << 20;

// Loads the options file into `settings` and applies the window keys to
// `window`. `window` may be null: the window keys are then not read.
//
// A missing file reads as defaults. A file that is there but cannot be used
// (not a regular file, larger than MaxOptionsFileSize, unreadable, not text)
// also gives every default, and then fails with the problem, naming the
// file.
Result<void> loadOptions(const QString& path, ScanSettings& settings, WindowPlacement* window);
// Writes `settings` and the window keys of `window` into the options file,
// keeping the lines it does not write. `window` may be null: the window keys
// are then not written (a file's existing "Window" section is kept). A failed
// write fails with "Unable to write to <path>", and the previous file stays
// whole; so does a file that cannot be used (see loadOptions), which is left
// as it is.
Result<void> saveOptions(const QString& path, const ScanSettings& settings,
                         WindowPlacement* window);

// Where both front ends find the options file: "options.ini" in the folder
// exeDir when it is there, or when the folder can be written and is not one
// that programs are installed in (the configured install folder, or anything
// under /usr, /bin, /sbin, /opt, /snap); else "korvane/options.ini" in the
// user's configuration folder ($XDG_CONFIG_HOME, by default ~/.config).
QString optionsFilePath(const QString& exeDir);
// The same for the running program's folder.
QString optionsFilePath();

// The scans kept per target set: historyRetention, or the default where no
// options file set it.
int historyScansKept(const ScanSettings& settings);

// The settings that shape a scan's result, as the history keeps them:
// "key=value" lines named as in the options file; the port list and its
// timeout only when ports are scanned (scansPorts).
QString historySettingsText(const ScanSettings& settings);
