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

    // The scan's counts: addresses done of all, and how many answered, as
    // "1,024 of 65,536 · 97 alive". Empty until the first scan starts.
    const QString& countsText() const { return m_counts; }
    void setCounts(uint64_t done, uint64_t total, uint64_t alive);
    void clearCounts();
    // The numbers of the last setCounts() (0 after clearCounts()).
    uint64_t doneCount() const { return m_done; }
    uint64_t totalCount() const { return m_total; }
    static QString countsTextFor(uint64_t done, uint64_t total, uint64_t alive);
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
    QString m_counts;
    uint64_t m_done = 0;
    uint64_t m_total = 0;
    bool m_startOffered = true;
    bool m_menuOffersStop = false;
};
