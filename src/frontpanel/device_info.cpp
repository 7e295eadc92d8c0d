// ApplyPsuInfo fits the front panel to the power supply that has just become
// ready; DrawStartupPicture fills the empty graph area before that.
#include "frontpanel/device_info.h"

#include <QApplication>
#include <QByteArray>
#include <QCheckBox>
#include <QEvent>
#include <QFile>
#include <QFontMetrics>
#include <QFrame>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPainter>
#include <QPixmap>
#include <QPointer>
#include <QScrollBar>
#include <QTabWidget>
#include <algorithm>
#include <map>

#include "app/events.h"
#include "app/program_info.h"
#include "app/sharedu.h"
#include "app/utilsu.h"
#include "connection/commwindow.h"
#include "frontpanel/checkgroup.h"
#include "frontpanel/frontpanel.h"
#include "frontpanel/frontpanel_state.h"
#include "platform/messages.h"
#include "platform/numbers.h"
#include "recording/graphwindow.h"
#include "recording/meas_samples.h"

bool SinkBoxesUpdating = false;
std::function<void(const std::string& text)> SlaveMessageHook;

// The resources of a static library are left out by the linker unless they
// are initialised by name, which works only outside any namespace.
static void InitPictureResources()
{
    Q_INIT_RESOURCE(pictures);
}

namespace devinfo {

namespace {

std::map<std::string, std::string_view>& PictureResources()
{
    static std::map<std::string, std::string_view> resources;
    return resources;
}

}   // namespace

std::string ValueText(double v)
{
    return plat::FloatToStr(v);
}

std::string OnOffText(bool on)
{
    return on ? "ON" : "OFF";
}

TInfoInputs CurrentInfoInputs(const std::string& address)
{
    TInfoInputs in;
    in.isSlave = IsSlave;
    in.isMaster = IsMaster;
    in.isCpModel = IsCpModel;
    in.msUnits = MsUnits;
    in.msUnitId = MsUnitId;
    in.idnText = LockedCopy(IdnText);
    in.psuPud = LockedCopy(PsuPud);
    in.psuInterfaces = LockedCopy(PsuInterfaces);
    in.address = address;
    in.voltLimit = VoltLimit;
    in.currLimit = CurrLimit;
    in.negCurrLimit = NegCurrLimit;
    in.powerLimit = PowerLimit;
    in.negPowerLimit = NegPowerLimit;
    in.protVolt = ProtVoltLimit;
    in.protCurr = ProtCurrLimit;
    in.protNegCurr = ProtNegCurrLimit;
    in.protPower = ProtPowerLimit;
    in.protNegPower = ProtNegPowerLimit;
    in.protVoltOn = ProtVoltOn;
    in.protCurrOn = ProtCurrOn;
    in.protNegCurrOn = ProtNegCurrOn;
    in.protPowerOn = ProtPowerOn;
    in.protNegPowerOn = ProtNegPowerOn;
    return in;
}

std::string DeviceInfoText(const TInfoInputs& in)
{
    std::string t;
    const std::string units = std::to_string(in.msUnits) + " units, ID " + std::to_string(in.msUnitId);
    if (in.isSlave)
        t = "Slave PSU of " + units;
    else if (in.isMaster)
        t = "Master PSU of " + units;
    else
        t = "Single PSU";
    t += "\n" + in.idnText + "\n" + in.psuPud + "\n\n";
    t += plat::Format("Max. Voltage:  %8.2f V\nMax. Current:  %8.2f A", {in.voltLimit, in.currLimit});
    t += "\n" + plat::Format("Sink Current:  %8.2f A\nMax. Power:   %9.2f W\nSink Power:   %9.2f W",
                             {in.negCurrLimit, in.powerLimit, in.negPowerLimit});
    std::string cards = in.psuInterfaces;
    for (char& c : cards) {
        if (c == ';')
            c = ' ';
    }
    t += "\n\nInterfaces: " + cards;
    t += "\nLimit: " + ValueText(in.protVolt) + "V " + OnOffText(in.protVoltOn) + ", " + ValueText(in.protCurr) + "A " +
         OnOffText(in.protCurrOn);
    if (in.isCpModel) {
        t += " " + ValueText(in.protNegCurr) + " " + OnOffText(in.protNegCurrOn) + ", " + ValueText(in.protPower) +
             "W " + OnOffText(in.protPowerOn) + " " + ValueText(in.protNegPower) + " " + OnOffText(in.protNegPowerOn);
    }
    t += "\nIP Address: " + in.address;
    return t;
}

TLimitIndicator VoltLimitIndicator(double limit, bool on)
{
    return {on, "L+", "Limit: " + ValueText(limit)};
}

TLimitIndicator BipolarLimitIndicator(double posLimit, bool posOn, double negLimit, bool negOn, bool cpModel)
{
    TLimitIndicator ind;
    ind.visible = posOn;
    ind.caption = posOn ? "L+" : "L";
    if (!cpModel) {
        ind.hint = "Limit: " + ValueText(posLimit);
        return ind;
    }
    ind.hint = "Limit: " + ValueText(posLimit) + " " + ValueText(negLimit);
    if (negOn) {
        ind.visible = true;
        ind.caption = posOn ? "L\u00B1" : "L-";
    }
    return ind;
}

void RegisterPictureResource(const std::string& name, std::string_view bytes)
{
    PictureResources()[name] = bytes;
}

void UnregisterPictureResource(const std::string& name)
{
    PictureResources().erase(name);
}

std::string_view FindPictureResource(const std::string& name)
{
    const auto& res = PictureResources();
    const auto it = res.find(name);
    return it == res.end() ? std::string_view() : it->second;
}

void RegisterBuiltInPictures()
{
    // Read once: the registry keeps views, so the bytes stay for the life of
    // the program. A picture that cannot be read stays unregistered.
    static const QByteArray startup = [] {
        InitPictureResources();
        QFile file(QString::fromUtf8(kStartupPicturePath));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }();
    if (!startup.isEmpty())
        RegisterPictureResource("zobrazok", std::string_view(startup.constData(), static_cast<size_t>(startup.size())));
}

std::string NoticeDrawText(const std::string& notice)
{
    return StripControlChars(notice);
}

}   // namespace devinfo

