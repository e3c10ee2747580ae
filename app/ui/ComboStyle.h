#pragma once

#include <QProxyStyle>

// Application style: push buttons get hover events and a styled background, so the style
// sheet's :hover rules and backgrounds take effect; combo boxes open a plain list below
// themselves instead of the platform's menu-like popup.
class ComboStyle : public QProxyStyle {
public:
    // Takes ownership of `base` (QProxyStyle semantics).
    explicit ComboStyle(QStyle* base);
    ~ComboStyle() override;

    void polish(QWidget* widget) override;
    int styleHint(StyleHint hint, const QStyleOption* option = nullptr,
                  const QWidget* widget = nullptr,
                  QStyleHintReturn* returnData = nullptr) const override;

    using QProxyStyle::polish;
};
