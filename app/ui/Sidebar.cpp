/*
 * Builds the column of buttons from a table and keeps exactly one marked after a click. A click
 * marks its button and then emits the index. Each button's "active" property holds the selection,
 * and SidebarButton reads it to choose its look when the pointer enters or leaves.
 */
#include "Sidebar.h"

#include "SidebarButton.h"

#include <QVBoxLayout>

namespace {
const char* const kSelectedStyle =
    "QWidget#sidebarBtn { background: rgba(79,142,247,0.12); border-right: 3px solid #4f8ef7; }"
    "QLabel { color: #4f8ef7; }";
// The transparent border is as wide as the selected one, so the content does not shift when the
// selection changes.
const char* const kNormalStyle =
    "QWidget#sidebarBtn { background: transparent; border-right: 3px solid transparent; }"
    "QLabel { color: #64748b; }";

struct Entry {
    const char* icon;
    const char* caption;
};

// The position in this table is the index emitted, so the order must follow the page stack: 0 is
// "拨号", 4 is "关于".
const Entry kEntries[] = {
    {"\U0001F4DE", "拨号"},
    {"\U0001F4CB", "记录"},
    {"\U0001F464", "账号"},
    {"\u2699", "设置"},
    {"\u2139\uFE0F", "关于"},
};
} // namespace

void applySidebarButtonStyle(QWidget* button, bool active)
{
    button->setStyleSheet(active ? kSelectedStyle : kNormalStyle);
}

Sidebar::Sidebar(QWidget* parent) : QWidget(parent)
{
    setFixedWidth(72);
    setObjectName("sidebar");
    // A QWidget subclass paints its style-sheet background only with this attribute.
    setAttribute(Qt::WA_StyledBackground, true);
    setStyleSheet("QWidget#sidebar { background:#1a1f2e; border-right:2px solid #131720; }");

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 12, 0, 12);
    layout->setSpacing(0);

    int i = 0;
    for (const Entry& e : kEntries) {
        // `i` is captured by value, so each button keeps its own index while the loop counts on.
        auto* button = new SidebarButton(QString::fromUtf8(e.icon), QString::fromUtf8(e.caption),
                                         [this, i] {
                                             setCurrentIndex(i);
                                             emit pageSelected(i);
                                         });
        layout->addWidget(button, 0, Qt::AlignCenter);
        buttons.append(button);
        ++i;
    }
    // Matches the page stack, which starts on its first page; no signal is needed.
    setCurrentIndex(0);
    layout->addStretch(0);
}

void Sidebar::setCurrentIndex(int index)
{
    for (int i = 0; i < buttons.size(); ++i) {
        applySidebarButtonStyle(buttons[i], i == index);
        buttons[i]->setProperty("active", i == index);
    }
}
