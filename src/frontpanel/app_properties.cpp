/*
 * Adjusts Qt's look for the whole program. A proxy style shortens the pause before a hint appears
 * and draws a menu bar's default item itself. An event filter at application level gives every
 * control without its own hint duration the shared hide pause. ApplyApplicationProperties installs
 * both, together with the window icon and the desktop file name, and guards each against a second
 * install, so it can run repeatedly once a QApplication exists. The size and drawing overrides
 * share DrawnCaption and kPictureGap, so the space measured for a default item matches what is
 * painted there.
 */
#include "frontpanel/app_properties.h"

#include <QApplication>
#include <QEvent>
#include <QFontMetrics>
#include <QIcon>
#include <QPainter>
#include <QStyleOptionMenuItem>
#include <QWidget>
#include <algorithm>

namespace {

constexpr int kPictureGap = 4;   // between a default item's picture and its caption

// A caption as drawn: "&" marks the mnemonic, "&&" is a drawn "&".
QString DrawnCaption(const QString& text)
{
    QString out;
    out.reserve(text.size());
    // Each lone "&" is dropped and each "&&" becomes one "&", so "Save && &Quit" yields "Save &
    // Quit", and a trailing "&" just disappears. The result is only measured; drawItemText still
    // gets the raw text so it can underline the mnemonic.
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text.at(i) == QLatin1Char('&')) {
            if (i + 1 < text.size() && text.at(i + 1) == QLatin1Char('&'))
                out += text.at(++i);
            continue;
        }
        out += text.at(i);
    }
    return out;
}

const QStyleOptionMenuItem* DefaultMenuBarItem(const QStyleOption* option)
{
    const auto* item = qstyleoption_cast<const QStyleOptionMenuItem*>(option);
    // Only the DefaultItem kind counts. Any other item, or an option that is not a menu-item
    // option, yields null, and the caller then falls back to the base style.
    return item && item->menuItemType == QStyleOptionMenuItem::DefaultItem ? item : nullptr;
}

// Qt shows a control's hint for ten seconds unless the control says
// otherwise; every control that is about to show its hint says 3210 ms here.
class THintHidePause : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* e) override
    {
        if (e->type() == QEvent::ToolTip && watched->isWidgetType()) {
            auto* w = static_cast<QWidget*>(watched);
            // A negative duration means Qt's automatic one, and a control that set its own keeps
            // it. The filter returns false, so the hint event still reaches the control.
            if (w->toolTipDuration() < 0)
                w->setToolTipDuration(kHintHidePauseMs);
        }
        return false;
    }
};

}   // namespace

QIcon ProgramIcon()
{
    return QIcon(QStringLiteral(":/psukvtes.svg"));
}

TApplicationStyle::TApplicationStyle(const QString& baseKey) : QProxyStyle(baseKey) {}

int TApplicationStyle::styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                                 QStyleHintReturn* returnData) const
{
    // Every other hint gets the platform style's answer.
    if (hint == SH_ToolTip_WakeUpDelay)
        return kHintPauseMs;
    return QProxyStyle::styleHint(hint, option, widget, returnData);
}

QSize TApplicationStyle::sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& contentsSize,
                                          const QWidget* widget) const
{
    // The base style adds its own margins to the size passed on, so only the contents are measured
    // here. For example, a 40 px caption with a 16 px icon gives 40+16+4 = 60 px wide and max(font
    // height, 16) high.
    const QStyleOptionMenuItem* item = type == CT_MenuBarItem ? DefaultMenuBarItem(option) : nullptr;
    if (!item)
        return QProxyStyle::sizeFromContents(type, option, contentsSize, widget);
    const QFontMetrics fm(item->font);
    const QString caption = DrawnCaption(item->text);
    int w = fm.horizontalAdvance(caption);
    int h = fm.height();
    if (!item->icon.isNull()) {
        const int extent = pixelMetric(PM_SmallIconSize, option, widget);
        w += extent + kPictureGap;
        h = std::max(h, extent);
    }
    return QProxyStyle::sizeFromContents(type, option, QSize(w, h), widget);
}

