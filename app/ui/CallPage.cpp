/*
 * Lays out the in-call screen and keeps the mute state of one call in step with its button. A
 * click on the button, a change of call and a reset all go through setMuted, which tells the
 * worker and then repaints the button. The shared state is the pair of muted and callId, and
 * callId must still name the old call while that call is being unmuted. Hanging up is just
 * signalled to the owner.
 */
#include "CallPage.h"

#include "AudioDevicePicker.h"
#include "SipWorker.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace {
// The radius is half the fixed button size, which makes the button a circle: 30 for the 60-pixel
// buttons, 35 for the 70-pixel one.
const char* const kRoundStyle = "QPushButton{background:#334155;color:#e2e8f0;border:none;"
                                "border-radius:30px;font-size:24px;}";
const char* const kMutedStyle = "QPushButton{background:#ef4444;color:#fff;border:none;"
                                "border-radius:30px;font-size:24px;}";
const char* const kHangupStyle = "QPushButton{background:#ef4444;color:#fff;border:none;"
                                 "border-radius:35px;font-size:28px;}";
} // namespace

CallPage::CallPage(SipWorker* worker, QWidget* parent) : QWidget(parent), worker(worker)
{
    setStyleSheet("background:#0f172a;");

    auto* column = new QVBoxLayout(this);
    column->setAlignment(Qt::AlignCenter);

    auto* avatar = new QLabel(QString::fromUtf8("\U0001F4DE"), this);
    avatar->setFixedSize(96, 96);
    avatar->setAlignment(Qt::AlignCenter);
    avatar->setStyleSheet("background:qlineargradient(x1:0,y1:0,x2:1,y2:1,stop:0 #60a5fa,"
                          "stop:1 #7c3aed);border-radius:48px;font-size:40px;color:#fff;");
    column->addWidget(avatar, 0, Qt::AlignCenter);

    nameLabel = new QLabel(this);
    nameLabel->setTextFormat(Qt::PlainText); // the peer's name comes from the network
    nameLabel->setStyleSheet("font-size:24px;font-weight:600;color:#e2e8f0;background:transparent;");
    nameLabel->setAlignment(Qt::AlignCenter);
    column->addWidget(nameLabel);

    durationLabel = new QLabel("00:00", this);
    durationLabel->setStyleSheet("font-size:18px;color:#94a3b8;background:transparent;");
    durationLabel->setAlignment(Qt::AlignCenter);
    column->addWidget(durationLabel);

    column->addSpacing(20);

    auto* row = new QHBoxLayout;
    row->setAlignment(Qt::AlignCenter);
    row->setSpacing(32);
    muteButton = new QPushButton(QString::fromUtf8("\U0001F3A4"), this);
    muteButton->setFixedSize(60, 60);
    muteButton->setStyleSheet(kRoundStyle);
    auto* hangup = new QPushButton(QString::fromUtf8("\U0001F4DE"), this);
    hangup->setFixedSize(70, 70);
    hangup->setStyleSheet(kHangupStyle);
    auto* speaker = new QPushButton(QString::fromUtf8("\U0001F50A"), this);
    speaker->setFixedSize(60, 60);
    speaker->setStyleSheet(kRoundStyle);
    row->addWidget(muteButton);
    row->addWidget(hangup);
    row->addWidget(speaker);
    column->addLayout(row);

    connect(muteButton, &QPushButton::clicked, this, [this] { setMuted(!muted); });
    connect(hangup, &QPushButton::clicked, this, &CallPage::hangupRequested);
    connect(speaker, &QPushButton::clicked, this, [] {
        // Lives on the stack: exec() blocks this handler in a nested event loop until the dialog
        // closes, and the dialog is destroyed right after.
        AudioDevicePicker picker;
        picker.exec();
    });
}

void CallPage::setRemoteName(const QString& name)
{
    nameLabel->setText(name);
}

void CallPage::setDuration(const QString& text)
{
    durationLabel->setText(text);
}

void CallPage::setCallId(int id)
{
    // Setting the same id again must not unmute a call in progress.
    if (id == callId)
        return;
    // Must run before callId changes. Going from muted call 3 to call 4 sends muteCall(3, false);
    // in the other order call 4 would get it and call 3 would stay muted.
    setMuted(false);
    callId = id;
}

void CallPage::reset()
{
    setMuted(false);
    callId = -1;
    durationLabel->setText("00:00");
}

void CallPage::setMuted(bool mute)
{
    // The worker hears about real changes on an existing call and nothing else. The lines below
    // run in any case, so the button is redrawn even when the state stays the same.
    if (mute != muted && callId >= 0 && worker)
        worker->muteCall(callId, mute);
    muted = mute;
    muteButton->setText(QString::fromUtf8(muted ? "\U0001F507" : "\U0001F3A4"));
    muteButton->setStyleSheet(muted ? kMutedStyle : kRoundStyle);
}
