#pragma once

#include <QWidget>

// Twelve-key dial pad (1-9, *, 0, #); reports the text of each key pressed.
class DialPad : public QWidget {
    Q_OBJECT
public:
    explicit DialPad(QWidget* parent = nullptr);

signals:
    void keyPressed(const QString& digit);

private:
    void onKeyClicked(); // a key's click; not on the meta-object
};
