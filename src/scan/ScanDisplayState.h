// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QObject>
#include <QString>

#include <cstdint>

// What the window shows of a scan: the status text, the progress bar (0..10000
// and whether it is shown), the scan's address counts and whether Start or
// Stop is offered. UI thread only.
class ScanDisplayState : public QObject {
    Q_OBJECT
public:
    static constexpr int ProgressMax = 10000;

    explicit ScanDisplayState(QObject* parent = nullptr) : QObject(parent) {}

    const QString& statusText() const { return m_status; }
    int progress() const { return m_progress; }
    bool progressVisible() const { return m_progressVisible; }
    bool startOffered() const { return m_startOffered; }
    // Whether the File menu's start/stop command offers Stop. It is not
    // always !startOffered(): a start from the button leaves it offering Start.
    bool menuOffersStop() const { return m_menuOffersStop; }

    void setStatusText(const QString& text);
    // Kept within 0..ProgressMax.
    void setProgress(int value);
    void stepProgress(int step) { setProgress(m_progress + step); }
    // The bar's position for done of total items: a fraction of the scale,
    // so it moves for any total (a step of ProgressMax / total would be 0
    // above ProgressMax items). 0 for a total of 0; done is capped at total.
    static int progressFor(uint64_t done, uint64_t total);
    void setProgressOf(uint64_t done, uint64_t total) { setProgress(progressFor(done, total)); }

    // What the counts panel shows. While a scan's addresses are probed: how
    // many are done of all, and how many answered, as "1,024 of 65,536 · 97
    // alive"; otherwise the list's own counts, as "254 listed · 97 alive"
    // (empty for an empty list). A long scan adds its elapsed time and an
    // estimate of the time left.
    const QString& countsText() const { return m_counts; }
    // The scan's progress, shown until clearCounts().
    void setCounts(uint64_t done, uint64_t total, uint64_t alive);
    // Back to the list's counts.
    void clearCounts();
    // The list's rows and live rows.
    void setTableCounts(uint64_t rows, uint64_t alive);
    // The scan's running time, and the time its current phase still needs
    // (negative: not known yet); shown until clearTimes().
    void setTimes(qint64 elapsedMs, qint64 leftMs);
    void clearTimes();
    // The numbers of the last setCounts(), kept after clearCounts(): how far
    // the last sweep got.
    uint64_t doneCount() const { return m_done; }
    uint64_t totalCount() const { return m_total; }
    static QString countsTextFor(uint64_t done, uint64_t total, uint64_t alive);
    static QString tableCountsTextFor(uint64_t rows, uint64_t alive);
    static QString timesTextFor(qint64 elapsedMs, qint64 leftMs);
    // "0:05", "12:34", "1:02:03".
    static QString durationText(qint64 ms);
    // The time left of a phase that has run elapsedMs and stands at
    // progress (0..ProgressMax), at the pace so far; negative while the
    // pace is not known (no progress yet, or too little time to tell).
    static qint64 estimateLeftMs(qint64 elapsedMs, int progress);
    // Digits grouped by threes with ",", whatever the locale, so the text
    // reads the same on every machine.
    static QString groupedNumber(uint64_t n);
    void setProgressVisible(bool visible);
    void setStartOffered(bool offered);
    void setMenuOffersStop(bool stop);

signals:
    void statusTextChanged(const QString& text);
    void progressChanged(int value);
    void progressVisibleChanged(bool visible);
    void countsTextChanged(const QString& text);
    void startOfferedChanged(bool offered);
    void menuOffersStopChanged(bool stop);

private:
    QString m_status;
    int m_progress = 0;
    bool m_progressVisible = false;
    void refreshCounts();

    QString m_counts;
    bool m_scanCounts = false;
    uint64_t m_done = 0;
    uint64_t m_total = 0;
    uint64_t m_scanAlive = 0;
    uint64_t m_rows = 0;
    uint64_t m_alive = 0;
    bool m_timesShown = false;
    qint64 m_elapsedMs = 0;
    qint64 m_leftMs = -1;
    bool m_startOffered = true;
    bool m_menuOffersStop = false;
};
