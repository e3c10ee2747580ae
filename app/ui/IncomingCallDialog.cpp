/*
 * Shows one ringing call at a time and reports the user's choice both as a signal and as the
 * dialog result. showIncoming fits the name to the fixed width, sizes and places the dialog, then
 * blocks in exec() until a button, the close key or a reject() from outside ends it. One dialog
 * can be reused for call after call, since the name, size and position are set anew each time.
 */
#include "IncomingCallDialog.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QTextLayout>
#include <QVBoxLayout>

IncomingCallDialog::IncomingCallDialog(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint)
{
    setModal(true);
    // Equal minimum and maximum fix the width at 340 while the height can grow with the name;
    // showIncoming computes its line width from this maximum.
    setMinimumWidth(340);
    setMaximumWidth(340);
    setMinimumHeight(280);
    setProperty("cssClass", "incomingDialog");

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->setSpacing(8);

    auto* icon = new QLabel(QString::fromUtf8("\U0001F4DE"), this);
    icon->setProperty("cssClass", "incomingIcon");
    icon->setAlignment(Qt::AlignCenter);
    layout->addWidget(icon);

    nameLabel = new QLabel(this);
    nameLabel->setTextFormat(Qt::PlainText); // the caller's name comes from the network
    nameLabel->setAlignment(Qt::AlignCenter);
    nameLabel->setWordWrap(true);
    nameLabel->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    QFont nameFont = nameLabel->font();
    nameFont.setPointSize(18);
    nameFont.setWeight(QFont::Bold);
    nameLabel->setFont(nameFont);
    nameLabel->setProperty("cssClass", "incomingName");
    layout->addWidget(nameLabel);

    auto* caption = new QLabel(QString::fromUtf8("来电"), this);
    caption->setProperty("cssClass", "incomingLabel");
    caption->setAlignment(Qt::AlignCenter);
    layout->addWidget(caption);

    layout->addSpacing(20);

    auto* buttons = new QHBoxLayout;
    auto* declineButton = new QPushButton(QString::fromUtf8("拒绝"), this);
    declineButton->setFixedWidth(120);
    declineButton->setAttribute(Qt::WA_Hover);
    auto* answerButton = new QPushButton(QString::fromUtf8("接听"), this);
    answerButton->setFixedWidth(120);
    answerButton->setAttribute(Qt::WA_Hover);
    answerButton->setProperty("cssClass", "callAnswer");
    buttons->addWidget(declineButton);
    buttons->addWidget(answerButton);
    layout->addLayout(buttons);

    connect(answerButton, &QPushButton::clicked, this, &IncomingCallDialog::onAnswerClicked);
    connect(declineButton, &QPushButton::clicked, this, &IncomingCallDialog::onDeclineClicked);
}

// For an area of 1920 x 1040 at the origin, right() is 1919 and bottom() 1039, so a 340 x 280
// dialog goes to (1559, 739). In an area too small for it, the top left corner wins and the dialog
// runs over the right or bottom edge.
QPoint IncomingCallDialog::placement(const QRect& area, const QSize& size)
{
    const int x = area.right() - size.width() - 20;
    const int y = area.bottom() - size.height() - 20;
    return {qMax(x, area.left()), qMax(y, area.top())};
}

QString IncomingCallDialog::wrapAnywhere(const QString& text, const QFont& font, int width)
{
    QTextLayout layout(text, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    QStringList lines;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        lines << text.mid(line.textStart(), line.textLength());
    }
    layout.endLayout();
    // A break at a blank keeps the blank at the end of its line; drop it there.
    for (QString& l : lines) {
        // One character is kept, so a line made up of blanks does not become empty.
        while (l.size() > 1 && l.back().isSpace())
            l.chop(1);
    }
    return lines.join(QLatin1Char('\n'));
}

void IncomingCallDialog::showIncoming(const QString& name, const QString& /*account*/)
{
    // QLabel wraps only at blanks, so a long URI would be cut on both sides of the fixed
    // width: break it into lines that fit, and keep the whole text as the tooltip.
    ensurePolished();
    // Polishing applies the style sheet, which may change the font and margins; the measurements
    // below would otherwise use the values from before it.
    nameLabel->ensurePolished();
    const QMargins outer = layout()->contentsMargins();
    const QMargins inner = nameLabel->contentsMargins();
    // With 20 px layout margins and no others this is 340 - 20 - 20 = 300.
    const int width = maximumWidth() - outer.left() - outer.right() - inner.left() - inner.right()
        - 2 * nameLabel->margin();
    nameLabel->setText(wrapAnywhere(name, nameLabel->font(), width));
    nameLabel->setToolTip(name);
    // Let the layout settle first, so a long (wrapped) name's height is part of the placement.
    adjustSize();
    if (QScreen* screen = QGuiApplication::primaryScreen())
        move(placement(screen->availableGeometry(), size()));
    exec();
}

void IncomingCallDialog::onAnswerClicked()
{
    // Sent before accept(), so receivers connected directly run while exec() has not returned yet.
    emit answered();
    accept();
}

void IncomingCallDialog::onDeclineClicked()
{
    // The signal comes first here too: the main window clears its ringing call on it, and so does
    // not hang up a second time when exec() returns. Closing by key skips this method and sends no
    // signal.
    emit declined();
    reject();
}
