// Connects the program controls of the main window to their handlers: the
// File menu's program commands, the Control menu, both grids, the curve's row
// buttons, the sequencer group and the main timer.
#include <QAbstractItemView>
#include <QAction>
#include <QComboBox>
#include <QEvent>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QTimer>

#include "frontpanel/frontpanel.h"
#include "programs/main_timer.h"
#include "programs/program_grid_util.h"
#include "programs/program_grids.h"

namespace {

// Labels have no double-click signal of their own.
class DoubleClickFilter : public QObject {
public:
    DoubleClickFilter(TPsuFrontpF* w, QObject* parent) : QObject(parent), w_(w) {}

protected:
    bool eventFilter(QObject* watched, QEvent* e) override
    {
        if (e->type() == QEvent::MouseButtonDblClick) {
            w_->selprglDblClick();
            return true;
        }
        return QObject::eventFilter(watched, e);
    }

private:
    TPsuFrontpF* w_;
};

}   // namespace

void TPsuFrontpF::WireProgramControls()
{
    connect(readtimingmn, &QAction::triggered, this, [this] { readtimingmnClick(); });
    connect(savetimesmn, &QAction::triggered, this, [this] { savetimesmnClick(); });
    connect(saveasmn, &QAction::triggered, this, [this] { saveasmnClick(); });
    connect(statstopmenu, &QAction::triggered, this, [this] { statstopmenuClick(); });
    connect(restartm, &QAction::triggered, this, [this] { restartmClick(); });
    connect(setactualmn, &QAction::triggered, this, [this] { setactualmnClick(); });

    // A file name is shown as it is, never as markup.
    selprgl->setTextFormat(Qt::PlainText);
    selprgl->installEventFilter(new DoubleClickFilter(this, selprgl));

    InstallProgramGridDelegates(*this);
    ShowTablesInGridCells(*this);
    programsgrid->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    programsgrid->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    vacurvesg->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    vacurvesg->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    SetGridEditing(programsgrid, false);
    SetGridEditing(vacurvesg, false);
    programsgrid->OnCurrentCellChanged(this, [this](int col, int row) { programsgridSelectCell(col, row); });
    vacurvesg->OnCurrentCellChanged(this, [this](int col, int row) { vacurvesgSelectCell(col, row); });
    connect(vacurvesg, &QAbstractItemView::doubleClicked, this, [this] { vacurvesgDblClick(); });
    connect(insertva, &QPushButton::clicked, this, [this] { insertvaClick(); });
    connect(appendva, &QPushButton::clicked, this, [this] { appendvaClick(); });
    connect(deleteva, &QPushButton::clicked, this, [this] { deletevaClick(); });

    // Only the operator's choice: the lists are filled from code with the
    // signals blocked or through this same handler's undo.
    connect(SeqCB, &QComboBox::activated, this, [this] { SeqCBChange(); });
    connect(seqrunb, &QPushButton::clicked, this, [this] { seqrunbClick(); });
    connect(seqpauseb, &QPushButton::clicked, this, [this] { seqpausebClick(); });
    connect(seqstopb, &QPushButton::clicked, this, [this] { seqstopbClick(); });
    connect(trigb, &QPushButton::clicked, this, [this] { trigbClick(); });

    KeepRunStatusDefaultColour(runpan);
    HlavnyCasovac = new QTimer(this);
    HlavnyCasovac->setObjectName(QStringLiteral("HlavnyCasovac"));
    HlavnyCasovac->setInterval(kMainTimerMs);
    connect(HlavnyCasovac, &QTimer::timeout, this, [this] { HlavnyCasovacTimer(); });
    HlavnyCasovac->start();
}
