/*
 * Wraps a base style and changes two things, the attributes of push buttons and the combo box
 * popup hint. Everything is still forwarded to the base style, except that one hint, which is
 * answered here.
 */
#include "ComboStyle.h"

#include <QPushButton>

ComboStyle::ComboStyle(QStyle* base) : QProxyStyle(base) {}

ComboStyle::~ComboStyle() = default;

void ComboStyle::polish(QWidget* widget)
{
    if (qobject_cast<QPushButton*>(widget)) {
        widget->setAttribute(Qt::WA_Hover, true);
        widget->setAttribute(Qt::WA_StyledBackground, true);
    }
    QProxyStyle::polish(widget);
}

int ComboStyle::styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                          QStyleHintReturn* returnData) const
{
    if (hint == SH_ComboBox_Popup)
        return 0;
    return QProxyStyle::styleHint(hint, option, widget, returnData);
}
