// SPDX-License-Identifier: GPL-3.0-or-later
#include "hostinfo/ReverseLookupPool.h"

#include "hostinfo/ReverseLookup.h"
#include "model/Ipv4Address.h"
#include "model/Ipv6Address.h"
#include "model/UnknownHostName.h"
#include "net/DnsResolver.h"
#include "net/ProbeLoop.h"
#include "scan/UiDispatcher.h"

#include <QElapsedTimer>

#include <arpa/inet.h>

#include <cstdio>
#include <utility>

ReverseLookupPool::ReverseLookupPool(UiDispatcher& dispatcher, ProbeLoop& loop)
    : m_dispatcher(dispatcher), m_loop(loop), m_state(std::make_shared<State>()) {}

ReverseLookupPool::~ReverseLookupPool() {
    shutdown();
    releaseResolver();
}

DnsResolver* ReverseLookupPool::resolver() {
    if (!m_resolverTried) {
        m_resolverTried = true;
        Result<std::unique_ptr<DnsResolver>> opened = DnsResolver::opened(m_loop);
        if (opened)
            m_resolver = std::move(opened).value();
        else
            std::fprintf(stderr, "%s\n", opened.error().message.toUtf8().constData());
    }
    return m_resolver.get();
}

void ReverseLookupPool::submit(std::shared_ptr<ReverseLookup> job) {
    {
        std::lock_guard lock(m_state->mutex);
        if (m_state->closed)
            return;
        ++m_state->unanswered;
    }
    auto name = [state = m_state, job](const QString& found) {
        if (!state->closed)
            job->setName(found.isEmpty() ? unknownHostName() : found);
    };
    const bool posted = m_loop.post([this, job, name] {
        // Loop thread: the answers go to the UI thread together.
        auto answer = [this, job, name](const QString& found) {
            name(found);
            queueAnswer(job);
        };
        DnsResolver* r = m_state->closed ? nullptr : resolver();
        if (!r) {
            answer(QString());
            return;
        }
        if (const std::optional<Ipv4Address> a = Ipv4Address::fromNumericName(job->ip())) {
            r->lookUpAddress(a->toNetworkOrder(), answer);
            return;
        }
        // An IPv6 address (its zone aside) is looked up through ip6.arpa.
        if (Ipv6Address::hasIpv6Form(job->ip())) {
            if (const Result<Ipv6Address> a = Ipv6Address::parse(job->ip())) {
                r->lookUpAddress6(a->bytes(), answer);
                return;
            }
        }
        answer(QString());
    });
    if (!posted) {
        // No loop to look up on: the cell gets the unknown-name marker.
        name(QString());
        postAnswers(m_dispatcher, m_state, {job});
    }
}

void ReverseLookupPool::queueAnswer(std::shared_ptr<ReverseLookup> job) {
    if (m_state->closed)
        return;
    m_answered.push_back(std::move(job));
    if (m_flushTimer)
        return;
    m_flushTimer = m_loop.addTimer(AnswerDelay, [this] {
        m_flushTimer = 0;
        postAnswers(m_dispatcher, m_state, std::exchange(m_answered, {}));
    });
}

void ReverseLookupPool::postAnswers(UiDispatcher& dispatcher, std::shared_ptr<State> state,
                                    std::vector<std::shared_ptr<ReverseLookup>> jobs) {
    if (jobs.empty() || state->closed)
        return;
    dispatcher.post(
        [&dispatcher, state, jobs = std::move(jobs)] { writeAnswers(dispatcher, state, jobs, 0); });
}

void ReverseLookupPool::writeAnswers(UiDispatcher& dispatcher, const std::shared_ptr<State>& state,
                                     const std::vector<std::shared_ptr<ReverseLookup>>& jobs,
                                     size_t from) {
    // A budget per turn of the UI thread: the rest goes behind what else
    // waits there (input, paint, timers).
    QElapsedTimer clock;
    clock.start();
    for (size_t i = from; i < jobs.size(); ++i) {
        if (state->closed)
            return;
        if (i > from && clock.elapsed() >= WriteBudgetMs) {
            std::vector<std::shared_ptr<ReverseLookup>> rest(jobs.begin() + qsizetype(i),
                                                             jobs.end());
            dispatcher.post([&dispatcher, state, rest = std::move(rest)] {
                writeAnswers(dispatcher, state, rest, 0);
            });
            return;
        }
        jobs[i]->updateItem();
        std::vector<std::function<void()>> callbacks;
        {
            std::lock_guard lock(state->mutex);
            callbacks = answeredLocked(*state);
        }
        for (auto& done : callbacks)
            done();
    }
}

void ReverseLookupPool::shutdown() {
    {
        std::lock_guard lock(m_state->mutex);
        if (m_state->closed)
            return;
        m_state->closed = true;
        m_state->whenAnswered.clear();
    }
    m_loop.post([this] {
        if (m_resolver)
            m_resolver->cancelAll();
        if (m_flushTimer)
            m_loop.cancelTimer(m_flushTimer);
        m_flushTimer = 0;
        m_answered.clear();
    });
}

void ReverseLookupPool::releaseResolver() {
    m_resolver.reset();
}

std::vector<std::function<void()>> ReverseLookupPool::answeredLocked(State& state) {
    state.unanswered -= 1;
    if (state.unanswered > 0)
        return {};
    return std::exchange(state.whenAnswered, {});
}

int ReverseLookupPool::unanswered() const {
    std::lock_guard lock(m_state->mutex);
    return m_state->unanswered;
}

void ReverseLookupPool::whenAnswered(std::function<void()> done) {
    {
        std::lock_guard lock(m_state->mutex);
        if (m_state->closed)
            return;
        if (m_state->unanswered > 0) {
            m_state->whenAnswered.push_back(std::move(done));
            return;
        }
    }
    done();
}
