// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QObject>

#include <cstdint>
#include <functional>
#include <vector>

class ResultsModel;

// Visits the rows a step takes from the results list at its start, a slice
// per turn of the event loop, so that a list of tens of thousands of rows
// never holds the window for one long turn.
//
// The rows visited are exactly those in the list when start() runs, in the
// order they stood then, followed by id: a row sorted elsewhere meanwhile is
// still visited once, a row removed before its visit is skipped, and a row
// added later is not visited. A row removed after its visit was visited; a
// step that must not ask it drops it at the end (indexOfId() < 0).
//
// visit gets the row's index in the list as it stands during the call; done
// runs once, after the last visit. Both run on the UI thread; the first slice
// runs inside start(), so a short list is walked, done and all, at once.
// Destroying the walk (or its parent) drops what is left, done included.
class SlicedRowWalk : public QObject {
public:
    // Rows per turn: a few milliseconds of copying.
    static constexpr int DefaultSliceRows = 2048;

    // takes picks the rows (by id) the step wants; nullptr takes every row.
    SlicedRowWalk(const ResultsModel& model, std::function<bool(uint64_t id)> takes,
                  std::function<void(int row)> visit, std::function<void()> done,
                  QObject* parent = nullptr);

    void setSliceRows(int rows) { m_sliceRows = rows > 0 ? rows : 1; }
    // Takes the ids and walks the first slice.
    void start();
    // Walks what is left at once, done included (before the list changes
    // under a step that must see it as it was, say).
    void finishNow();
    // Ends the walk where it stands and runs done: a step stopped meanwhile
    // goes on with the rows visited so far.
    void cutShort();
    bool running() const { return m_running; }

private:
    // Walks up to limit rows; runs done after the last one.
    void walk(size_t limit);
    void finish();
    void scheduleSlice();

    const ResultsModel& m_model;
    const std::function<bool(uint64_t)> m_takes;
    const std::function<void(int)> m_visit;
    const std::function<void()> m_done;
    int m_sliceRows = DefaultSliceRows;
    std::vector<uint64_t> m_ids;
    size_t m_next = 0;
    bool m_running = false;
    bool m_sliceQueued = false;
};
