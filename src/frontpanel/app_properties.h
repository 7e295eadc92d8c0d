#pragma once
// What the main window's application properties set for the whole program:
// when hints appear and hide, and how a menu bar draws its default item.
#include <QIcon>
#include <QProxyStyle>

// A hint appears this long after the pointer has come to rest on a control...
constexpr int kHintPauseMs = 200;
// ...and hides again after this long.
constexpr int kHintHidePauseMs = 3210;

// The program's style: the platform's own, with the hint pause above, and a
// menu bar's default item (marked by TFrontMenuBar) drawn in its bold font
// with its picture beside the caption; the platform styles draw a menu-bar
// item that has a picture as the picture alone.
class TApplicationStyle : public QProxyStyle {
    Q_OBJECT
public:
    explicit TApplicationStyle(const QString& baseKey);

    int styleHint(StyleHint hint, const QStyleOption* option = nullptr, const QWidget* widget = nullptr,
                  QStyleHintReturn* returnData = nullptr) const override;
    QSize sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& contentsSize,
                           const QWidget* widget) const override;
    void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget = nullptr) const override;
};

// The program's icon (the one the desktop entry names), from the resources.
QIcon ProgramIcon();

// Installs the style, the hint hide pause and the icon for every window of
// the application (the style and the pause once; later calls change nothing).
void ApplyApplicationProperties();

// Width of a vertical scroll bar in pixels, as the widget style reports it.
int VertScrollBarWidth();
