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

namespace {
const QString kOptions = QStringLiteral("Options");
const QString kWindow = QStringLiteral("Window");
constexpr int kMaxRecentRanges = 10;

void load(ProfileFile& f, ScanSettings& s, WindowPlacement* w) {
    s.ShowGridLines = f.readBool(kOptions, "ShowGridLines", false);
    s.ScanPort = f.readBool(kOptions, "Scan Port", false);
    s.PortList = f.readString(kOptions, "Port", DefaultPortList);
    s.ShowDeadHost = f.readBool(kOptions, "Show Dead Host", true);
    s.OnlyScanIP = f.readBool(kOptions, "Only Scan IP", false);
    s.ScanThreads = f.readInteger(kOptions, "Scan Thread", DefaultScanThreads);
    if (s.ScanThreads < 1)
        s.ScanThreads = 1;
    s.IPTimeout =
        std::clamp(f.readInteger(kOptions, "IP Timeout", 2000), MinIpTimeout, MaxIpTimeout);
    s.PortTimeout = f.readInteger(kOptions, "Port Timeout", 100);
    s.FirstIP = f.readString(kOptions, "FirstIP", "0.0.0.0");
    s.EndIP = f.readString(kOptions, "EndIP", "0.0.0.0");
    s.AutoRefresh = f.readBool(kOptions, "AutoRefresh", false);
    s.AutoTime = f.readInteger(kOptions, "AutoTime", 1);
    // Read last, so a file without it reads as before: one probe at a time.
    s.ParallelProbes = std::clamp(f.readInteger(kOptions, "Parallel Probes", DefaultParallelProbes),
                                  MinParallelProbes, MaxParallelProbes);
    s.RecentRanges.clear();
    const QStringList recent = f.readString(kOptions, "Recent Ranges", QString()).split(u';');
    for (const QString& r : recent) {
        if (s.RecentRanges.size() >= kMaxRecentRanges)
            break;
        if (!r.trimmed().isEmpty())
            s.RecentRanges << r.trimmed();
    }
    s.HistoryRetention =
        std::clamp(f.readInteger(kOptions, "History Retention", DefaultHistoryRetention),
                   MinHistoryRetention, MaxHistoryRetention);
    s.HistoryDatabase = f.readString(kOptions, "History Database", QString()).trimmed();
    s.ChangeNotifications = f.readBool(kOptions, "Change Notifications", true);

    const int state = f.readInteger(kWindow, "State", 1);
    s.WindowState = state == 3 ? WindowShowState::Maximized : WindowShowState::Normal;
    if (!w)
        return;
    s.ColumnLayout = f.readString(kWindow, "Columns", QString()).trimmed();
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
    f.writeBool(kOptions, "ShowGridLines", s.ShowGridLines);
    f.writeBool(kOptions, "Scan Port", s.ScanPort);
    f.writeString(kOptions, "Port", s.PortList);
    f.writeBool(kOptions, "Show Dead Host", s.ShowDeadHost);
    f.writeBool(kOptions, "Only Scan IP", s.OnlyScanIP);
    f.writeInteger(kOptions, "Scan Thread", s.ScanThreads);
    f.writeInteger(kOptions, "IP Timeout", s.IPTimeout);
    f.writeInteger(kOptions, "Port Timeout", s.PortTimeout);
    f.writeString(kOptions, "FirstIP", s.FirstIP);
    f.writeString(kOptions, "EndIP", s.EndIP);
    f.writeBool(kOptions, "AutoRefresh", s.AutoRefresh);
    f.writeInteger(kOptions, "AutoTime", s.AutoTime);
    f.writeInteger(kOptions, "Parallel Probes", s.ParallelProbes);
    // A file gains the key only once there is a range to remember.
    if (!s.RecentRanges.isEmpty() || f.hasKey(kOptions, "Recent Ranges"))
        f.writeString(kOptions, "Recent Ranges", s.RecentRanges.join(u';'));
    f.writeInteger(kOptions, "History Retention", s.HistoryRetention);
    if (!s.HistoryDatabase.isEmpty() || f.hasKey(kOptions, "History Database"))
        f.writeString(kOptions, "History Database", s.HistoryDatabase);
    f.writeBool(kOptions, "Change Notifications", s.ChangeNotifications);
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
    if (!s.ColumnLayout.isEmpty() || f.hasKey(kWindow, "Columns"))
        f.writeString(kWindow, "Columns", s.ColumnLayout);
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

QString OptionsFilePath(const QString& exeDir) {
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

QString OptionsFilePath() {
    return OptionsFilePath(QCoreApplication::applicationDirPath());
}

int HistoryScansKept(const ScanSettings& settings) {
    return settings.HistoryRetention >= MinHistoryRetention ? settings.HistoryRetention
                                                            : DefaultHistoryRetention;
}

QString HistorySettingsText(const ScanSettings& settings) {
    QStringList lines{
        QStringLiteral("IP Timeout=%1").arg(settings.IPTimeout),
        QStringLiteral("Only Scan IP=%1").arg(settings.OnlyScanIP ? 1 : 0),
        QStringLiteral("Show Dead Host=%1").arg(settings.ShowDeadHost.load() ? 1 : 0),
        QStringLiteral("Parallel Probes=%1").arg(settings.ParallelProbes),
        QStringLiteral("Scan Port=%1").arg(ScansPorts(settings) ? 1 : 0),
    };
    if (ScansPorts(settings)) {
        lines << QStringLiteral("Port=%1").arg(settings.PortList);
        lines << QStringLiteral("Port Timeout=%1").arg(settings.PortTimeout);
    }
    return lines.join(u'\n');
}
