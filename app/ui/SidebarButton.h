#pragma once

#include <QWidget>
#include <functional>

class QLabel;

// One entry of the sidebar: an icon above a caption. Deliberately without Q_OBJECT: a plain
// QWidget meta-object lets the style sheet paint its background and right-hand marker.
class SidebarButton : public QWidget {
public:
    SidebarButton(const QString& icon, const QString& caption, std::function<void()> onClick,
                  QWidget* parent = nullptr);
    ~SidebarButton() override;

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    QLabel* iconLabel;
    QLabel* captionLabel;
    std::function<void()> onClick;
};
