// SPDX-License-Identifier: GPL-3.0-or-later
#include "net/DnsResolver.h"

#include "platform/ControlCharacters.h"

#include <QCoreApplication>
#include <QFile>

#include <ares.h>
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/epoll.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <memory>
#include <mutex>

namespace {

// The time-out and the tries of the system resolver, which this library
// version does not read from resolv.conf: its own defaults (four tries, each
// twice as long as the last) would keep a silent server's lookup going for
// over a minute where the system resolver gives up after ten seconds.
struct Timing {
    int timeoutSeconds = 5;
    int attempts = 2;
};

// One "options" line (or RES_OPTIONS), with the system resolver's bounds.
void readOptions(const QByteArray& options, Timing& timing) {
    for (const QByteArray& word : options.simplified().split(' ')) {
        if (word.startsWith("timeout:"))
            timing.timeoutSeconds = std::clamp(word.mid(8).toInt(), 1, 30);
        else if (word.startsWith("attempts:"))
            timing.attempts = std::clamp(word.mid(9).toInt(), 1, 5);
    }
}

Timing systemTiming() {
    Timing timing;
    QFile file(QStringLiteral("/etc/resolv.conf"));
    if (file.open(QIODevice::ReadOnly)) {
        // A resolv.conf is a few lines; a huge file is not read through.
        for (int line = 0; line < 4096 && !file.atEnd(); ++line) {
            const QByteArray text = file.readLine(4096);
            if (text.startsWith("options") && text.size() > 7 &&
                (text[7] == ' ' || text[7] == '\t'))
                readOptions(text.mid(8), timing);
        }
    }
    // The environment has the last word, as there.
    readOptions(qgetenv("RES_OPTIONS"), timing);
    return timing;
}

// Dotted text in every form inet_aton reads (as the system resolver takes a
// numeric name), and nothing after it: such a name is never looked up.
std::optional<uint32_t> numericAddress(const QByteArray& name) {
    for (char c : name) {
        if (!std::isxdigit(static_cast<unsigned char>(c)) && c != '.' && c != 'x' && c != 'X')
            return std::nullopt;
    }
    in_addr a{};
    if (::inet_aton(name.constData(), &a) == 0)
        return std::nullopt;
    return a.s_addr;
}

void initLibrary() {
    static std::once_flag once;
    std::call_once(once, [] { ares_library_init(ARES_LIB_INIT_ALL); });
}

} // namespace

// What a library callback gets: which lookup of which resolver it answers.
struct DnsResolver::Ticket {
    DnsResolver* resolver;
    uint64_t id;
};

DnsResolver::DnsResolver(ProbeLoop& loop) : m_loop(loop) {}

DnsResolver::~DnsResolver() {
    m_destroying = true;
    for (const auto& [id, lookup] : m_lookups) {
        if (lookup.startTimer)
            m_loop.cancelTimer(lookup.startTimer);
    }
    m_lookups.clear();
    if (m_timer)
        m_loop.cancelTimer(m_timer);
    if (m_dropTimer)
        m_loop.cancelTimer(m_dropTimer);
    // Ends every query unreported and closes the sockets at once (their
    // watches go with them); nothing is sent or waited for.
    if (m_channel)
        ares_destroy(m_channel);
}

Result<std::unique_ptr<DnsResolver>> DnsResolver::opened(ProbeLoop& loop) {
    auto resolver = std::make_unique<DnsResolver>(loop);
    if (Result<void> open = resolver->open(); !open)
        return Unexpected(std::move(open).error());
    return resolver;
}

Result<void> DnsResolver::open() {
    initLibrary();
    ares_options options{};
    int mask = ARES_OPT_LOOKUPS | ARES_OPT_SOCK_STATE_CB;
    // The hosts file first, then the name servers.
    char lookups[] = "fb";
    options.lookups = lookups;
    options.sock_state_cb = &DnsResolver::socketStateChanged;
    options.sock_state_cb_data = this;
    const Timing timing = systemTiming();
    options.timeout = timing.timeoutSeconds * 1000;
    options.tries = timing.attempts;
    mask |= ARES_OPT_TIMEOUTMS | ARES_OPT_TRIES;
    ares_channel channel = nullptr;
    const int rc = ares_init_options(&channel, &options, mask);
    if (rc != ARES_SUCCESS)
        return failure(
            QCoreApplication::translate("DnsResolver", "Unable to set up the name resolver: %1")
                .arg(QString::fromLocal8Bit(ares_strerror(rc))));
    m_channel = channel;
    m_firstTryTimeout = std::chrono::milliseconds(options.timeout);
    return {};
}

