/*
 * An icon and a caption that run a callback on a mouse press and change look under the pointer.
 * The hover look is set here, while the other two come from applySidebarButtonStyle, chosen by the
 * "active" property that the sidebar maintains.
 */
#include "SidebarButton.h"

#include "Sidebar.h"

#include <QLabel>
#include <QVBoxLayout>

namespace {
const char* const kHoveredStyle =
    "QWidget#sidebarBtn { background: rgba(255,255,255,0.05); border-right: 3px solid transparent; }"
    "QLabel { color: #e2e8f0; }";
}

SidebarButton::SidebarButton(const QString& icon, const QString& caption,
                             std::function<void()> onClick, QWidget* parent)
    : QWidget(parent), onClick(std::move(onClick))
{
    // The style strings select by this name; with another one the background and marker rules
    // would not match.
    setObjectName("sidebarBtn");
    setFixedSize(72, 56);
    setCursor(Qt::PointingHandCursor);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 4, 0, 4);
    layout->setSpacing(2);
    layout->setAlignment(Qt::AlignCenter);

    iconLabel = new QLabel(icon, this);
    // No colour is set here, so the label takes the one from the button's own sheet, which changes
    // with its state.
    iconLabel->setStyleSheet("font-size:22px; background:transparent;");
    iconLabel->setAlignment(Qt::AlignCenter);
    layout->addWidget(iconLabel);

    captionLabel = new QLabel(caption, this);
    captionLabel->setStyleSheet("font-size:11px; background:transparent;");
    captionLabel->setAlignment(Qt::AlignCenter);
    layout->addWidget(captionLabel);
}

SidebarButton::~SidebarButton() = default;

void SidebarButton::mousePressEvent(QMouseEvent*)
{
    // Any mouse button selects, on the press.
    if (onClick)
        onClick();
}

void SidebarButton::enterEvent(QEnterEvent*)
{
    // The selected button keeps its look under the pointer.
    if (!property("active").toBool())
        setStyleSheet(kHoveredStyle);
}

void SidebarButton::leaveEvent(QEvent*)
{
    applySidebarButtonStyle(this, property("active").toBool());
}
