// SPDX-License-Identifier: GPL-3.0-or-later
#include "model/ScanSettings.h"

#include "platform/BuildConfig.h"
#include "platform/KorvaneError.h"
#include "platform/ProfileFile.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#include <algorithm>

namespace {
const QString kOptions = QStringLiteral("Options");
const QString kWindow = QStringLiteral("Window");
constexpr int kMaxRecentRanges = 10;

void load(ProfileFile& f, ScanSettings& s, WindowPlacement* w) {
    s.showGridLines = f.readBool(kOptions, "ShowGridLines", false);
    s.scanPort = f.readBool(kOptions, "Scan Port", false);
    s.portList = f.readString(kOptions, "Port", DefaultPortList);
    s.showDeadHost = f.readBool(kOptions, "Show Dead Host", true);
    s.onlyScanIp = f.readBool(kOptions, "Only Scan IP", false);
    s.scanThreads = f.readInteger(kOptions, "Scan Thread", DefaultScanThreads);
    if (s.scanThreads < 1)
        s.scanThreads = 1;
    s.ipTimeout =
        std::clamp(f.readInteger(kOptions, "IP Timeout", 2000), MinIpTimeout, MaxIpTimeout);
    s.portTimeout = f.readInteger(kOptions, "Port Timeout", 100);
    s.firstIp = f.readString(kOptions, "FirstIP", "0.0.0.0");
    s.endIp = f.readString(kOptions, "EndIP", "0.0.0.0");
    s.autoRefresh = f.readBool(kOptions, "AutoRefresh", false);
    s.autoTime = f.readInteger(kOptions, "AutoTime", 1);
    // Read last, so a file without it reads as before: one probe at a time.
    s.parallelProbes = std::clamp(f.readInteger(kOptions, "Parallel Probes", DefaultParallelProbes),
                                  MinParallelProbes, MaxParallelProbes);
    s.recentRanges.clear();
    const QStringList recent = f.readString(kOptions, "Recent Ranges", QString()).split(u';');
    for (const QString& r : recent) {
        if (s.recentRanges.size() >= kMaxRecentRanges)
            break;
        if (!r.trimmed().isEmpty())
            s.recentRanges << r.trimmed();
    }
    s.historyRetention =
        std::clamp(f.readInteger(kOptions, "History Retention", DefaultHistoryRetention),
                   MinHistoryRetention, MaxHistoryRetention);
    s.historyDatabase = f.readString(kOptions, "History Database", QString()).trimmed();
    s.changeNotifications = f.readBool(kOptions, "Change Notifications", true);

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
    f.writeBool(kOptions, "ShowGridLines", s.showGridLines);
    f.writeBool(kOptions, "Scan Port", s.scanPort);
    f.writeString(kOptions, "Port", s.portList);
    f.writeBool(kOptions, "Show Dead Host", s.showDeadHost);
    f.writeBool(kOptions, "Only Scan IP", s.onlyScanIp);
    f.writeInteger(kOptions, "Scan Thread", s.scanThreads);
    f.writeInteger(kOptions, "IP Timeout", s.ipTimeout);
    f.writeInteger(kOptions, "Port Timeout", s.portTimeout);
    f.writeString(kOptions, "FirstIP", s.firstIp);
    f.writeString(kOptions, "EndIP", s.endIp);
    f.writeBool(kOptions, "AutoRefresh", s.autoRefresh);
    f.writeInteger(kOptions, "AutoTime", s.autoTime);
    f.writeInteger(kOptions, "Parallel Probes", s.parallelProbes);
    // A file gains the key only once there is a range to remember.
    if (!s.recentRanges.isEmpty() || f.hasKey(kOptions, "Recent Ranges"))
        f.writeString(kOptions, "Recent Ranges", s.recentRanges.join(u';'));
    f.writeInteger(kOptions, "History Retention", s.historyRetention);
    if (!s.historyDatabase.isEmpty() || f.hasKey(kOptions, "History Database"))
        f.writeString(kOptions, "History Database", s.historyDatabase);
    f.writeBool(kOptions, "Change Notifications", s.changeNotifications);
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

void loadOptions(const QString& path, ScanSettings& settings, WindowPlacement* window) {
    ProfileFile file(path);
    const QString problem = loadFile(file);
    // A file that cannot be used still gives every default.
    load(file, settings, window);
    if (!problem.isEmpty())
        throw KorvaneError(problem);
}

void saveOptions(const QString& path, const ScanSettings& settings, WindowPlacement* window) {
    ProfileFile file(path);
    // What could not be read is not replaced: its content would be lost.
    if (!loadFile(file).isEmpty())
        throw KorvaneError(QStringLiteral("Unable to write to %1").arg(path));
    save(file, settings, window);
    if (!file.save())
        throw KorvaneError(QStringLiteral("Unable to write to %1").arg(path));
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
        QStringLiteral("IP Timeout=%1").arg(settings.ipTimeout),
        QStringLiteral("Only Scan IP=%1").arg(settings.onlyScanIp ? 1 : 0),
        QStringLiteral("Show Dead Host=%1").arg(settings.showDeadHost.load() ? 1 : 0),
        QStringLiteral("Parallel Probes=%1").arg(settings.parallelProbes),
        QStringLiteral("Scan Port=%1").arg(scansPorts(settings) ? 1 : 0),
    };
    if (scansPorts(settings)) {
        lines << QStringLiteral("Port=%1").arg(settings.portList);
        lines << QStringLiteral("Port Timeout=%1").arg(settings.portTimeout);
    }
    return lines.join(u'\n');
}
