// The group "Se&quencer": choosing, running, pausing, stopping and triggering
// the power supply's own sequencer, and the frame that marks its state.
#include <QComboBox>
#include <QFrame>
#include <QPushButton>
#include <QSignalBlocker>
#include <QStringList>

#include <mutex>

#include "app/events.h"
#include "app/sharedu.h"
#include "frontpanel/frontpanel.h"
#include "platform/messages.h"

namespace {

enum SeqAction : int { SeqStop = 1, SeqPause = 2, SeqRun = 3, SeqContinue = 4 };

void SendComm(int code, intptr_t arg)
{
    plat::SendMessage(CommWnd, plat::LM_COMMWND, code, arg);
}

QStringList SequenceLines(const std::string& text)
{
    QStringList lines = QString::fromStdString(text).split(QLatin1Char('\n'));
    for (QString& l : lines) {
        if (l.endsWith(QLatin1Char('\r')))
            l.chop(1);
    }
    // A list that ends with a line feed has no empty name after it.
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

// The button's own enabled flag, whatever its group's.
bool OwnEnabled(const QWidget* w)
{
    return w->isEnabledTo(w->parentWidget());
}

}   // namespace

void TPsuFrontpF::SeqCBChange()
{
    // The list reports every choice, also of the entry already selected.
    if (SeqCB->currentText().toStdString() == LockedCopy(SequenceName))
        return;
    if (OwnEnabled(seqrunb)) {
        {
            const std::lock_guard<std::mutex> lock(ClientLock);
            SequenceName = SeqCB->currentText().toStdString();
        }
        SendComm(CW_SEQSELECT, 1);
        return;
    }
    // The sequencer runs: the choice cannot change now.
    ShowSequenceList();
}

bool TPsuFrontpF::ShowSequenceList()
{
    const std::string list = LockedCopy(SequenceList);
    // Filling the list is not the operator's choice of a sequence.
    const QSignalBlocker block(SeqCB);
    SeqCB->clear();
    SeqCB->addItems(SequenceLines(list));
    const QString name = QString::fromStdString(LockedCopy(SequenceName));
    if (SeqCB->isEditable())
        SeqCB->setEditText(name);
    else
        SeqCB->setCurrentIndex(SeqCB->findText(name));
    return !list.empty();
}

void TPsuFrontpF::seqrunbClick()
{
    // The device's sequencer drives the output from here on; a front-panel
    // program that holds it on ends with the toggle.
    output->setChecked(false);
    OutputOn = false;
    SendComm(CW_SEQCONTROL, SeqRun);
}

void TPsuFrontpF::seqpausebClick()
{
    SendComm(CW_SEQCONTROL, SequenceState == 2 ? SeqContinue : SeqPause);
}

void TPsuFrontpF::seqstopbClick()
{
    output->setChecked(false);
    OutputOn = false;
    SendComm(CW_SEQCONTROL, SeqStop);
}

void TPsuFrontpF::trigbClick()
{
    SendComm(CW_SEQTRIGGER, 1);
}

void TPsuFrontpF::ShowSequencerState()
{
    const QRect run = seqrunb->geometry();
    auto frame = [&](const QPushButton* b) {
        const QRect g = b->geometry();
        seqbpan->setGeometry(g.x() - 2, run.y() - 2, g.width() + 4, run.height() + 4);
    };
    switch (SequenceState.load()) {
    case 0:
        // Nothing reported yet: a small square hidden behind the Stop button.
        seqbpan->setGeometry(seqstopb->x() + 2, run.y() + 2, 4, 4);
        break;
    case 1:
        seqstopb->setText(QStringLiteral("\u25A0 S&top"));
        frame(seqstopb);
        seqpauseb->setEnabled(false);
        seqrunb->setEnabled(true);
        seqstopb->setEnabled(false);
        break;
    case 2:
        seqpauseb->setText(QStringLiteral("\u25CB &Pause"));
        frame(seqpauseb);
        seqrunb->setEnabled(true);
        seqstopb->setEnabled(true);
        break;
    case 3:
        seqrunb->setText(QStringLiteral("\u25BA &Run"));
        frame(seqrunb);
        seqpauseb->setEnabled(true);
        seqrunb->setEnabled(false);
        seqstopb->setEnabled(true);
        break;
    default:
        break;
    }
}
