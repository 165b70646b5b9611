#pragma once

#include <QObject>
#include <QString>

// What the window shows of a scan: the status text, the progress bar (0..10000
// and whether it is shown) and whether Start or Stop is offered. UI thread only.
class ScanDisplayState : public QObject {
    Q_OBJECT
public:
    static constexpr int ProgressMax = 10000;

    explicit ScanDisplayState(QObject* parent = nullptr) : QObject(parent) {}

    const QString& statusText() const { return m_status; }
    int progress() const { return m_progress; }
    bool progressVisible() const { return m_progressVisible; }
    bool startOffered() const { return m_startOffered; }
    // Caption and image index of the File menu's start/stop command.
    const QString& startMenuCaption() const { return m_menuCaption; }
    int startMenuImage() const { return m_menuImage; }

    void setStatusText(const QString& text);
    // Kept within 0..ProgressMax.
    void setProgress(int value);
    void stepProgress(int step) { setProgress(m_progress + step); }
    void setProgressVisible(bool visible);
    void setStartOffered(bool offered);
    void setStartMenu(const QString& caption, int image);

signals:
    void statusTextChanged(const QString& text);
    void progressChanged(int value);
    void progressVisibleChanged(bool visible);
    void startOfferedChanged(bool offered);
    void startMenuChanged(const QString& caption, int image);

private:
    QString m_status;
    int m_progress = 0;
    bool m_progressVisible = false;
    bool m_startOffered = true;
    QString m_menuCaption = QStringLiteral("&Start Scanning");
    int m_menuImage = 5;
};