void TApplicationStyle::drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                                    const QWidget* widget) const
{
    const QStyleOptionMenuItem* item = element == CE_MenuBarItem ? DefaultMenuBarItem(option) : nullptr;
    if (!item) {
        QProxyStyle::drawControl(element, option, painter, widget);
        return;
    }
    // The platform style draws the item's ground and highlight; the picture
    // and the caption follow, side by side and centred.
    QStyleOptionMenuItem ground = *item;
    // Clearing the text and icon in a copy leaves the base style only the background and highlight
    // to paint, while the original option keeps both for the drawing below.
    ground.text.clear();
    ground.icon = QIcon();
    QProxyStyle::drawControl(element, &ground, painter, widget);

    const bool enabled = item->state & State_Enabled;
    const int extent = pixelMetric(PM_SmallIconSize, option, widget);
    const QPixmap picture = item->icon.isNull()
                                ? QPixmap()
                                : item->icon.pixmap(QSize(extent, extent), painter->device()->devicePixelRatio(),
                                                    enabled ? QIcon::Normal : QIcon::Disabled);
    const QFontMetrics fm(item->font);
    const QString caption = DrawnCaption(item->text);
    const int pictureWidth = picture.isNull() ? 0 : extent + kPictureGap;
    const int contentWidth = pictureWidth + fm.horizontalAdvance(caption);
    const QRect r = item->rect;
    // The content is centred by hand: in a 100 px item, 60 px of content starts 20 px in. Content
    // wider than the item starts at its left edge instead of spilling to the left.
    int x = r.x() + std::max(0, (r.width() - contentWidth) / 2);
    if (!picture.isNull()) {
        drawItemPixmap(painter, QRect(x, r.y(), extent, r.height()), Qt::AlignCenter, picture);
        x += pictureWidth;
    }
    const bool pressed = (item->state & State_Selected) && (item->state & State_Sunken);
    int align = Qt::AlignLeft | Qt::AlignVCenter | Qt::TextShowMnemonic | Qt::TextSingleLine;
    // The mnemonic underline follows the style's shortcut-underline hint, just as the base style
    // would show it.
    if (!styleHint(SH_UnderlineShortcut, item, widget))
        align |= Qt::TextHideMnemonic;
    painter->save();
    painter->setFont(item->font);
    drawItemText(painter, QRect(x, r.y(), r.right() - x + 1, r.height()), align, item->palette, enabled, item->text,
                 pressed && enabled ? QPalette::HighlightedText : QPalette::ButtonText);
    painter->restore();
}

void ApplyApplicationProperties()
{
    if (!qApp)
        return;
    // The icon of the desktop entry, for every window; the desktop file name
    // lets a Wayland desktop find that entry for our windows.
    QApplication::setWindowIcon(ProgramIcon());
    QGuiApplication::setDesktopFileName(QStringLiteral("psukvtes"));
    // Checking the current style keeps a second call from wrapping the program's style in another
    // proxy.
    if (!qobject_cast<TApplicationStyle*>(QApplication::style()))
        QApplication::setStyle(new TApplicationStyle(QApplication::style()->name()));
    const QString pauseName = QStringLiteral("hintHidePause");
    // The filter is found again by its object name among qApp's direct children, so repeated calls
    // install it only once.
    if (!qApp->findChild<QObject*>(pauseName, Qt::FindDirectChildrenOnly)) {
        auto* pause = new THintHidePause(qApp);
        pause->setObjectName(pauseName);
        qApp->installEventFilter(pause);
    }
}

int VertScrollBarWidth()
{
    // Without a QApplication there is no widget style to ask, and 0 comes back.
    if (!qobject_cast<QApplication*>(QCoreApplication::instance()))
        return 0;
    return QApplication::style()->pixelMetric(QStyle::PM_ScrollBarExtent);
}
