// "Ruby Graphite": dark graphite surfaces with ruby accents, drawn over Qt's
// Fusion style. The palette says most of it; the style draws what a palette
// cannot: gradient faces, hover and focus rings, the indicators, the slim
// scroll bars and the header strip's face.
#pragma once

#include <QProxyStyle>

class TRubyGraphiteStyle : public QProxyStyle {
    Q_OBJECT

public:
    TRubyGraphiteStyle();

    QPalette standardPalette() const override;
    void polish(QPalette &palette) override;
    void polish(QWidget *widget) override;
    void unpolish(QWidget *widget) override;

    void drawPrimitive(PrimitiveElement element, const QStyleOption *option, QPainter *painter,
                       const QWidget *widget) const override;
    void drawControl(ControlElement element, const QStyleOption *option, QPainter *painter,
                     const QWidget *widget) const override;
    void drawComplexControl(ComplexControl control, const QStyleOptionComplex *option, QPainter *painter,
                            const QWidget *widget) const override;
    void drawItemText(QPainter *painter, const QRect &rect, int flags, const QPalette &palette, bool enabled,
                      const QString &text, QPalette::ColorRole textRole) const override;
    QRect subControlRect(ComplexControl control, const QStyleOptionComplex *option, SubControl sub,
                         const QWidget *widget) const override;
    int pixelMetric(PixelMetric metric, const QStyleOption *option, const QWidget *widget) const override;

private:
    void DrawComboBox(const QStyleOptionComplex *option, QPainter *painter, const QWidget *widget) const;
    void DrawGroupBox(const QStyleOptionComplex *option, QPainter *painter, const QWidget *widget) const;
    void DrawScrollBar(const QStyleOptionComplex *option, QPainter *painter) const;
    bool DrawFrame(const QStyleOption *option, QPainter *painter, const QWidget *widget) const;
};