uint64_t DnsResolver::add(Lookup lookup) {
    const uint64_t id = m_nextId++;
    // Started on the loop's next turn, so an answer from the hosts file never
    // reaches done before the caller has the id.
    lookup.startTimer = m_loop.addTimer(std::chrono::milliseconds(0), [this, id] { start(id); });
    m_lookups.emplace(id, std::move(lookup));
    return id;
}

uint64_t DnsResolver::lookUpName(const QString& name, NameDone done) {
    Lookup lookup;
    lookup.name = name;
    lookup.nameDone = std::move(done);
    return add(std::move(lookup));
}

uint64_t DnsResolver::lookUpAddress(uint32_t ipv4NetworkOrder, AddressDone done) {
    Lookup lookup;
    lookup.byName = false;
    lookup.address = ipv4NetworkOrder;
    lookup.addressDone = std::move(done);
    return add(std::move(lookup));
}

uint64_t DnsResolver::lookUpAddress6(const std::array<uint8_t, 16>& bytes, AddressDone done) {
    Lookup lookup;
    lookup.byName = false;
    lookup.ipv6 = true;
    lookup.address6 = bytes;
    lookup.addressDone = std::move(done);
    return add(std::move(lookup));
}

bool DnsResolver::take(uint64_t id, Lookup* out) {
    auto it = m_lookups.find(id);
    if (it == m_lookups.end())
        return false;
    if (it->second.startTimer)
        m_loop.cancelTimer(it->second.startTimer);
    if (it->second.started)
        --m_startedLookups;
    *out = std::move(it->second);
    m_lookups.erase(it);
    return true;
}

void DnsResolver::start(uint64_t id) {
    auto it = m_lookups.find(id);
    if (it == m_lookups.end())
        return;
    Lookup& lookup = it->second;
    lookup.startTimer = 0;
    if (lookup.byName) {
        const QByteArray bytes = lookup.name.toUtf8();
        std::optional<uint32_t> address;
        if (!bytes.isEmpty())
            address = numericAddress(bytes);
        if (bytes.isEmpty() || address || !m_channel) {
            Lookup done;
            if (take(id, &done))
                done.nameDone(address);
            return;
        }
        ares_addrinfo_hints hints{};
        hints.ai_family = AF_INET;
        lookup.started = true;
        ++m_startedLookups;
        ++m_libraryQueries;
        ++m_inLibrary;
        // `lookup` may be gone once this returns: the hosts file answers at once.
        ares_getaddrinfo(m_channel, bytes.constData(), nullptr, &hints, &DnsResolver::nameAnswered,
                         new Ticket{this, id});
        --m_inLibrary;
    } else {
        if (!m_channel) {
            Lookup done;
            if (take(id, &done))
                done.addressDone(QString());
            return;
        }
        // Copied out: `lookup` may be gone before the library is done with
        // the address.
        in_addr a{};
        a.s_addr = lookup.address;
        in6_addr a6{};
        std::memcpy(&a6, lookup.address6.data(), sizeof a6);
        const bool ipv6 = lookup.ipv6;
        lookup.started = true;
        ++m_startedLookups;
        ++m_libraryQueries;
        ++m_inLibrary;
        ares_gethostbyaddr(m_channel, ipv6 ? static_cast<const void*>(&a6) : &a,
                           ipv6 ? int(sizeof a6) : int(sizeof a), ipv6 ? AF_INET6 : AF_INET,
                           &DnsResolver::addressAnswered, new Ticket{this, id});
        --m_inLibrary;
    }
    // Asking the library for its next time-out walks every query it holds:
    // once per start, a long list of lookups would cost the square of its
    // length. A new query's first try ends no sooner than the timer armed
    // already, unless that one waits for a later try.
    if (!m_timer || m_timerDue > std::chrono::steady_clock::now() + m_firstTryTimeout)
        rearmTimer();
}

