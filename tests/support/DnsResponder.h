// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>

// A scripted DNS server on UDP, on a thread of its own: answers A and PTR
// questions from its tables, "no such name" for anything else, and never
// answers the names it was told to ignore. Bound in the network namespace
// of the thread that starts it. Names may hold any bytes (a hostile
// server's answers).
class DnsResponder {
public:
    DnsResponder() = default;
    ~DnsResponder();
    DnsResponder(const DnsResponder&) = delete;
    DnsResponder& operator=(const DnsResponder&) = delete;

    bool start(const QString& address, uint16_t port = 53);
    void stop();

    // The addresses (dotted, in answer order) of a name.
    void addA(const QByteArray& name, const QList<QByteArray>& addresses);
    // The PTR name of a dotted IPv4 address or of an IPv6 address in its
    // text form.
    void addPtr(const QByteArray& address, const QByteArray& name);
    // Questions about the name (or, with "*", every question) go unanswered.
    void ignore(const QByteArray& name);

    // Questions received so far.
    int questions() const { return m_questions.load(); }

private:
    void run();
    QByteArray answer(const QByteArray& query);

    int m_fd = -1;
    int m_stopFd = -1;
    std::thread m_thread;
    std::mutex m_mutex;
    QHash<QByteArray, QList<QByteArray>> m_a;
    QHash<QByteArray, QByteArray> m_ptr;
    QList<QByteArray> m_ignored;
    std::atomic<int> m_questions{0};
};
