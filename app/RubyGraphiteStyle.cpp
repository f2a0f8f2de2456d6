/*
 * Paints a dark look over Fusion: buttons, check and radio indicators, frames, drop-down lists,
 * group boxes, scroll bars, the status bar and tooltips in graphite and ruby, with a matching
 * palette. standardPalette is the source of the colours: polish(QPalette&) installs it,
 * polish(QWidget*) adds text colours for some named labels and the spinner's glow, and unpolish
 * takes those off again. The drawing of drop-downs, group boxes and scroll bars places its parts
 * through this style's own subControlRect, so that geometry and the drawing that uses it must
 * change together.
 */
#include "RubyGraphiteStyle.h"

#include <QComboBox>
#include <QPainter>
#include <QStyleOption>
#include <qdrawutil.h>

#include <algorithm>
#include <array>
#include <cmath>

namespace {

// Graphite surfaces, ruby accents. Every text pair meets WCAG AA (4.5:1)
// except disabled text, which is exempt.
constexpr QRgb Window = 0x25272b;
constexpr QRgb Text = 0xecedf0;
constexpr QRgb DimText = 0xb9bcc3;
constexpr QRgb DisabledText = 0x8b8f97;
constexpr QRgb Face = 0x3a3e45;       // the button face: digits, lists
constexpr QRgb FaceTop = 0x4a4f58;    // top of a button's gradient; group box edges
constexpr QRgb FaceHover = 0x4c5059;
constexpr QRgb Border = 0x5a5f69;     // also the light edge of a raised panel
constexpr QRgb DarkEdge = 0x1a1c1f;   // the dark edge of a raised panel
constexpr QRgb Well = 0x1e2023;       // status bar, tooltips, scroll bar troughs, indicators
constexpr QRgb ListBase = 0x2c2e33;
constexpr QRgb IndicatorEdge = 0x7a808a;
constexpr QRgb Ruby = 0xc4173a;
constexpr QRgb DeepRuby = 0xa3122f;
constexpr QRgb PressedRuby = 0x8e1029;
constexpr QRgb LightRuby = 0xff8095;
constexpr QRgb SerialNumber = 0xff8fa1; // lighter than light ruby: the header's top shade is the face
constexpr QRgb ScrollBar = 0xa8324a;    // hovered digits and scroll bar handles
constexpr QRgb Mark = 0xf4f4f6;         // check mark and drop-down arrow
constexpr QRgb White = 0xffffff;

// A few labels of the panels and the main window carry a colour of their own.
struct TNamedText {
    const char *Name;
    QRgb Colour;
};
// Matched against objectName in polish and unpolish; a listed widget gets that WindowText colour
// and nothing else.
constexpr std::array NamedTexts{TNamedText{"lblSN", SerialNumber}, TNamedText{"lblVersionID", DimText},
                                TNamedText{"lbLimit", White}, TNamedText{"lbScale", DimText}};
// This label gets a radial glow as its filled background instead of a text colour.
constexpr auto Spinner = "imgSpinner";

// Layout numbers shared by subControlRect and the drawing: the title starts 9 px in with 3 px
// padding each side, and the frame starts 6 px below the box top.
constexpr int GroupBoxTitleLeft = 9;
constexpr int GroupBoxTitlePadding = 3;
constexpr int GroupBoxFrameTop = 6;
constexpr int IndicatorSize = 15;
constexpr int DropDownWidth = 15; // its left edge included
constexpr int ScrollBarExtent = 12;

QColor Colour(QRgb rgb) { return QColor::fromRgb(rgb); }

// A 1-pixel outline sits on the middle of the edge pixels.
QRectF Outline(const QRect &rect) { return QRectF(rect).adjusted(0.5, 0.5, -0.5, -0.5); }

// The two gradient stops, top and bottom, and the outline colour that DrawFace uses.
struct TFace {
    QRgb Top;
    QRgb Bottom;
    QRgb Edge;
};

// A fill inside a 1-pixel edge; rounded corners are antialiased.
void DrawEdged(QPainter *painter, const QRect &rect, qreal radius, const QBrush &fill, QColor edge)
{
    // Saved and restored so that the caller's pen, brush and render hints stay as they were.
    painter->save();
    // Square corners are drawn without antialiasing, which keeps the edge sharp on whole pixels.
    painter->setRenderHint(QPainter::Antialiasing, radius > 0);
    painter->setPen(edge);
    painter->setBrush(fill);
    if (radius > 0)
        painter->drawRoundedRect(Outline(rect), radius, radius);
    else
        painter->drawRect(Outline(rect));
    painter->restore();
}

void DrawFace(QPainter *painter, const QRect &rect, qreal radius, TFace face)
{
    // A vertical gradient from the rect's top edge to its bottom edge.
    QLinearGradient fill(rect.topLeft(), rect.bottomLeft());
    fill.setColorAt(0, Colour(face.Top));
    fill.setColorAt(1, Colour(face.Bottom));
    DrawEdged(painter, rect, radius, fill, Colour(face.Edge));
}

// The 1-pixel rounded outline drawRoundedRect strokes, with the straight
// edges filled and only the corners stroked: stroking the whole path for
// every group box took a fifth of the time a new panel takes to show.
void DrawRoundedOutline(QPainter *painter, const QRect &rect, qreal radius, QColor edge)
{
    const QRectF line = Outline(rect);
    // Each corner arc is drawn in a square twice the radius wide: with radius 4 that square is 8
    // px.
    const qreal corner = 2 * radius;
    painter->save();
    // At a whole scale the edges lie on whole pixels.
    const qreal scale = painter->device()->devicePixelRatioF();
    // At scale 1 or 2 the fills land on whole pixels unaided; at 1.5, say, they are antialiased.
    painter->setRenderHint(QPainter::Antialiasing, scale != std::round(scale));
    // The four straight runs are 1 px thick, centred on the outline and shortened by one radius at
    // each end so that they meet the arcs: a 100 px wide frame with radius 4 gets a top run of 99
    // - 8 = 91 px.
    painter->fillRect(QRectF(line.left() + radius, line.top() - 0.5, line.width() - corner, 1), edge);
    painter->fillRect(QRectF(line.left() + radius, line.bottom() - 0.5, line.width() - corner, 1), edge);
    painter->fillRect(QRectF(line.left() - 0.5, line.top() + radius, 1, line.height() - corner), edge);
    painter->fillRect(QRectF(line.right() - 0.5, line.top() + radius, 1, line.height() - corner), edge);
    // The arcs need antialiasing at any scale.
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setPen(edge);
    painter->setBrush(Qt::NoBrush);
    // Qt counts angles in sixteenths of a degree, so 90 * 16 is a quarter turn; the top-left arc
    // runs from 90 to 180 degrees, and the other three start at 0, 180 and 270.
    painter->drawArc(QRectF(line.left(), line.top(), corner, corner), 90 * 16, 90 * 16);
    painter->drawArc(QRectF(line.right() - corner, line.top(), corner, corner), 0, 90 * 16);
    painter->drawArc(QRectF(line.left(), line.bottom() - corner, corner, corner), 180 * 16, 90 * 16);
    painter->drawArc(QRectF(line.right() - corner, line.bottom() - corner, corner, corner), 270 * 16, 90 * 16);
    painter->restore();
}

// A light stroke on a 1-pixel grid of `size`, centred in `rect`.
void DrawMark(QPainter *painter, const QRect &rect, QSizeF size, const QPolygonF &stroke, qreal width)
{
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    // Moves the origin so that the grid's centre lies on the rect's centre: a 13 x 13 grid in a 15
    // x 15 box at (0, 0) starts at (1, 1).
    painter->translate(QRectF(rect).center() - QPointF(size.width() / 2, size.height() / 2));
    // Round caps and joins soften the ends and the bend of the polyline.
    painter->setPen(QPen(Colour(Mark), width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter->drawPolyline(stroke);
    painter->restore();
}

bool Has(const QStyleOption *option, QStyle::StateFlag flag) { return option->state.testFlag(flag); }

bool Hovered(const QStyleOption *option)
{
    // A disabled widget can still report the mouse over it; requiring Enabled keeps its look
    // plain.
    return Has(option, QStyle::State_MouseOver) && Has(option, QStyle::State_Enabled);
}

// A digit under the mouse fills itself with the scroll-bar colour (the
// palette's Mid); its edge and text light up with it.
bool ShowsHoverFill(const QPalette &palette) { return palette.color(QPalette::Window) == palette.color(QPalette::Mid); }

TFace PushButtonFace(const QStyleOption *option)
{
    // Disabled buttons get a flat fill and a muted edge, whatever else their state holds.
    if (!Has(option, QStyle::State_Enabled))
        return {0x303338, 0x303338, 0x43474f};
    const bool hovered = Has(option, QStyle::State_MouseOver);
    // Pressed wins over hovered, and hovered over resting; the edge is chosen separately so that
    // focus still shows while pressed or hovered.
    TFace face = Has(option, QStyle::State_Sunken) ? TFace{DeepRuby, Ruby, 0}
                 : hovered                          ? TFace{Border, FaceHover, 0}
                                                    : TFace{FaceTop, Face, 0};
    // Focus outranks hover for the edge: a focused button under the mouse keeps the ruby edge.
    face.Edge = Has(option, QStyle::State_HasFocus) ? Ruby : hovered ? LightRuby : Border;
    return face;
}

TFace ToolButtonFace(const QStyleOption *option)
{
    // There is no disabled face here: pressed first, then hovered (which needs Enabled), else the
    // resting face.
    if (Has(option, QStyle::State_Sunken))
        return {PressedRuby, PressedRuby, Ruby};
    if (Hovered(option))
        return {Ruby, DeepRuby, LightRuby};
    return {FaceTop, Face, Border};
}

void DrawIndicator(QPainter *painter, const QStyleOption *option, bool radio)
{
    // The box is 15 px square, centred in the option's rect and mirrored for right-to-left.
    const QRect box = QStyle::alignedRect(option->direction, Qt::AlignCenter, {IndicatorSize, IndicatorSize},
                                          option->rect);
    const bool checked = Has(option, QStyle::State_On);
    // Hover or focus rings the box in light ruby unless it is checked, which sets its own edge
    // below.
    const bool ringed = Hovered(option) || Has(option, QStyle::State_HasFocus);
    QColor edge = Colour(ringed ? LightRuby : IndicatorEdge);
    QBrush fill = Colour(Well);
    if (checked && radio) {
        // The gradient radius is the box's half-width: the inner 45% is a ruby dot, 45 to 55%
        // blends into the well colour, and the rest stays well-coloured.
        QRadialGradient dot(QRectF(box).center(), IndicatorSize / 2.0);
        dot.setColorAt(0, Colour(LightRuby));
        dot.setColorAt(0.45, Colour(Ruby));
        dot.setColorAt(0.55, Colour(Well));
        dot.setColorAt(1, Colour(Well));
        fill = dot;
        edge = Colour(Ruby);
    } else if (checked) {
        fill = Colour(Ruby);
        edge = Colour(LightRuby);
    }
    // Radio boxes take half the size as their radius, which makes the rounded rect a circle; check
    // boxes get 2 px corners.
    DrawEdged(painter, box, radio ? IndicatorSize / 2.0 : 2, fill, edge);
    if (checked && !radio)
        DrawMark(painter, box, {13, 13}, {{2.5, 6.5}, {5, 9}, {10.5, 3.5}}, 2.0);
}

void DrawPanelFrame(QPainter *painter, const QStyleOptionFrame *frame, const QWidget *widget)
{
    const bool sunken = Has(frame, QStyle::State_Sunken);
    // A raised panel that leaves its background to its parent is a face,
    // like the header strip; one that fills itself (a warning flag) keeps its colour.
    if (!sunken && widget && !widget->autoFillBackground()) {
        // Runs from the face colour to a darker graphite and is painted before the shade lines so
        // that they stay on top.
        QLinearGradient fill(frame->rect.topLeft(), frame->rect.bottomLeft());
        fill.setColorAt(0, Colour(Face));
        fill.setColorAt(1, Colour(0x2e3137));
        painter->fillRect(frame->rect, fill);
    }
    // Raised and sunken panels alike get Qt's shade lines from the palette, where Light is Border
    // and Dark is DarkEdge.
    qDrawShadePanel(painter, frame->rect, frame->palette, sunken, frame->lineWidth);
}

} // namespace

// Everything not overridden here falls through to Fusion.
TRubyGraphiteStyle::TRubyGraphiteStyle() : QProxyStyle(QStringLiteral("Fusion")) {}

QPalette TRubyGraphiteStyle::standardPalette() const
{
    // Qt's nine-colour constructor takes window text, button, light, dark, mid, text, bright text,
    // base and window in that order; Mid is the scroll-bar ruby, which ShowsHoverFill compares
    // against.
    QPalette palette(Colour(Text), Colour(Face), Colour(Border), Colour(DarkEdge), Colour(ScrollBar),
                     Colour(Text), Colour(White), Colour(ListBase), Colour(Window));
    palette.setColor(QPalette::Midlight, Colour(FaceTop));
    palette.setColor(QPalette::Shadow, Colour(DarkEdge));
    palette.setColor(QPalette::ButtonText, Colour(Text));
    palette.setColor(QPalette::AlternateBase, Colour(0x303338));
    palette.setColor(QPalette::Highlight, Colour(DeepRuby));
    palette.setColor(QPalette::HighlightedText, Colour(White));
    palette.setColor(QPalette::ToolTipBase, Colour(Well));
    palette.setColor(QPalette::ToolTipText, Colour(Text));
    palette.setColor(QPalette::PlaceholderText, Colour(DisabledText));
    palette.setColor(QPalette::Link, Colour(LightRuby));
    palette.setColor(QPalette::LinkVisited, Colour(SerialNumber));
    // Disabled widgets get the dimmed colour in the three text roles and a darker button fill.
    for (const auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        palette.setColor(QPalette::Disabled, role, Colour(DisabledText));
    palette.setColor(QPalette::Disabled, QPalette::Button, Colour(0x303338));
    return palette;
}

// The palette handed in is replaced outright, not merged, so any colour set on it beforehand is
// lost.
void TRubyGraphiteStyle::polish(QPalette &palette) { palette = standardPalette(); }

void TRubyGraphiteStyle::polish(QWidget *widget)
{
    // The base style polishes first, and the changes below are laid over its result.
    QProxyStyle::polish(widget);
    const QString name = widget->objectName();
    for (const TNamedText &named : NamedTexts) {
        if (name == QLatin1String(named.Name)) {
            QPalette palette = widget->palette();
            palette.setColor(QPalette::WindowText, Colour(named.Colour));
            widget->setPalette(palette);
        }
    }
    // A platform may give tooltips colours of their own (Windows does).
    if (widget->inherits("QTipLabel"))
        widget->setPalette(standardPalette());
    if (name == QLatin1String(Spinner)) {
        // Centred in the label, with radius 0.7 in units of the label's size, so the glow scales
        // with the label: lighter in the middle, darker outwards.
        QRadialGradient glow(0.5, 0.5, 0.7);
        glow.setCoordinateMode(QGradient::ObjectBoundingMode);
        glow.setColorAt(0, Colour(0x34373d));
        glow.setColorAt(1, Colour(0x1f2124));
        QPalette palette = widget->palette();
        palette.setBrush(QPalette::Window, glow);
        widget->setPalette(palette);
        // Without autofill the label would not paint its Window brush, and the glow would not
        // show.
        widget->setAutoFillBackground(true);
    }
}

void TRubyGraphiteStyle::unpolish(QWidget *widget)
{
    const QString name = widget->objectName();
    const bool named = std::any_of(NamedTexts.begin(), NamedTexts.end(),
                                   [&](const TNamedText &text) { return name == QLatin1String(text.Name); });
    // Resets exactly the widgets that polish changed (the named labels, the spinner and tooltip
    // labels) to a default-constructed palette.
    if (named || name == QLatin1String(Spinner) || widget->inherits("QTipLabel"))
        widget->setPalette(QPalette());
    if (name == QLatin1String(Spinner))
        widget->setAutoFillBackground(false);
    // The base unpolish runs last, the reverse of polish, which called it first.
    QProxyStyle::unpolish(widget);
}

void TRubyGraphiteStyle::drawPrimitive(PrimitiveElement element, const QStyleOption *option, QPainter *painter,
                                       const QWidget *widget) const
{
    switch (element) {
    case PE_PanelButtonCommand:
        DrawFace(painter, option->rect, 3, PushButtonFace(option));
        return;
    case PE_PanelButtonTool:
        DrawFace(painter, option->rect, 2, ToolButtonFace(option));
        return;
    case PE_IndicatorCheckBox:
        DrawIndicator(painter, option, false);
        return;
    case PE_IndicatorRadioButton:
        DrawIndicator(painter, option, true);
        return;
    case PE_FrameFocusRect:
        return; // focus shows as a ruby edge
    case PE_PanelTipLabel:
        // Tooltips: a flat ToolTipBase fill inside a 1 px ruby edge.
        DrawEdged(painter, option->rect, 0, option->palette.toolTipBase(), Colour(Ruby));
        return;
    case PE_PanelStatusBar:
        painter->fillRect(option->rect, Colour(Well));
        // A 1 px ruby line along the top separates the status bar from the window above it.
        painter->fillRect(QRect(option->rect.topLeft(), QSize(option->rect.width(), 1)), Colour(Ruby));
        return;
    case PE_FrameStatusBarItem:
        // Status bar items are drawn with no frame.
        return;
    default:
        QProxyStyle::drawPrimitive(element, option, painter, widget);
    }
}

// Returns true when it painted the frame itself; false sends drawControl on to Fusion.
bool TRubyGraphiteStyle::DrawFrame(const QStyleOption *option, QPainter *painter, const QWidget *widget) const
{
    const auto *frame = qstyleoption_cast<const QStyleOptionFrame *>(option);
    if (!frame)
        return false;
    switch (frame->frameShape) {
    case QFrame::Box:
        // A box with a shadow keeps Fusion's drawing; only a plain box is outlined here, in light
        // ruby while it shows the hover fill.
        if (Has(frame, State_Sunken) || Has(frame, State_Raised))
            return false;
        DrawEdged(painter, frame->rect, 0, Qt::NoBrush, Colour(ShowsHoverFill(frame->palette) ? LightRuby : Border));
        return true;
    case QFrame::Panel:
        DrawPanelFrame(painter, frame, widget);
        return true;
    case QFrame::StyledPanel:
        // The open list of a drop-down list.
        if (!widget || !qobject_cast<const QComboBox *>(widget->parentWidget()))
            return false;
        // The open list is filled with the list base and framed in ruby.
        DrawEdged(painter, frame->rect, 0, frame->palette.base(), Colour(Ruby));
        return true;
    default:
        return false;
    }
}

void TRubyGraphiteStyle::drawControl(ControlElement element, const QStyleOption *option, QPainter *painter,
                                     const QWidget *widget) const
{
    // A frame that DrawFrame declines falls through to the base drawing at the end.
    if (element == CE_ShapedFrame && DrawFrame(option, painter, widget))
        return;
    if (element == CE_PushButtonBevel) {
        // Goes through proxy() so that a style layered over this one still decides how the bevel
        // looks.
        proxy()->drawPrimitive(PE_PanelButtonCommand, option, painter, widget);
        return;
    }
    // A pressed enabled button has a ruby face, so its label is drawn in white from a copy of the
    // option, which leaves the caller's palette as it was.
    if (element == CE_PushButtonLabel && Has(option, State_Sunken) && Has(option, State_Enabled)) {
        if (const auto *button = qstyleoption_cast<const QStyleOptionButton *>(option)) {
            QStyleOptionButton pressed(*button);
            pressed.palette.setColor(QPalette::ButtonText, Colour(White));
            QProxyStyle::drawControl(element, &pressed, painter, widget);
            return;
        }
    }
    QProxyStyle::drawControl(element, option, painter, widget);
}

void TRubyGraphiteStyle::drawComplexControl(ComplexControl control, const QStyleOptionComplex *option,
                                            QPainter *painter, const QWidget *widget) const
{
    switch (control) {
    case CC_ComboBox:
        DrawComboBox(option, painter, widget);
        return;
    case CC_GroupBox:
        DrawGroupBox(option, painter, widget);
        return;
    case CC_ScrollBar:
        DrawScrollBar(option, painter);
        return;
    default:
        QProxyStyle::drawComplexControl(control, option, painter, widget);
    }
}

void TRubyGraphiteStyle::DrawComboBox(const QStyleOptionComplex *option, QPainter *painter,
                                      const QWidget *widget) const
{
    const bool hovered = Hovered(option);
    // An open list (State_On) takes the ruby edge over hover or focus; the fill lightens only on
    // hover.
    const QRgb edge = Has(option, State_On) ? Ruby
                      : (hovered || Has(option, State_HasFocus)) ? LightRuby
                                                                 : Border;
    const QRgb fill = hovered ? FaceHover : Face;
    DrawFace(painter, option->rect, 3, {fill, fill, edge});
    // Taken from this style's own subControlRect, so the divider and the mark sit where the layout
    // puts the arrow area.
    const QRect dropDown = subControlRect(CC_ComboBox, option, SC_ComboBoxArrow, widget);
    // A 1 px divider down the arrow area's left edge, the edge that DropDownWidth counts.
    painter->fillRect(QRect(dropDown.topLeft(), QSize(1, dropDown.height())), Colour(Border));
    // The mark is centred in the part right of the divider: a 10 x 7 chevron, 1.6 px wide.
    DrawMark(painter, dropDown.adjusted(1, 0, 0, 0), {10, 7}, {{1.5, 1.5}, {5, 5}, {8.5, 1.5}}, 1.6);
}

void TRubyGraphiteStyle::DrawGroupBox(const QStyleOptionComplex *option, QPainter *painter,
                                      const QWidget *widget) const
{
    const auto *box = qstyleoption_cast<const QStyleOptionGroupBox *>(option);
    if (!box) {
        QProxyStyle::drawComplexControl(CC_GroupBox, option, painter, widget);
        return;
    }
    const QRect frame = subControlRect(CC_GroupBox, option, SC_GroupBoxFrame, widget);
    const QRect title = subControlRect(CC_GroupBox, option, SC_GroupBoxLabel, widget);
    painter->save();
    // Clipping out the title rect leaves a gap in the outline where the title sits.
    painter->setClipRegion(QRegion(option->rect).subtracted(title));
    DrawRoundedOutline(painter, frame, 4, Colour(FaceTop));
    painter->restore();
    QPalette titleColours = box->palette;
    // Titles are light ruby whatever the widget's palette says.
    titleColours.setColor(QPalette::WindowText, Colour(LightRuby));
    // The text is inset by the padding on both sides, inside the width that subControlRect added
    // for it.
    proxy()->drawItemText(painter, title.adjusted(GroupBoxTitlePadding, 0, -GroupBoxTitlePadding, 0),
                          Qt::AlignLeft | Qt::AlignVCenter | Qt::TextShowMnemonic, titleColours,
                          Has(box, State_Enabled), box->text, QPalette::WindowText);
}

void TRubyGraphiteStyle::DrawScrollBar(const QStyleOptionComplex *option, QPainter *painter) const
{
    // The trough is filled first; with an empty slider rect nothing else is drawn.
    painter->fillRect(option->rect, Colour(Well));
    const QRect slider = subControlRect(CC_ScrollBar, option, SC_ScrollBarSlider, nullptr);
    if (slider.isEmpty())
        return;
    // Hover counts only over the handle itself, not anywhere on the bar.
    const bool hovered = Has(option, State_MouseOver) && option->activeSubControls.testFlag(SC_ScrollBarSlider);
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setPen(Qt::NoPen);
    painter->setBrush(Colour(hovered ? ScrollBar : FaceTop));
    // Inset 2 px all round: in the 12 px bar the handle is 8 px thick, and 4 px corners make its
    // ends fully round.
    painter->drawRoundedRect(QRectF(slider).adjusted(2, 2, -2, -2), 4, 4);
    painter->restore();
}

void TRubyGraphiteStyle::drawItemText(QPainter *painter, const QRect &rect, int flags, const QPalette &palette,
                                      bool enabled, const QString &text, QPalette::ColorRole textRole) const
{
    // On a digit showing the hover fill, enabled window text turns white; any other text is drawn
    // as given.
    if (enabled && textRole == QPalette::WindowText && ShowsHoverFill(palette)) {
        QPalette lit = palette;
        lit.setColor(QPalette::WindowText, Colour(White));
        QProxyStyle::drawItemText(painter, rect, flags, lit, enabled, text, textRole);
        return;
    }
    QProxyStyle::drawItemText(painter, rect, flags, palette, enabled, text, textRole);
}

QRect TRubyGraphiteStyle::subControlRect(ComplexControl control, const QStyleOptionComplex *option,
                                         SubControl sub, const QWidget *widget) const
{
    const QRect rect = option->rect;
    if (control == CC_ComboBox) {
        // A 15-pixel drop-down inside the 1-pixel edge.
        const QRect dropDown(rect.right() - DropDownWidth, rect.top() + 1, DropDownWidth, rect.height() - 2);
        switch (sub) {
        case SC_ComboBoxArrow:
            return visualRect(option->direction, rect, dropDown);
        case SC_ComboBoxEditField:
            // The edit field runs from 3 px inside the left edge to just before the divider (x 3
            // to 69 in the 86 px example) and 2 px in from top and bottom; visualRect mirrors both
            // rects for right-to-left.
            return visualRect(option->direction, rect,
                              QRect(QPoint(rect.left() + 3, rect.top() + 2),
                                    QPoint(dropDown.left() - 1, rect.bottom() - 2)));
        case SC_ComboBoxFrame:
            return rect;
        default:
            break;
        }
    }
    if (control == CC_GroupBox) {
        const auto *box = qstyleoption_cast<const QStyleOptionGroupBox *>(option);
        // The frame starts 6 px below the top; the contents sit a further 5 px down and 1 px
        // inside its edge.
        const QRect frame = rect.adjusted(0, GroupBoxFrameTop, 0, 0);
        switch (sub) {
        case SC_GroupBoxFrame:
            return frame;
        case SC_GroupBoxContents:
            return frame.adjusted(1, 5, -1, -1);
        case SC_GroupBoxLabel:
            if (!box)
                break;
        {
            // Room for a space after the title, as Qt's styles leave.
            const int width = box->fontMetrics.size(Qt::TextShowMnemonic, box->text + QLatin1Char(' ')).width();
            // Title rect: 9 px from the left, as wide as the text plus a space plus 3 px padding
            // each side, and one line high.
            return visualRect(option->direction, rect,
                              QRect(rect.left() + GroupBoxTitleLeft, rect.top(), width + 2 * GroupBoxTitlePadding,
                                    box->fontMetrics.height()));
        }
        default:
            break;
        }
    }
    if (control == CC_ScrollBar) {
        if (const auto *bar = qstyleoption_cast<const QStyleOptionSlider *>(option)) {
            // No arrow buttons: the handle runs the whole trough.
            const bool horizontal = bar->orientation == Qt::Horizontal;
            const int length = horizontal ? rect.width() : rect.height();
            int handle = length;
            // With minimum equal to maximum there is nothing to scroll, and the handle fills the
            // trough.
            if (bar->maximum != bar->minimum) {
                const qint64 range = qint64(bar->maximum) - bar->minimum;
                // The handle is the page's share of the range plus one page: a 100 px trough,
                // range 0 to 300 and page step 100 give 100 * 100 / 400 = 25 px; the product is
                // taken in 64 bits so that it cannot overflow an int.
                handle = int(qint64(bar->pageStep) * length / (range + bar->pageStep));
                // Clamped to at least the 20 px minimum, unless the trough itself is shorter, and
                // to at most the trough.
                handle = qBound(qMin(pixelMetric(PM_ScrollBarSliderMin, bar, widget), length), handle, length);
            }
            // Maps the slider position onto the room the handle leaves: 75 px in the example, so
            // position 100 of 300 puts the handle at 25 px.
            const int start = sliderPositionFromValue(bar->minimum, bar->maximum, bar->sliderPosition,
                                                      length - handle, bar->upsideDown);
            const auto along = [&](int from, int size) {
                return horizontal ? QRect(rect.left() + from, rect.top(), size, rect.height())
                                  : QRect(rect.left(), rect.top() + from, rect.width(), size);
            };
            switch (sub) {
            case SC_ScrollBarAddLine:
            case SC_ScrollBarSubLine:
                // There are no arrow buttons, so their rects are empty.
                return {};
            case SC_ScrollBarGroove:
                return rect;
            case SC_ScrollBarSlider:
                return along(start, handle);
            case SC_ScrollBarSubPage:
                // The page areas before and after the handle together fill the rest of the trough.
                return along(0, start);
            case SC_ScrollBarAddPage:
                return along(start + handle, length - start - handle);
            default:
                break;
            }
        }
    }
    // Every other case, including any combo, group box or scroll bar part not handled above, takes
    // Fusion's geometry.
    return QProxyStyle::subControlRect(control, option, sub, widget);
}

int TRubyGraphiteStyle::pixelMetric(PixelMetric metric, const QStyleOption *option, const QWidget *widget) const
{
    switch (metric) {
    case PM_ScrollBarExtent:
        // Bars are 12 px thick, which DrawScrollBar's 2 px inset turns into an 8 px handle.
        return ScrollBarExtent;
    case PM_ScrollBarSliderMin:
        // subControlRect uses this as the shortest handle length.
        return 20;
    case PM_IndicatorWidth:
    case PM_IndicatorHeight:
    case PM_ExclusiveIndicatorWidth:
    case PM_ExclusiveIndicatorHeight:
        // Both indicator kinds report the 15 px that DrawIndicator draws, so layouts reserve
        // exactly that.
        return IndicatorSize;
    case PM_RadioButtonLabelSpacing:
        return 5;
    case PM_CheckBoxLabelSpacing:
        return 6;
    case PM_ToolTipLabelFrameWidth:
        // Leaves 6 px between the tooltip's ruby edge and its text.
        return 6;
    default:
        return QProxyStyle::pixelMetric(metric, option, widget);
    }
}
