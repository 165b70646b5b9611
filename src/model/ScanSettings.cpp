// SPDX-License-Identifier: GPL-3.0-or-later
#include "model/ScanSettings.h"

#include "platform/BuildConfig.h"
#include "platform/ProfileFile.h"
#include "platform/Result.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#include <algorithm>
#include <limits>

namespace {
const QString kOptions = QStringLiteral("Options");
const QString kWindow = QStringLiteral("Window");
constexpr int kMaxRecentRanges = 10;

// How a key's value is read and written.
struct Flag {
    bool byDefault;
};
struct Number {
    int byDefault;
    int min = std::numeric_limits<int>::min();
    int max = std::numeric_limits<int>::max();
};
struct Text {
    QString byDefault;
    // Read without the blanks around it; written only once it is set, or
    // when the file has the key already.
    bool optional = false;
};
// Ranges joined by ";", written only once there is one to remember.
struct RangeList {};

// Every setting of the [Options] section: its field, its key, how it is
// stored. Saved in this order, so a file gains new keys at the end of its
// section and older files read as before. The [Window] section follows the
// window's placement, in load() and save() below.
template <typename Settings, typename Visit> void forEachSetting(Settings& s, Visit&& visit) {
    visit("ShowGridLines", s.showGridLines, Flag{false});
    visit("Scan Port", s.scanPorts, Flag{false});
    visit("Port", s.portList, Text{DefaultPortList});
    visit("Show Dead Host", s.showDeadHosts, Flag{true});
    visit("Only Scan IP", s.pingOnly, Flag{false});
    visit("Scan Thread", s.echoesInFlight, Number{DefaultScanThreads, 1});
    visit("IP Timeout", s.echoTimeout, Number{2000, MinIpTimeout, MaxIpTimeout});
    visit("Port Timeout", s.portTimeout, Number{100});
    visit("FirstIP", s.firstAddress, Text{QStringLiteral("0.0.0.0")});
    visit("EndIP", s.lastAddress, Text{QStringLiteral("0.0.0.0")});
    visit("AutoRefresh", s.autoRefresh, Flag{false});
    visit("AutoTime", s.autoRefreshMinutes, Number{1});
    visit("Parallel Probes", s.parallelProbes,
          Number{DefaultParallelProbes, MinParallelProbes, MaxParallelProbes});
    visit("Recent Ranges", s.recentRanges, RangeList{});
    visit("History Retention", s.historyRetention,
          Number{DefaultHistoryRetention, MinHistoryRetention, MaxHistoryRetention});
    visit("History Database", s.historyDatabase, Text{QString(), true});
    visit("Change Notifications", s.changeNotifications, Flag{true});
    visit("ARP Discovery", s.arpDiscovery, Flag{true});
    visit("TCP Ping", s.tcpPing, Flag{true});
    visit("TCP Ping Ports", s.tcpPingPorts, Text{DefaultTcpPingPorts});
    visit("mDNS Names", s.mdnsNames, Flag{true});
    visit("Service Discovery", s.serviceDiscovery, Flag{true});
}

struct Reader {
    const ProfileFile& f;
    void operator()(const char* key, bool& v, const Flag& k) const {
        v = f.readBool(kOptions, key, k.byDefault);
    }
    void operator()(const char* key, SharedFlag& v, const Flag& k) const {
        v = f.readBool(kOptions, key, k.byDefault);
    }
    void operator()(const char* key, int& v, const Number& k) const {
        v = std::clamp(f.readInteger(kOptions, key, k.byDefault), k.min, k.max);
    }
    void operator()(const char* key, QString& v, const Text& k) const {
        v = f.readString(kOptions, key, k.byDefault);
        if (k.optional)
            v = v.trimmed();
    }
    void operator()(const char* key, QStringList& v, RangeList) const {
        v.clear();
        const QStringList given = f.readString(kOptions, key, QString()).split(u';');
        for (const QString& r : given) {
            if (v.size() >= kMaxRecentRanges)
                break;
            if (!r.trimmed().isEmpty())
                v << r.trimmed();
        }
    }
};

struct Writer {
    ProfileFile& f;
    void operator()(const char* key, bool v, const Flag&) const { f.writeBool(kOptions, key, v); }
    void operator()(const char* key, const SharedFlag& v, const Flag&) const {
        f.writeBool(kOptions, key, v.load());
    }
    void operator()(const char* key, int v, const Number&) const {
        f.writeInteger(kOptions, key, v);
    }
    void operator()(const char* key, const QString& v, const Text& k) const {
        if (!k.optional || !v.isEmpty() || f.hasKey(kOptions, key))
            f.writeString(kOptions, key, v);
    }
    void operator()(const char* key, const QStringList& v, RangeList) const {
        if (!v.isEmpty() || f.hasKey(kOptions, key))
            f.writeString(kOptions, key, v.join(u';'));
    }
};

void load(ProfileFile& f, ScanSettings& s, WindowPlacement* w) {
    forEachSetting(s, Reader{f});

    const int state = f.readInteger(kWindow, "State", 1);
    s.windowState = state == 3 ? WindowShowState::Maximized : WindowShowState::Normal;
    if (!w)
        return;
    s.columnLayout = f.readString(kWindow, "Columns", QString()).trimmed();
    const QSize screen = w->screenSize();
    const QRect b = w->bounds();
    if (state == 3) {
        // The stored bounds are the maximised ones; the window keeps its
        // designed size, centred, for when it is restored.
        w->setLeft((screen.width() - b.width()) / 2);
        w->setTop((screen.height() - b.height()) / 2);
        return;
    }
    w->setLeft(f.readInteger(kWindow, "Left", (screen.width() - b.width()) / 2));
    w->setTop(f.readInteger(kWindow, "Top", (screen.height() - b.height()) / 2));
    w->setWidth(f.readInteger(kWindow, "Width", b.width()));
    w->setHeight(f.readInteger(kWindow, "Height", b.height()));
}

void save(ProfileFile& f, const ScanSettings& s, WindowPlacement* w) {
    forEachSetting(s, Writer{f});
    if (!w)
        return;
    if (const auto cmd = w->showCommand())
        f.writeInteger(kWindow, "State", *cmd);
    const QRect b = w->bounds();
    f.writeInteger(kWindow, "Left", b.left());
    f.writeInteger(kWindow, "Top", b.top());
    f.writeInteger(kWindow, "Width", b.width());
    f.writeInteger(kWindow, "Height", b.height());
    // Written last, so a file that has none gains it at the end of its section.
    if (!s.columnLayout.isEmpty() || f.hasKey(kWindow, "Columns"))
        f.writeString(kWindow, "Columns", s.columnLayout);
}

// Reads the file for either direction. Anything but a readable text file
// (or none at all) gives the problem's message, naming the file.
QString loadFile(ProfileFile& file) {
    const QString& path = file.path();
    switch (file.load(MaxOptionsFileSize)) {
    case ProfileFile::LoadStatus::Loaded:
        break;
    case ProfileFile::LoadStatus::Missing:
        return QString();
    case ProfileFile::LoadStatus::NotRegular:
        return QStringLiteral("The options file \"%1\" is not a regular file.").arg(path);
    case ProfileFile::LoadStatus::TooLarge:
        return QStringLiteral("The options file \"%1\" is larger than %2 MB.")
            .arg(path)
            .arg(MaxOptionsFileSize >> 20);
    case ProfileFile::LoadStatus::Unreadable:
        return QStringLiteral("Cannot read the options file \"%1\": %2")
            .arg(path, file.errorString());
    }
    if (!file.isText()) {
        file.parse(QByteArray());
        return QStringLiteral("The options file \"%1\" is not a text file.").arg(path);
    }
    return QString();
}
} // namespace

