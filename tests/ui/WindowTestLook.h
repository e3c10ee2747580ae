// Helpers for the window tests: the application's look applied as main applies it, and
// colour checks on grabbed pixels.
#pragma once

#include <QColor>
#include <QImage>

// ComboStyle over the current style, then the dark style sheet from the resources.
void applyApplicationLook();

// The most frequent colour of the image (alpha ignored).
QColor dominantColour(const QImage& image);
bool colourClose(const QColor& a, const QColor& b, int tolerance);
bool containsColour(const QImage& image, const QColor& colour, int tolerance);
