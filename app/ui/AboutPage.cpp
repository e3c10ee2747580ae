#include "AboutPage.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace {
// The property is set before the label is first shown, so style rules that select on it apply
// without polishing the widget again.
QLabel* centredLabel(const QString& text, const char* cssClass, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setProperty("cssClass", cssClass);
    label->setAlignment(Qt::AlignCenter);
    return label;
}
} // namespace

AboutPage::AboutPage(QWidget* parent) : QWidget(parent)
{
    setProperty("cssClass", "page");

    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(24, 20, 24, 24);

    auto* header = new QHBoxLayout;
    auto* title = new QLabel(QString::fromUtf8("关于"), this);
    title->setProperty("cssClass", "pageTitle");
    header->addWidget(title);
    header->addStretch();
    root->addLayout(header);

    auto* card = new QWidget(this);
    card->setProperty("cssClass", "card");
    root->addWidget(card);
    auto* column = new QVBoxLayout(card);
    column->setAlignment(Qt::AlignCenter);
    column->setSpacing(8);

    column->addWidget(centredLabel(QString::fromUtf8("\U0001F4DE"), "aboutLogo", card));
    column->addWidget(centredLabel("Vorlane", "aboutName", card));
    // Kept in step with the application version set at start-up.
    column->addWidget(centredLabel("v2.0.0", "aboutVersion", card));
    // Small enough gaps that the logo keeps its full height at the window's minimum size.
    column->addSpacing(8);

    const QStringList downloads = {
        QString::fromUtf8("⬇ Android APK 下载"), QString::fromUtf8("⬇ iOS App Store"),
        QString::fromUtf8("⬇ Windows 桌面版"),   QString::fromUtf8("⬇ macOS 桌面版"),
        QString::fromUtf8("⬇ Linux 桌面版"),     QString::fromUtf8("⬇ UOS 桌面版"),
    };
    for (const QString& text : downloads) {
        auto* button = new QPushButton(text, card);
        button->setFixedWidth(280);
        button->setProperty("cssClass", "download");
        column->addWidget(button, 0, Qt::AlignCenter);
    }

    column->addWidget(centredLabel("vorlane.example.org", "aboutSite", card));
    column->addStretch();
    column->addWidget(centredLabel(QString::fromUtf8("© 2024–2026 Vorlane 开发团队"),
                                   "aboutCopyright", card));
}
