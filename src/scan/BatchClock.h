// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <chrono>
#include <cstddef>

// Decides when a batch of results for the UI thread closes: once it holds
// maxItems items, or maxAge after its first change, whichever comes first. A
// batch may change without items (a counter moved): it is then due by age.
// The time is passed in, so the rule can be checked without waiting.
class BatchClock {
public:
    using Clock = std::chrono::steady_clock;

    BatchClock(size_t maxItems, std::chrono::milliseconds maxAge)
        : m_maxItems(maxItems), m_maxAge(maxAge) {}

    // The batch changed, with `items` more items (0: a counter only).
    void note(Clock::time_point now, size_t items = 0) {
        if (!m_open) {
            m_open = true;
            m_openedAt = now;
        }
        m_items += items;
    }
    bool isOpen() const { return m_open; }
    size_t items() const { return m_items; }
    bool full() const { return m_open && m_items >= m_maxItems; }
    bool due(Clock::time_point now) const {
        return m_open && (m_items >= m_maxItems || now - m_openedAt >= m_maxAge);
    }
    // Milliseconds until the batch is due (0: now), -1 while nothing changed.
    int msUntilDue(Clock::time_point now) const {
        if (!m_open)
            return -1;
        if (m_items >= m_maxItems)
            return 0;
        const auto left = m_openedAt + m_maxAge - now;
        if (left <= Clock::duration::zero())
            return 0;
        // Rounded up, so a wait of that long finds the batch due.
        return int(std::chrono::ceil<std::chrono::milliseconds>(left).count());
    }
    // The batch was handed over; the next change opens a new one.
    void reset() {
        m_open = false;
        m_items = 0;
    }

private:
    size_t m_maxItems;
    std::chrono::milliseconds m_maxAge;
    bool m_open = false;
    size_t m_items = 0;
    Clock::time_point m_openedAt{};
};
