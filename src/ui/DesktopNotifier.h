// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "history/ChangeNotifier.h"

#include <QIcon>
#include <QPointer>

class QObject;
class QSystemTrayIcon;

// A desktop notification: through the freedesktop notification service on
// the session bus when it is there, else as the system tray's message when
// the desktop has a tray, else not at all.
class DesktopNotifier : public ChangeNotifier {
public:
    // owner keeps the tray icon, once one is needed; icon is its picture.
    DesktopNotifier(QObject* owner, QIcon icon);
    void notify(const QString& title, const QString& body) override;

private:
    QObject* m_owner;
    QIcon m_icon;
    QPointer<QSystemTrayIcon> m_tray;
};