namespace {

// The program's pictures are there from the start, as the notice text is.
const bool g_picturesRegistered = (devinfo::RegisterBuiltInPictures(), true);

int RoundInt(double v)
{
    // Ratings come from the device: keep absurd ones inside the int range.
    constexpr double kLimit = 2e9;
    return static_cast<int>(plat::RoundHalfEven(std::clamp(v, -kLimit, kLimit)));
}

void SetBackground(QWidget* w, const QColor& c)
{
    QPalette pal = w->palette();
    pal.setColor(QPalette::Window, c);
    w->setPalette(pal);
}

void ApplyLimitIndicator(QLabel* label, const devinfo::TLimitIndicator& ind, bool setCaption, bool setHint)
{
    label->setVisible(ind.visible);
    if (setCaption)
        label->setText(QString::fromStdString(ind.caption));
    if (setHint)
        label->setToolTip(QString::fromStdString(ind.hint));
}

// The start-up picture lives in its own child of the client area; it removes
// itself as soon as the graph window appears or the layout changes, the
// moments at which a painting straight onto the window would be gone.
class StartupPictureCleaner : public QObject {
public:
    StartupPictureCleaner(QLabel* picture, QWidget* client)
        : QObject(picture), picture_(picture), client_(client), width_(client->width())
    {
        client_->installEventFilter(this);
        if (NgrafF) {
            graph_ = NgrafF;
            graph_->installEventFilter(this);
        }
    }
    ~StartupPictureCleaner() override
    {
        if (client_)
            client_->removeEventFilter(this);
        if (graph_)
            graph_->removeEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* e) override
    {
        const bool graphShown = watched == graph_ && e->type() == QEvent::Show;
        // A new width means the other layout (or a resized wide window).
        const bool resized = watched == client_ && e->type() == QEvent::Resize && client_->width() != width_;
        if ((graphShown || resized) && picture_)
            picture_->deleteLater();
        return false;
    }

private:
    QPointer<QLabel> picture_;
    QPointer<QWidget> client_;
    QPointer<QWidget> graph_;
    int width_ = 0;
};

}   // namespace

