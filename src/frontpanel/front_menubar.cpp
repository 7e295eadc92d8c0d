/*
 * Makes one chosen action look like the style's default menu item, in a bold font, and re-measures
 * the bar's items whenever a layout is requested. Also paints the output item's lamp pictures as
 * 16-pixel icons.
 */
#include "frontpanel/front_menubar.h"

#include <QAction>
#include <QEvent>
#include <QPainter>
#include <QPixmap>
#include <QResizeEvent>
#include <QStyleOptionMenuItem>

TFrontMenuBar::TFrontMenuBar(QWidget* parent) : QMenuBar(parent) {}

void TFrontMenuBar::SetDefaultItem(QAction* action)
{
    defaultItem_ = action;
    if (action) {
        QFont f = action->font();
        f.setBold(true);
        action->setFont(f);
    }
    update();
}

void TFrontMenuBar::initStyleOption(QStyleOptionMenuItem* option, const QAction* action) const
{
    QMenuBar::initStyleOption(option, action);
    // defaultItem_ is a QPointer, so it becomes null once the action is deleted and no item
    // matches any more; resolve fills the bold font's unset attributes from the bar's own font.
    if (action && action == defaultItem_) {
        option->menuItemType = QStyleOptionMenuItem::DefaultItem;
        option->font = action->font().resolve(font());
    }
}

bool TFrontMenuBar::event(QEvent* e)
{
    // A corner item whose text changed asks for a new layout; the menu bar
    // would otherwise keep the width of its earlier text and cut the new one.
    if (e->type() == QEvent::LayoutRequest) {
        // Feeding the bar a resize to its unchanged size makes QMenuBar lay its items out again
        // for their current texts.
        QResizeEvent same(size(), size());
        QMenuBar::resizeEvent(&same);
        update();
    }
    return QMenuBar::event(e);
}

QIcon OutputPicture(bool on)
{
    constexpr int kSize = 16;
    QPixmap pm(kSize, kSize);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor lamp = on ? QColor(0x00, 0xFF, 0x00) : QColor(0x80, 0x80, 0x80);
    const QColor rim = on ? QColor(0x00, 0x80, 0x00) : QColor(0x40, 0x40, 0x40);
    p.setPen(QPen(rim, 1.5));
    p.setBrush(lamp);
    p.drawEllipse(QRectF(1.5, 1.5, kSize - 3.0, kSize - 3.0));
    p.end();
    return QIcon(pm);
}
