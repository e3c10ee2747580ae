/*
 * Draws a label's text cut to the width at hand, working the cut out again at each paint, so a
 * resize needs no handling of its own.
 */
#include "ElidedLabel.h"

#include <QPainter>
#include <QStyle>

ElidedLabel::ElidedLabel(const QString& text, QWidget* parent) : QLabel(text, parent)
{
    setTextFormat(Qt::PlainText);
    setToolTip(text);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
}

QSize ElidedLabel::minimumSizeHint() const
{
    const QSize full = QLabel::minimumSizeHint();
    const int ellipsis = fontMetrics().horizontalAdvance(QStringLiteral("\u2026"));
    // The difference is frame plus margins: with width() 200, a contents width of 190 and an
    // ellipsis of 12, the minimum is 22, or the full width if smaller.
    return {qMin(full.width(), ellipsis + (width() - contentsRect().width())), full.height()};
}

QString ElidedLabel::shownText() const
{
    return fontMetrics().elidedText(text(), Qt::ElideRight, contentsRect().width());
}

// QLabel's own painting is bypassed, since it would draw the uncut text as well.
void ElidedLabel::paintEvent(QPaintEvent* event)
{
    // The frame and the style sheet's background as a QLabel draws them, then the text.
    QFrame::paintEvent(event);
    QPainter painter(this);
    style()->drawItemText(&painter, contentsRect(), QStyle::visualAlignment(layoutDirection(), alignment()),
                          palette(), isEnabled(), shownText(), foregroundRole());
}
