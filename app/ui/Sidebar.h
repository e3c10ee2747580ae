#pragma once

#include <QList>
#include <QWidget>

// Sets the selected or the not-selected look on a sidebar button.
void applySidebarButtonStyle(QWidget* button, bool active);

// The navigation column: five buttons, one per user-selectable page. A sidebar index is a
// page-stack index.
class Sidebar : public QWidget {
    Q_OBJECT
public:
    explicit Sidebar(QWidget* parent = nullptr);

    // Marks the button at `index` as selected and all others as not; emits nothing.
    void setCurrentIndex(int index);

signals:
    void pageSelected(int index);

private:
    QList<QWidget*> buttons;
};
