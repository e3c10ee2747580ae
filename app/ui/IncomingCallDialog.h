#pragma once

#include <QDialog>

class QLabel;

// Frameless, always-on-top modal dialog shown at the bottom right of the primary screen when
// a call comes in. The caller reads the dialog result: Accepted after "接听", Rejected otherwise.
class IncomingCallDialog : public QDialog {
    Q_OBJECT
public:
    explicit IncomingCallDialog(QWidget* parent = nullptr);

    // Shows `name`, places the dialog and runs it modally; returns when it closes.
    // `account` is accepted for the caller's convenience and not used.
    void showIncoming(const QString& name, const QString& account);

    // Top-left corner for a dialog of `size` in the available `area`: 20 px clear of the
    // area's last column and row, never above or left of the area.
    static QPoint placement(const QRect& area, const QSize& size);

    // `text` broken into lines no wider than `width` in `font`: at word boundaries where
    // possible, anywhere inside a word too long for a line (a SIP URI has no blanks).
    static QString wrapAnywhere(const QString& text, const QFont& font, int width);

signals:
    void answered();
    void declined();

private:
    void onAnswerClicked();
    void onDeclineClicked();

    QLabel* nameLabel;
};
