#pragma once
// The main window's menu bar: one item drawn as the menu's default item, and
// a corner item that keeps its whole text in view whatever it says.
#include <QIcon>
#include <QMenuBar>
#include <QPointer>

class TFrontMenuBar : public QMenuBar {
    Q_OBJECT
public:
    explicit TFrontMenuBar(QWidget* parent = nullptr);

    // Drawn in bold, with its picture beside its caption.
    void SetDefaultItem(QAction* action);
    QAction* DefaultItem() const { return defaultItem_; }

protected:
    void initStyleOption(QStyleOptionMenuItem* option, const QAction* action) const override;
    bool event(QEvent* e) override;

private:
    QPointer<QAction> defaultItem_;
};

// The output item's pictures, drawn by the program: a lit lamp for an output
// that is on, a dark one for an output that is off.
QIcon OutputPicture(bool on);
