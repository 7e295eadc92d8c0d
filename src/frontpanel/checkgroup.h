#pragma once
// A titled group of check boxes laid out in columns, addressed by index. The
// operator's click on an item reports its index; setting a mark from code
// (SetChecked) reports nothing, because the front panel shows device state
// in some of these groups without wanting to send it back.
#include <QGroupBox>
#include <QStringList>
#include <vector>

class QCheckBox;

class TCheckGroup : public QGroupBox {
    Q_OBJECT
public:
    TCheckGroup(const QString& title, const QStringList& items, int columns, QWidget* parent = nullptr);

    int Count() const { return static_cast<int>(boxes_.size()); }
    QCheckBox* Item(int index) const;
    bool Checked(int index) const;
    // Sets a mark without reporting a click.
    void SetChecked(int index, bool on);
    void SetItemEnabled(int index, bool on);
    // The item's own enabled state, independent of the group's.
    bool ItemEnabled(int index) const;

signals:
    // The operator clicked item `index` (after its mark changed).
    void ItemClick(int index);

private:
    std::vector<QCheckBox*> boxes_;
};
