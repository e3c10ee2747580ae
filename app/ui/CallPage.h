#pragma once

#include <QWidget>

class QLabel;
class QPushButton;
class SipWorker;

// Page 5, shown while a call is in progress: avatar, peer, duration, and the mute, hang-up
// and speaker buttons.
class CallPage : public QWidget {
    Q_OBJECT
public:
    CallPage(SipWorker* worker, QWidget* parent = nullptr);

    void setRemoteName(const QString& name);
    void setDuration(const QString& text);
    // The call that the mute button acts on; -1 for none. A change of call unmutes the
    // previous one, so the button's look always matches the shown call.
    void setCallId(int callId);
    // Unmutes (the call too, if it was muted), shows "00:00" and forgets the call.
    void reset();

    bool isMuted() const { return muted; }

signals:
    void hangupRequested();

private:
    void setMuted(bool mute);

    QLabel* nameLabel;
    QLabel* durationLabel;
    QPushButton* muteButton;
    SipWorker* worker;
    bool muted = false;
    int callId = -1;
};
