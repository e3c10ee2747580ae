#pragma once

#include <QLabel>

// A one-line label that shows as much of its text as fits and ends it with "…" when the text
// is wider than the label; the whole text stays its text() and its tooltip. Its minimum width
// is that of the ellipsis, so a long text never widens the layout it sits in.
class ElidedLabel : public QLabel {
    Q_OBJECT
public:
    explicit ElidedLabel(const QString& text, QWidget* parent = nullptr);

    QSize minimumSizeHint() const override;
    // The text as painted: text() itself, or its elided form.
    QString shownText() const;

protected:
    void paintEvent(QPaintEvent* event) override;
};
