// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/DesktopNotifier.h"

#include "platform/ProductInfo.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QSystemTrayIcon>
#include <QVariantMap>

namespace {
const QString kService = QStringLiteral("org.freedesktop.Notifications");

bool notificationServiceRunning(const QDBusConnection& bus) {
    if (!bus.isConnected() || !bus.interface())
        return false;
    QDBusConnectionInterface* names = bus.interface();
    if (names->isServiceRegistered(kService))
        return true;
    // A service the bus starts on first use.
    const QDBusReply<QStringList> activatable = names->activatableServiceNames();
    return activatable.isValid() && activatable.value().contains(kService);
}
} // namespace

DesktopNotifier::DesktopNotifier(QObject* owner, QIcon icon)
    : m_owner(owner), m_icon(std::move(icon)) {}

void DesktopNotifier::notify(const QString& title, const QString& body) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (notificationServiceRunning(bus)) {
        QDBusMessage call = QDBusMessage::createMethodCall(
            kService, QStringLiteral("/org/freedesktop/Notifications"), kService,
            QStringLiteral("Notify"));
        // app_name, replaces_id, app_icon, summary, body, actions, hints,
        // expire_timeout (-1: the server's default).
        call << ProductInfo::ProductName << uint(0) << QString() << title << body << QStringList()
             << QVariantMap() << int(-1);
        // Sent, not waited for: the window never stalls on the desktop.
        bus.send(call);
        return;
    }
    if (!QSystemTrayIcon::isSystemTrayAvailable())
        return;
    if (!m_tray) {
        m_tray = new QSystemTrayIcon(m_icon, m_owner);
        m_tray->setToolTip(ProductInfo::ProductName);
        m_tray->show();
    }
    m_tray->showMessage(title, body);
}
