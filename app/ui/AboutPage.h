#pragma once

#include <QWidget>

// Static page: logo, name, version, download buttons, site and copyright lines.
class AboutPage : public QWidget {
    Q_OBJECT
public:
    explicit AboutPage(QWidget* parent = nullptr);
};