Result<void> loadOptions(const QString& path, ScanSettings& settings, WindowPlacement* window) {
    ProfileFile file(path);
    const QString problem = loadFile(file);
    // A file that cannot be used still gives every default.
    load(file, settings, window);
    if (!problem.isEmpty())
        return failure(problem);
    return {};
}

Result<void> saveOptions(const QString& path, const ScanSettings& settings,
                         WindowPlacement* window) {
    ProfileFile file(path);
    // What could not be read is not replaced: its content would be lost.
    if (!loadFile(file).isEmpty())
        return failure(QStringLiteral("Unable to write to %1").arg(path));
    save(file, settings, window);
    if (!file.save())
        return failure(QStringLiteral("Unable to write to %1").arg(path));
    return {};
}

namespace {
QString folderKey(const QString& dir) {
    const QFileInfo info(dir);
    const QString path = info.exists() ? info.canonicalFilePath() : info.absoluteFilePath();
    return QDir::cleanPath(path) + QLatin1Char('/');
}

// The folders packages and installs put programs in. A copy there keeps its
// options in the user's folder even where it could write beside itself (run
// as root): one user's settings never land in a folder every user shares.
bool isInstalledProgramFolder(const QString& exeDir) {
    const QString dir = folderKey(exeDir);
    if (dir == folderKey(QStringLiteral(KORVANE_INSTALL_BINDIR)))
        return true;
    for (const char* system : {"/usr/", "/bin/", "/sbin/", "/opt/", "/snap/"})
        if (dir.startsWith(QLatin1String(system)))
            return true;
    return false;
}
} // namespace

QString optionsFilePath(const QString& exeDir) {
    const QString beside = QDir(exeDir).filePath(QStringLiteral("options.ini"));
    if (QFileInfo::exists(beside) ||
        (!isInstalledProgramFolder(exeDir) && QFileInfo(exeDir).isWritable()))
        return beside;
    // An installed program: its folder is not ours to write.
    QString config = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    if (config.isEmpty())
        config = QDir::home().filePath(QStringLiteral(".config"));
    return QDir(config).filePath(QStringLiteral("korvane/options.ini"));
}

QString optionsFilePath() {
    return optionsFilePath(QCoreApplication::applicationDirPath());
}

int historyScansKept(const ScanSettings& settings) {
    return settings.historyRetention >= MinHistoryRetention ? settings.historyRetention
                                                            : DefaultHistoryRetention;
}

QString historySettingsText(const ScanSettings& settings) {
    QStringList lines{
        QStringLiteral("IP Timeout=%1").arg(settings.echoTimeout),
        QStringLiteral("Only Scan IP=%1").arg(settings.pingOnly ? 1 : 0),
        QStringLiteral("Show Dead Host=%1").arg(settings.showDeadHosts.load() ? 1 : 0),
        QStringLiteral("Parallel Probes=%1").arg(settings.parallelProbes),
        QStringLiteral("Scan Port=%1").arg(scansPorts(settings) ? 1 : 0),
    };
    if (scansPorts(settings)) {
        lines << QStringLiteral("Port=%1").arg(settings.portList);
        lines << QStringLiteral("Port Timeout=%1").arg(settings.portTimeout);
    }
    return lines.join(u'\n');
}