void TPsuFrontpF::ApplyPsuInfo()
{
    const double voltLimit = VoltLimit;
    const double currLimit = CurrLimit;
    const double powerLimit = PowerLimit;
    const bool cp = IsCpModel;
    const int sinkState = PowerSinkState;

    voltsb->setMaximum(RoundInt(10.0 * voltLimit));
    ampssb->setMaximum(RoundInt(10.0 * currLimit));

    // Measurement-file timing starts again: first hand-over 66 s from now,
    // from an empty buffer.
    MeasBufferDeviceReady();

    outsgb->setEnabled(SlotDigio >= 1);
    relaygb->setEnabled(SlotIsoContacts >= 1);
    powersinkgb->setEnabled((sinkState & 1) != 0);

    if (!ShowSequenceList())
        SequencerGB->setEnabled(false);

    watted->setVisible(cp);
    wattsb->setVisible(cp);
    NegGB->setVisible(cp);
    powersinkgb->setVisible(!cp);

    if (!cp) {
        // The power display looks like the resistance display.
        const QColor c = panelr->palette().color(QPalette::Window);
        SetBackground(panelp, c);
        SetBackground(statp, c);
        panelp->resize(panelp->width(), 60);
        for (int i = 0; i < 4; ++i)
            powersinkgb->SetChecked(i, (sinkState >> (i + 1)) & 1);
    } else {
        // The power display becomes a set-point display like the voltage one.
        const QColor c = panelv->palette().color(QPalette::Window);
        SetBackground(panelp, c);
        SetBackground(statp, c);
        panelp->resize(panelp->width(), panelv->height());
        negwattsb->setMinimum(RoundInt(1.019 * NegPowerLimit));
        negampssb->setMinimum(RoundInt(10.1 * NegCurrLimit));
        wattsb->setMaximum(RoundInt(1.019 * powerLimit));
        voltsb->setMaximum(RoundInt(10.1 * voltLimit));
        ampssb->setMaximum(RoundInt(10.1 * currLimit));
        SinkBoxesUpdating = true;
        rsdPsCb->setChecked((sinkState >> 2) & 1);
        interPsCb->setChecked((sinkState >> 3) & 1);
        outPsCb->setChecked((sinkState >> 4) & 1);
        SinkBoxesUpdating = false;
    }

    const std::string address = psucomf ? psucomf->hoste->text().toStdString() : std::string();
    const devinfo::TInfoInputs info = devinfo::CurrentInfoInputs(address);
    psuinfost->setText(QString::fromStdString(devinfo::DeviceInfoText(info)));
    if (info.isSlave)
        tabInfo->setCurrentWidget(infisheet);

    ApplyLimitIndicator(vliml, devinfo::VoltLimitIndicator(info.protVolt, info.protVoltOn), false, true);
    ApplyLimitIndicator(
        aliml, devinfo::BipolarLimitIndicator(info.protCurr, info.protCurrOn, info.protNegCurr, info.protNegCurrOn, cp),
        true, true);
    // Only "-CP-" models show their power limits in the hint.
    ApplyLimitIndicator(
        wliml,
        devinfo::BipolarLimitIndicator(info.protPower, info.protPowerOn, info.protNegPower, info.protNegPowerOn, cp),
        true, cp);

    if (cp) {
        PowerSet = DefaultWatt > 0.0 ? DefaultWatt : powerLimit;
        wattsb->setValue(RoundInt(PowerSet));
        NegCurrSet = DefNegAmp < 0.0 ? DefNegAmp : -1.0;
        negampssb->setValue(RoundInt(NegCurrSet * 10.0));
        NegPowerSet = DefNegWatt < 0.0 ? DefNegWatt : NegPowerLimit.load();
        negwattsb->setValue(RoundInt(NegPowerSet));
        // A bar already standing at its new position raises no change, so
        // the edits are told the set-points in effect here.
        watted->setText(QString::fromStdString(plat::Format("%.0f", {PowerSet.load()})));
        negamped->setText(QString::fromStdString(plat::Format("%.2f", {NegCurrSet.load()})));
        negwatted->setText(QString::fromStdString(plat::Format("%.0f", {NegPowerSet.load()})));
        // Let what the device-ready handling queued go out first.
        plat::PostMessage(FrontWnd, plat::LM_FRONTWND, FW_SENDNEGDELAYED, 5);
    }

    psuwebinfl->setText(QStringLiteral("Waiting for data..."));

    const QString pud = QString::fromStdString(info.psuPud);
    if (PUD2Title && !TitleGiven && pud.size() > 2) {
        setWindowTitle(pud);
        SetApplicationTitle(info.psuPud);
    }

    if (NgrafF && !NgrafF->isVisible())
        plat::PostMessage(FrontWnd, plat::LM_FRONTWND, FW_SHOWGRAPH, 0);

    if (IsSlave && !ShiftHeld) {
        plat::SendMessage(CommWnd, plat::LM_COMMWND, CW_DISCONNECT, 0);
        const std::string text = "I am slave, please contact my Master!\n\nDisconnecting...";
        if (SlaveMessageHook) {
            SlaveMessageHook(text);
        } else {
            QMessageBox box(QMessageBox::Information, QString::fromStdString(ApplicationTitle()),
                            QString::fromStdString(text), QMessageBox::Ok, this);
            box.exec();
        }
    }
}

