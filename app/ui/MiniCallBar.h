#pragma once

#include <QFrame>

class QLabel;

// Thin strip under the page stack during a call: the peer, the running duration and "挂断".
class MiniCallBar : public QFrame {
    Q_OBJECT
public:
    explicit MiniCallBar(QWidget* parent = nullptr);

    // Shows "<name> 通话中" and makes the bar visible; the duration is left as it is.
    void showCall(const QString& name);
    void setDuration(const QString& text);

signals:
    void hangupClicked();

private:
    QLabel* statusLabel;
    QLabel* durationLabel;
};
