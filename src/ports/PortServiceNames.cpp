// SPDX-License-Identifier: GPL-3.0-or-later
#include "ports/PortServiceNames.h"

#include <QHash>
#include <QMutex>
#include <QMutexLocker>
#include <QStringList>

#include <netdb.h>
#include <netinet/in.h>

#include <cerrno>
#include <vector>

namespace {

// getservbyport keeps its answer in static storage; the reentrant form with
// a buffer of our own is safe beside other threads that read the database.
QString lookUp(int port) {
    std::vector<char> buffer(1024);
    // An entry with many aliases may need more room; the bound keeps a
    // broken database from growing the buffer without end.
    while (buffer.size() <= 65536) {
        servent entry{};
        servent* found = nullptr;
        const int rc = getservbyport_r(htons(static_cast<uint16_t>(port)), "tcp", &entry,
                                       buffer.data(), buffer.size(), &found);
        if (rc == ERANGE) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        if (rc != 0 || !found || !found->s_name)
            return QString();
        return QString::fromLocal8Bit(found->s_name);
    }
    return QString();
}

} // namespace

QString tcpServiceName(int port) {
    if (port < 1 || port > 65535)
        return QString();
    static QMutex mutex;
    static QHash<int, QString> names;
    QMutexLocker lock(&mutex);
    // Ports without a name are kept too, so a miss is not looked up again.
    auto it = names.constFind(port);
    if (it == names.constEnd())
        it = names.insert(port, lookUp(port));
    return *it;
}

QString portServicesText(const QString& portCell) {
    QStringList lines;
    const QStringList entries = portCell.split(u',', Qt::SkipEmptyParts);
    for (const QString& raw : entries) {
        const QString entry = raw.trimmed();
        if (entry.isEmpty())
            continue;
        bool ok = false;
        const int port = entry.toInt(&ok, 10);
        const QString name = ok ? tcpServiceName(port) : QString();
        lines << (name.isEmpty() ? entry : entry + u' ' + name);
    }
    return lines.join(u'\n');
}
