/*
 * A bar that is hidden until showCall puts in a name and reveals it. It keeps no call state: its
 * owner supplies the duration text, hides it again and acts on hangupClicked.
 */
#include "MiniCallBar.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

MiniCallBar::MiniCallBar(QWidget* parent) : QFrame(parent)
{
    setStyleSheet("background: #1e293b; color: #fff; font-size: 13px;");
    setFixedHeight(36);

    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(20, 4, 20, 4);

    statusLabel = new QLabel(QString::fromUtf8("通话中..."), this);
    statusLabel->setTextFormat(Qt::PlainText); // holds the remote party's name
    durationLabel = new QLabel("00:00", this);
    auto* hangup = new QPushButton(QString::fromUtf8("挂断"), this);
    hangup->setStyleSheet("background:#ef4444;color:#fff;border:none;padding:2px 14px;"
                          "border-radius:4px;font-size:12px;");
    layout->addWidget(statusLabel);
    layout->addWidget(durationLabel);
    layout->addStretch();
    layout->addWidget(hangup);

    // An explicit hide keeps the bar from appearing together with its parent when the window is
    // first shown; showCall reverses it.
    hide();
    connect(hangup, &QPushButton::clicked, this, &MiniCallBar::hangupClicked);
}

void MiniCallBar::showCall(const QString& name)
{
    statusLabel->setText(name + QString::fromUtf8(" 通话中"));
    setVisible(true);
}

void MiniCallBar::setDuration(const QString& text)
{
    durationLabel->setText(text);
}
