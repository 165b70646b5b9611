// SPDX-License-Identifier: GPL-3.0-or-later
#include "hostinfo/ReverseLookupPool.h"

#include "core/UiDispatcher.h"
#include "core/UnknownHostName.h"
#include "hostinfo/ReverseLookup.h"
#include "platform/DnsResolver.h"
#include "platform/ProbeLoop.h"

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
        QString error;
        m_resolver = DnsResolver::opened(m_loop, &error);
        if (!m_resolver)
            std::fprintf(stderr, "%s\n", error.toUtf8().constData());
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
    auto answer = [this, state = m_state, job](const QString& name) {
        if (state->closed)
            return;
        job->setName(name.isEmpty() ? UnknownHostName() : name);
        m_dispatcher.post([state, job] {
            if (state->closed)
                return;
            job->updateItem();
            std::vector<std::function<void()>> callbacks;
            {
                std::lock_guard lock(state->mutex);
                callbacks = answeredLocked(*state);
            }
            for (auto& done : callbacks)
                done();
        });
    };
    const bool posted = m_loop.post([this, job, answer] {
        DnsResolver* r = m_state->closed ? nullptr : resolver();
        in_addr a{};
        if (!r || ::inet_aton(job->IP().toLatin1().constData(), &a) == 0) {
            answer(QString());
            return;
        }
        r->lookUpAddress(a.s_addr, answer);
    });
    if (!posted) {
        // No loop to look up on: the cell gets the unknown-name marker.
        answer(QString());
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