void TPsuFrontpF::DrawStartupPicture()
{
    FormChangeBounds();
    plat::ProcessMessages();

    const std::string_view png = devinfo::FindPictureResource("zobrazok");
    QImage picture;
    if (png.empty() ||
        !picture.loadFromData(reinterpret_cast<const uchar*>(png.data()), static_cast<int>(png.size()), "PNG")) {
        runpan->setText(QStringLiteral("NoPic!"));
        return;
    }

    // Coordinates of the client area, as the layout places the panels: in
    // the narrow layout the area under the displays, in the wide one the
    // graph's place beside the tabs (there the picture shrinks to fit).
    QRect clearRect;
    QPoint picAt;
    int noticeY = 0;
    if (!WideLayout) {
        clearRect = QRect(QPoint(panelp->x(), panelv->height() + panelp->y() + 8),
                          QPoint(client->width() - panelp->x() - 1, 400 - 1));
        picAt = QPoint(panelp->x(), panelp->y() + panelp->height() + 8);
        noticeY = panelv->height() + panelp->y() + 10;
    } else {
        clearRect = GraphArea();
        if (clearRect.isEmpty()) {
            runpan->setText(QStringLiteral("NoPic!"));
            return;
        }
        if (picture.width() > clearRect.width() || picture.height() > clearRect.height())
            picture = picture.scaled(clearRect.size(), Qt::KeepAspectRatio, Qt::SmoothTransformation);
        picAt = clearRect.topLeft();
        noticeY = clearRect.y() + 2;
    }
    const QString notice = QString::fromStdString(devinfo::NoticeDrawText(NoticeText));
    const QFont font = client->font();
    const QFontMetrics fm(font);
    // The notice ends as far left of the picture's right edge as the picture
    // stands from the window's left edge.
    const QPoint noticeAt(picAt.x() - panelp->x() + picture.width() - fm.horizontalAdvance(notice), noticeY);
    const QRect noticeRect(noticeAt, QSize(fm.horizontalAdvance(notice), fm.height()));

    const QRect area = clearRect.united(QRect(picAt, picture.size())).united(noticeRect);
    if (area.isEmpty()) {
        runpan->setText(QStringLiteral("NoPic!"));
        return;
    }
    QPixmap canvas(area.size());
    canvas.fill(Qt::transparent);
    QPainter p;
    if (!p.begin(&canvas)) {
        runpan->setText(QStringLiteral("NoPic!"));
        return;
    }
    p.translate(-area.topLeft());
    p.fillRect(clearRect, palette().color(QPalette::Window));
    p.drawImage(picAt, picture);
    p.setFont(font);
    p.setPen(palette().color(QPalette::WindowText));
    p.drawText(QRect(noticeAt, noticeRect.size()), Qt::AlignLeft | Qt::AlignTop, notice);
    p.end();

    // A graph window already shown covers the area: nothing would be seen.
    if (NgrafF && NgrafF->isVisible())
        return;
    auto* shown = new QLabel(client);
    shown->setObjectName(QStringLiteral("startupPicture"));
    shown->setAttribute(Qt::WA_TransparentForMouseEvents);
    shown->setPixmap(canvas);
    shown->setGeometry(QRect(area.topLeft(), canvas.size()));
    // Painted on the window itself: beneath every control.
    shown->lower();
    shown->show();
    new StartupPictureCleaner(shown, client);
}