void DnsResolver::nameAnswered(void* arg, int status, int, ares_addrinfo* result) {
    const std::unique_ptr<Ticket> ticket(static_cast<Ticket*>(arg));
    DnsResolver* self = ticket->resolver;
    --self->m_libraryQueries;
    std::optional<uint32_t> address;
    if (status == ARES_SUCCESS && result) {
        for (const ares_addrinfo_node* node = result->nodes; node; node = node->ai_next) {
            if (node->ai_family == AF_INET && node->ai_addr) {
                address = reinterpret_cast<const sockaddr_in*>(node->ai_addr)->sin_addr.s_addr;
                break;
            }
        }
    }
    if (result)
        ares_freeaddrinfo(result);
    Lookup lookup;
    if (self->m_destroying || !self->take(ticket->id, &lookup))
        return;
    lookup.nameDone(address);
}

void DnsResolver::addressAnswered(void* arg, int status, int, hostent* host) {
    const std::unique_ptr<Ticket> ticket(static_cast<Ticket*>(arg));
    DnsResolver* self = ticket->resolver;
    --self->m_libraryQueries;
    QString name;
    // A name longer than the system's limit for one is no name, as there.
    if (status == ARES_SUCCESS && host && host->h_name && std::strlen(host->h_name) < NI_MAXHOST)
        // A hosts file or a name server can hand back any bytes.
        name = blankControlCharacters(QString::fromUtf8(host->h_name));
    Lookup lookup;
    if (self->m_destroying || !self->take(ticket->id, &lookup))
        return;
    lookup.addressDone(name);
}

void DnsResolver::cancel(uint64_t id) {
    Lookup lookup;
    if (take(id, &lookup))
        dropQueriesIfIdle();
}

void DnsResolver::cancelAll() {
    for (const auto& [id, lookup] : m_lookups) {
        if (lookup.startTimer)
            m_loop.cancelTimer(lookup.startTimer);
    }
    m_lookups.clear();
    m_startedLookups = 0;
    dropQueriesIfIdle();
}

void DnsResolver::dropQueriesIfIdle() {
    if (m_destroying || m_libraryQueries == 0 || m_startedLookups != 0)
        return;
    // The library's queries cannot be cancelled one by one; once none is
    // awaited they all go, with their sockets, rather than wait for their
    // servers. From inside a library call that has to wait for its end.
    if (m_inLibrary > 0) {
        if (!m_dropTimer)
            m_dropTimer = m_loop.addTimer(std::chrono::milliseconds(0), [this] {
                m_dropTimer = 0;
                dropQueriesIfIdle();
            });
        return;
    }
    ++m_inLibrary;
    ares_cancel(m_channel);
    --m_inLibrary;
    rearmTimer();
}

void DnsResolver::socketStateChanged(void* data, int fd, int readable, int writable) {
    static_cast<DnsResolver*>(data)->onSocketState(fd, readable != 0, writable != 0);
}

void DnsResolver::onSocketState(int fd, bool readable, bool writable) {
    if (!readable && !writable) {
        if (m_watched.erase(fd))
            m_loop.unwatch(fd);
        return;
    }
    const uint32_t events = (readable ? EPOLLIN : 0u) | (writable ? EPOLLOUT : 0u);
    if (m_watched.count(fd)) {
        m_loop.modify(fd, events);
        return;
    }
    // A socket the loop refuses still has its query end: the timer runs the
    // library's time-outs.
    if (m_loop.watch(fd, events, [this, fd](uint32_t ready) {
            const bool in = (ready & (EPOLLIN | EPOLLERR | EPOLLHUP)) != 0;
            const bool out = (ready & (EPOLLOUT | EPOLLERR | EPOLLHUP)) != 0;
            process(in ? fd : ARES_SOCKET_BAD, out ? fd : ARES_SOCKET_BAD);
        }))
        m_watched.insert(fd);
}

void DnsResolver::process(int readFd, int writeFd) {
    ++m_inLibrary;
    ares_process_fd(m_channel, readFd, writeFd);
    --m_inLibrary;
    rearmTimer();
}

void DnsResolver::rearmTimer() {
    if (m_destroying || !m_channel)
        return;
    if (m_timer) {
        m_loop.cancelTimer(m_timer);
        m_timer = 0;
    }
    timeval tv{};
    if (!ares_timeout(m_channel, nullptr, &tv))
        return;
    // Rounded up: a timer that ran a little early would find nothing due.
    const int64_t ms = int64_t(tv.tv_sec) * 1000 + (tv.tv_usec + 999) / 1000;
    m_timerDue = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    m_timer = m_loop.addTimer(std::chrono::milliseconds(ms), [this] {
        m_timer = 0;
        process(ARES_SOCKET_BAD, ARES_SOCKET_BAD);
    });
}
