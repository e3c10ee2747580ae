/*
 * Puts the application's style and sheet on the running QApplication, and judges grabbed images by
 * colour. Both image functions convert to RGB32 first, so that pixels read as opaque colours.
 */
#include "WindowTestLook.h"

#include "ComboStyle.h"

#include <QApplication>
#include <QFile>
#include <QHash>
#include <cstdlib>

void applyApplicationLook()
{
    QApplication::setStyle(new ComboStyle(QApplication::style()));
    QFile sheet(QStringLiteral(":/style-dark.qss"));
    if (sheet.open(QIODevice::ReadOnly | QIODevice::Text))
        qApp->setStyleSheet(QString::fromUtf8(sheet.readAll()));
    else
        qFatal("style sheet resource missing");
}

QColor dominantColour(const QImage& image)
{
    QHash<QRgb, int> counts;
    const QImage img = image.convertToFormat(QImage::Format_RGB32);
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            ++counts[img.pixel(x, y) | 0xff000000u];
    QRgb best = 0;
    // Starting at -1 lets the first entry win. An empty image has no entries and yields black.
    int bestCount = -1;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        if (it.value() > bestCount) {
            // On a tie the first in hash order stays, and that order is not defined.
            best = it.key();
            bestCount = it.value();
        }
    return QColor::fromRgb(best);
}

bool colourClose(const QColor& a, const QColor& b, int tolerance)
{
    // Channels are judged apart: with tolerance 3, (10,10,10) matches (13,7,10) but not
    // (14,10,10).
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance
        && std::abs(a.blue() - b.blue()) <= tolerance;
}

bool containsColour(const QImage& image, const QColor& colour, int tolerance)
{
    const QImage img = image.convertToFormat(QImage::Format_RGB32);
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            if (colourClose(QColor::fromRgb(img.pixel(x, y)), colour, tolerance))
                return true;
    return false;
}
