/*
 * Builds a grid of keys that share one click handler, which finds the pressed key through sender()
 * and emits its label. The handler therefore works just as a slot.
 */
#include "DialPad.h"

#include <QGridLayout>
#include <QPushButton>

DialPad::DialPad(QWidget* parent) : QWidget(parent)
{
    auto* grid = new QGridLayout(this);
    grid->setSpacing(8);

    static const char* const kKeys[] = {"1", "2", "3", "4", "5", "6",
                                        "7", "8", "9", "*", "0", "#"};
    for (int i = 0; i < 12; ++i) {
        auto* key = new QPushButton(QString::fromLatin1(kKeys[i]), this);
        key->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
        key->setProperty("cssClass", "dialKey");
        connect(key, &QPushButton::clicked, this, &DialPad::onKeyClicked);
        // Three keys to a row: index 10, the "0", lands in row 3, column 1.
        grid->addWidget(key, i / 3, i % 3);
    }
    setFixedWidth(320);
}

void DialPad::onKeyClicked()
{
    if (auto* key = qobject_cast<QPushButton*>(sender()))
        emit keyPressed(key->text());
}
