// SPDX-License-Identifier: GPL-3.0-or-later
#include "model/SlicedRowWalk.h"

#include "model/ResultsModel.h"

#include <QTimer>

#include <algorithm>

SlicedRowWalk::SlicedRowWalk(const ResultsModel& model, std::function<bool(uint64_t)> takes,
                             std::function<void(int)> visit, std::function<void()> done,
                             QObject* parent)
    : QObject(parent), m_model(model), m_takes(std::move(takes)), m_visit(std::move(visit)),
      m_done(std::move(done)) {}

void SlicedRowWalk::start() {
    // The ids alone, the whole list at once: a few bytes a row, while the
    // visits (text copies) go a slice at a time.
    const int n = m_model.count();
    m_ids.clear();
    m_ids.reserve(size_t(n));
    for (int r = 0; r < n; ++r) {
        const uint64_t id = m_model.rowId(r);
        if (!m_takes || m_takes(id))
            m_ids.push_back(id);
    }
    m_next = 0;
    m_running = true;
    walk(size_t(m_sliceRows));
}

void SlicedRowWalk::finishNow() {
    if (m_running)
        walk(m_ids.size());
}

void SlicedRowWalk::walk(size_t limit) {
    const size_t end = std::min(m_ids.size(), m_next + limit);
    while (m_next < end) {
        const int row = m_model.indexOfId(m_ids[m_next++]);
        if (row >= 0)
            m_visit(row);
        // A visit may have finished the walk (finishNow from inside it).
        if (!m_running)
            return;
    }
    if (m_next < m_ids.size())
        scheduleSlice();
    else
        finish();
}

void SlicedRowWalk::cutShort() {
    if (m_running)
        finish();
}

void SlicedRowWalk::finish() {
    m_running = false;
    m_ids = {};
    if (m_done)
        m_done();
}

void SlicedRowWalk::scheduleSlice() {
    if (m_sliceQueued)
        return;
    m_sliceQueued = true;
    // Queued behind what the loop already holds (input, paint, batches).
    QTimer::singleShot(0, this, [this] {
        m_sliceQueued = false;
        if (m_running)
            walk(size_t(m_sliceRows));
    });
}
