/*
 * Runs the connection phase and the shut-down of a client thread, with small parsers for the
 * unit's answers. Identify asks the unit question by question and collects everything in dev_, a
 * private record of this thread, while unansweredIdent_ lists the questions that got no answer.
 * PublishDeviceInfo then copies dev_ into the shared variables under ClientLock, and only while
 * IsCurrentLocked holds. The order matters: settings are copied first, then the identity, cards,
 * ratings and limits are read, then remote mode, init lines, sequence state and watchdog are set,
 * and finally the results are published before the mailbox is reset and FW_DEVICEREADY is posted.
 * ShutDown hands the unit back to local control within one send deadline.
 */
#include "connection/client_thread.h"

#include "app/events.h"
#include "app/sharedu.h"
#include "platform/numbers.h"

#include <mutex>

namespace clnt {

namespace {

bool Contains(const std::string& s, const char* what)
{
    return s.find(what) != std::string::npos;
}

// The text before the first ";" of `rest`, which loses that text and the ";".
// Without a ";" the whole rest is the token and rest becomes empty.
std::string TakeToken(std::string& rest)
{
    // Example: rest "DIGIO;SERIAL" gives token "DIGIO" and leaves "SERIAL"; with no ";" found,
    // substr(0, npos) takes the whole text and the erase empties rest.
    const size_t p = rest.find(';');
    std::string token = rest.substr(0, p);
    rest.erase(0, p == std::string::npos ? rest.size() : p + 1);
    return token;
}

void ReplaceAll(std::string& s, const std::string& from, const std::string& to)
{
    size_t pos = 0;
    // pos skips past the inserted text, so a pass never rescans it: ";;;" becomes ";;" after one
    // pass, because after the first replace the search starts at index 1, where only one ";"
    // remains.
    while ((pos = s.find(from, pos)) != std::string::npos) {
        s.replace(pos, from.size(), to);
        pos += to.size();
    }
}

}   // namespace

TIdentityFields SplitIdentity(const std::string& idn)
{
    // Each field runs from after its comma to the next comma; a field whose
    // comma is missing repeats the field before it.
    TIdentityFields f;
    // With no comma at all, field keeps the whole idn, so model, serial and firmware all receive
    // the full text.
    std::string field = idn;
    size_t pos = idn.find(',');
    std::string* targets[] = {&f.model, &f.serial, &f.firmware};
    for (std::string* t : targets) {
        if (pos != std::string::npos) {
            const size_t next = idn.find(',', pos + 1);
            // Example "A,B,C,D": model is "B" (from index 2, length 1), serial is "C", and
            // firmware is "D" (from after the last comma to the end); with "A,B" all three are
            // "B".
            field = idn.substr(pos + 1, next == std::string::npos ? std::string::npos : next - pos - 1);
            pos = next;
        }
        *t = field;
    }
    return f;
}

TCardSlots ParseInterfaceCards(const std::string& answer)
{
    TCardSlots s;
    std::string rest = answer;
    // Only the first four tokens are examined, and each is numbered by its position as slot 1..4.
    // A later token of the same kind overwrites the earlier slot; kinds not seen keep the
    // TCardSlots default. Example "DIGIO;MS2;;SERIAL" gives digio=1, ms=2, serial=4.
    for (int n = 1; n <= 4; ++n) {
        const std::string token = plat::ToUpperAscii(TakeToken(rest));
        if (token == "DIGIO")
            s.digio = n;
        else if (token == "ISOCONTACTS")
            s.isoContacts = n;
        else if (token == "SERIAL")
            s.serial = n;
        else if (token == "ISOANA")
            s.isoAna = n;
        // This is a separate test, not part of the else chain, and it matches any token that
        // starts with "MS".
        if (token.rfind("MS", 0) == 0)
            s.ms = n;
    }
    return s;
}

void ApplyPowerRule(TRatings& r, bool qsnEth)
{
    // The product is kept apart from maxPower because the QSN rules below test the raw product,
    // not the value already replaced. Examples for QSN: 40×40=1600 is first set to 1600 and then
    // to 840; 70×34=2380 becomes 840. Otherwise, 60×100=6000 becomes 3300, while 80×120=9600
    // stays.
    const double product = r.maxVolt * r.maxCurr;
    r.maxPower = product;
    r.maxNegCurr = 0;
    r.maxNegPower = 0;
    if (qsnEth) {
        if (r.maxPower < 3500)
            r.maxPower = 1600;
        if (product == 2380)
            r.maxPower = 840;
        if (product == 1600)
            r.maxPower = 840;
    } else if (r.maxPower < 8000) {
        r.maxPower = 3300;
    }
}

TLimit ParseLimitAnswer(const std::string& answer)
{
    TLimit l;
    const std::string up = plat::ToUpperAscii(answer);
    const size_t comma = up.find(',');
    // Without a comma, value keeps the TLimit default. Example "12.5,ON" gives value 12.5 and on
    // true.
    if (comma != std::string::npos)
        l.value = plat::StrToFloatDef(std::string_view(up).substr(0, comma), 0.0);
    // The test looks for "ON" anywhere in the uppercased answer.
    l.on = Contains(up, "ON");
    return l;
}

// Bit 0 is the rightmost character and only the low 8 bits are shown: 5 gives "00000101", 19 gives
// "00010011".
std::string BinaryByte(int value)
{
    std::string s(8, '0');
    for (int bit = 0; bit < 8; ++bit)
        if (value & (1 << bit))
            s[7 - bit] = '1';
    return s;
}

std::string CatalogFromReply(const std::string& reply)
{
    // The added ";" closes the last name. A reply that is ";" alone, or that starts with ";;",
    // gives an empty catalog at once.
    std::string cat = reply + ";";
    if (cat.rfind(";;", 0) == 0)
        return {};
    // Twice, because one pass leaves ";;" where three separators met.
    ReplaceAll(cat, ";;", ";");
    ReplaceAll(cat, ";;", ";");
    ReplaceAll(cat, ";", "\n");
    // An empty reply ends as "\n", and a single one-character name ends as "A\n"; both are shorter
    // than 3 and give an empty catalog. "A;B" gives "A\nB\n".
    if (cat.size() < 3)
        return {};
    return cat;
}

TSeqStateAnswer ParseSequenceState(std::string reply)
{
    TSeqStateAnswer a;
    const size_t comma = reply.find(',');
    if (comma != std::string::npos) {
        a.hasStep = true;
        // Example "RUN,3": step 3 is read from at most 10 characters after the comma, the erase
        // leaves "RUN", and state becomes 3. The states must match exactly and are case-sensitive;
        // anything else leaves state 0.
        a.step = plat::StrToIntDef(std::string_view(reply).substr(comma + 1, 10), 0);
        reply.erase(comma, 10);
    }
    a.rest = reply;
    if (reply == "STOP")
        a.state = 1;
    else if (reply == "PAUSE")
        a.state = 2;
    else if (reply == "RUN")
        a.state = 3;
    return a;
}

}   // namespace clnt

// --- Connection phase ---

TClntTcpTh::IdentOutcome TClntTcpTh::Identify()
{
    // Settings belong to the GUI thread; take them there, once.
    Synchronize([this] {
        // These copies let the rest of Identify run on this thread without touching the settings
        // again.
        resetOnConnect_ = ResetOnConnect;
        initStrings_.assign(InitStrings.begin(), InitStrings.end());
    });
    // Both are cleared on each connect, so nothing read from a previous unit can be carried over.
    dev_ = TDeviceInfo{};
    unansweredIdent_.clear();
    {
        // The master/slave counts and error keep their values when the unit
        // has no master/slave card.
        std::lock_guard<std::mutex> lock(ClientLock);
        dev_.msUnits = MsUnits.load();
        dev_.msUnitId = MsUnitId.load();
        dev_.msError = MsErrorText;
    }

    if (resetOnConnect_) {
        SendCommand("*rst");
        // Gives the unit time to finish the reset before *IDN? is sent.
        Sleep(600);
    }
    SendCommand("*IDN?");
    // Only the identity question waits, up to 3500 ms; the later reads rely on ReceiveReply alone.
    if (!ClientSocket.CanRead(3500))
        return IdentOutcome::NoAnswer;
    LastReply = ReceiveReply();
    dev_.idn = LastReply;
    Show("IDN: " + LastReply);
    // The maker test ignores case. A unit that fails it still has its IDN published, for the
    // window to show, before the connection ends.
    if (plat::ToUpperAscii(LastReply).find("NORDA") == std::string::npos) {
        {
            std::lock_guard<std::mutex> lock(ClientLock);
            if (IsCurrentLocked())
                IdnText = dev_.idn;
        }
        Show("No Norda PSU, exiting...");
        RequestDisconnect();
        ClientSocket.Close();
        return IdentOutcome::Ended;
    }
    // Both flags are substring tests on the IDN exactly as received, so they are case-sensitive.
    dev_.cp = dev_.idn.find("-CP-") != std::string::npos;
    dev_.qsn = dev_.idn.find("QSN-ETH") != std::string::npos;
    const clnt::TIdentityFields fields = clnt::SplitIdentity(dev_.idn);
    dev_.model = fields.model;
    dev_.serial = fields.serial;
    dev_.firmware = fields.firmware;

    Sleep(2);
    SendCommand("*PUD?");
    LastReply = ReceiveReply();
    // NoteUnanswered reads lastAnswered_ from the exchange just made, so it must follow that
    // exchange directly, as it does after every query here.
    NoteUnanswered("*PUD?");
    dev_.pud = LastReply;
    Show("PUD: " + LastReply);

    if (dev_.cp) {
        PostComm(CW_CLOCKMENUON, 1);
        Sleep(2);
        SendCommand("system:warning?");
        LastReply = ReceiveReply();
        NoteUnanswered("system:warning?");
        Show("Warning: " + LastReply);
    }

    // QSN units skip the card and master/slave reads, so their cards, master and slave keep the
    // values of the freshly cleared dev_.
    if (!dev_.qsn) {
        ReadInterfaceCards();
        ReadMasterSlave();
    }

    clnt::TRatings& r = dev_.ratings;
    Exchange("sour:volt:max?");
    NoteUnanswered("sour:volt:max?");
    // The default of 1.0 stands in when the answer is not a number.
    r.maxVolt = plat::StrToFloatDef(LastReply, 1.0);
    Exchange("sour:curr:max?");
    NoteUnanswered("sour:curr:max?");
    r.maxCurr = plat::StrToFloatDef(LastReply, 1.0);
    if (dev_.cp) {
        Exchange("sour:pow:max?");
        NoteUnanswered("sour:pow:max?");
        r.maxPower = plat::StrToFloatDef(LastReply, 0.0);
        Exchange("sour:pow:neg:max?");
        NoteUnanswered("sour:pow:neg:max?");
        r.maxNegPower = plat::StrToFloatDef(LastReply, 0.0);
        Exchange("sour:curr:neg:max?");
        NoteUnanswered("sour:curr:neg:max?");
        r.maxNegCurr = plat::StrToFloatDef(LastReply, 0.0);
        // CP units report their power and negative ratings directly; other units derive them
        // through ApplyPowerRule, which also sets the negative ratings to 0.
        ReadNegativeSink();
        ReadLimits(true);
    } else {
        if (!dev_.qsn)
            ReadPowerSink();
        ReadLimits(false);
        clnt::ApplyPowerRule(r, dev_.qsn);
    }
    Show(plat::Format("Max volt:%f Max_Amp:%f Neg_Amp:%f Max_Pow:%f Neg_Pow:%f",
                      {r.maxVolt, r.maxCurr, r.maxNegCurr, r.maxPower, r.maxNegPower}));

    // A connection already being ended takes no unit into remote control
    // and arms no watchdog: the shut-down follows at once.
    if (!dev_.slave && !Terminated()) {
        Sleep(2);
        // Puts the unit under remote control for constant voltage and constant current; CP units
        // also get constant power below.
        SendCommand("syst:rem:cv:status rem;syst:rem:cc:status rem");
        QueryError();
        if (dev_.cp) {
            Sleep(2);
            SendCommand("syst:rem:cp:status rem");
            QueryError();
        }
        // Init lines from the settings are sent in their saved order. Empty lines are skipped, and
        // each reply that is not empty goes to the log.
        for (const std::string& line : initStrings_) {
            if (line.empty())
                continue;
            SendCommand(line);
            Sleep(10);
            // A reset inside an init line needs time before it answers.
            if (plat::ToUpperAscii(line).find("*RST") != std::string::npos)
                Sleep(500);
            LastReply = ReceiveReply();
            if (!LastReply.empty())
                Show(LastReply);
        }
        ReadSequenceState();
        Sleep(2);
        // Arms the unit's communication watchdog with 5000, then reads back its state for the log;
        // ShutDown stops it again.
        SendCommand("SYST:COM:WAT SET,5000");
        Sleep(2);
        SendCommand("SYST:COM:WAT?");
        Sleep(5);
        LastReply = ReceiveReply();
        NoteUnanswered("SYST:COM:WAT?");
        Show("Watchdog: " + LastReply);
    }

    QueryError();
    // The defaults stand in for what did not come; the operator must know
    // which values were never read.
    if (!unansweredIdent_.empty() && !Terminated()) {
        std::string list;
        for (const std::string& q : unansweredIdent_)
            list += (list.empty() ? "" : ", ") + q;
        Show("Identification incomplete, no answer to: " + list);
    }
    // Publishing happens before the mailbox reset and FW_DEVICEREADY, so the windows find the new
    // values when told the device is ready.
    PublishDeviceInfo();

    // Requests queued before the unit was ready are dropped; the hand-over
    // runs on the GUI thread like every other access to the mailbox.
    Synchronize([this] {
        std::lock_guard<std::mutex> lock(ClientLock);
        if (IsCurrentLocked())
            CommandMailbox.Reset(CmdNone);
    });

    if (dev_.slave) {
        PostFront(FW_DEVICEREADY, 0);
        // A slave stays connected only while ShiftHeld is set, and even then SetConnected(true) is
        // never called for it.
        if (!ShiftHeld.load()) {
            SetConnected(false);
            ClientSocket.Close();
            Show("Ending due Slave ...");
            return IdentOutcome::Ended;
        }
        return IdentOutcome::Ready;
    }
    SetConnected(true);
    PostFront(FW_DEVICEREADY, 0);
    return IdentOutcome::Ready;
}

void TClntTcpTh::NoteUnanswered(const std::string& query)
{
    // Called right after each exchange it judges, so the list keeps the order in which the
    // questions were asked.
    if (!lastAnswered_)
        unansweredIdent_.push_back(query);
}

void TClntTcpTh::PublishDeviceInfo()
{
    const clnt::TRatings& r = dev_.ratings;
    // Ratings as the windows use them: a rating of exactly 0 would make them
    // divide by zero. The negative ratings stay as read.
    auto nonZero = [](double v) { return v == 0 ? 1.0 : v; };

    std::lock_guard<std::mutex> lock(ClientLock);
    // A thread that is no longer current publishes nothing at all, not even part of the record.
    if (!IsCurrentLocked())
        return;
    IdnText = dev_.idn;
    PsuModel = dev_.model;
    PsuSerial = dev_.serial;
    PsuFirmware = dev_.firmware;
    PsuPud = dev_.pud;
    PsuInterfaces = dev_.interfaces;
    IsCpModel = dev_.cp;
    IsQsnEth = dev_.qsn;
    SlotDigio = dev_.cards.digio;
    SlotIsoContacts = dev_.cards.isoContacts;
    SlotSerial = dev_.cards.serial;
    SlotIsoAna = dev_.cards.isoAna;
    SlotMS = dev_.cards.ms;
    IsMaster = dev_.master;
    IsSlave = dev_.slave;
    MsUnits = dev_.msUnits;
    MsUnitId = dev_.msUnitId;
    MsErrorText = dev_.msError;
    PowerSinkState = dev_.sinkState;
    ProtVoltLimit = dev_.limVolt.value;
    ProtVoltOn = dev_.limVolt.on;
    ProtCurrLimit = dev_.limCurr.value;
    ProtCurrOn = dev_.limCurr.on;
    ProtNegCurrLimit = dev_.limNegCurr.value;
    ProtNegCurrOn = dev_.limNegCurr.on;
    ProtPowerLimit = dev_.limPower.value;
    ProtPowerOn = dev_.limPower.on;
    ProtNegPowerLimit = dev_.limNegPower.value;
    ProtNegPowerOn = dev_.limNegPower.on;
    MaxVolt = r.maxVolt;
    MaxCurr = r.maxCurr;
    MaxPower = r.maxPower;
    MaxNegCurr = r.maxNegCurr;
    MaxNegPower = r.maxNegPower;
    VoltLimit = nonZero(r.maxVolt);
    CurrLimit = nonZero(r.maxCurr);
    PowerLimit = nonZero(r.maxPower);
    NegCurrLimit = r.maxNegCurr;
    NegPowerLimit = r.maxNegPower;
    PowerSet = nonZero(r.maxPower);
}

void TClntTcpTh::ReadInterfaceCards()
{
    SendCommand("system:interface:type all?");
    // The added ";" ends the last card token; the stored interface text keeps it as well.
    LastReply = ReceiveReply() + ";";
    NoteUnanswered("system:interface:type all?");
    dev_.interfaces = LastReply;
    Show(LastReply);
    dev_.cards = clnt::ParseInterfaceCards(LastReply);
    // The card inputs are read once and dropped: the first answer of a fresh
    // card can be stale.
    if (dev_.cards.digio > 0) {
        Sleep(2);
        // The slot number goes into the query, so digio=2 sends "SYST:INT:DIO:INP 2?".
        SendCommand("SYST:INT:DIO:INP " + std::to_string(dev_.cards.digio) + "?");
        LastReply = ReceiveReply();
    }
    if (dev_.cards.isoContacts > 0) {
        Sleep(2);
        SendCommand("SYST:INT:ICO:REL " + std::to_string(dev_.cards.isoContacts) + "?");
        LastReply = ReceiveReply();
    }
}

void TClntTcpTh::ReadMasterSlave()
{
    // These are cleared before the card check, so a unit without a master/slave card ends as
    // neither master nor slave.
    dev_.master = false;
    dev_.slave = false;
    if (dev_.cards.ms == 0)
        return;
    Sleep(2);
    SendCommand("SYST:INT:MAS:SET STATE?");
    LastReply = ReceiveReply();
    NoteUnanswered("SYST:INT:MAS:SET STATE?");
    const std::string state = LastReply;
    const std::string up = plat::ToUpperAscii(state);
    dev_.slave = up.find("SLAVE") != std::string::npos;
    dev_.master = up.find("MASTER") != std::string::npos;

    Sleep(2);
    SendCommand("SYST:INT:MAS:STA UNITS?");
    LastReply = ReceiveReply();
    NoteUnanswered("SYST:INT:MAS:STA UNITS?");
    // A unit count or ID that is not a number is recorded as -1.
    dev_.msUnits = plat::StrToIntDef(LastReply, -1);
    Sleep(2);
    SendCommand("SYST:INT:MAS:STA ID?");
    LastReply = ReceiveReply();
    NoteUnanswered("SYST:INT:MAS:STA ID?");
    dev_.msUnitId = plat::StrToIntDef(LastReply, -1);
    Sleep(2);
    SendCommand("SYST:INT:MAS:STA ERROR?");
    LastReply = ReceiveReply();
    NoteUnanswered("SYST:INT:MAS:STA ERROR?");
    dev_.msError = LastReply;
    Show(state + ";  Units: " + std::to_string(dev_.msUnits) + "  M/S Error: " + dev_.msError);
}

void TClntTcpTh::ReadPowerSink()
{
    dev_.sinkState = 0;
    SendCommand("syst:pow present?");
    LastReply = ReceiveReply();
    NoteUnanswered("syst:pow present?");
    // Only the exact answer "1" counts. The bits are: 1 present, 2 enable, 4 rsd, 8 interlock, 16
    // output. Example: present, enable and output together give 19.
    if (LastReply == "1") {
        dev_.sinkState = 1;
        const std::pair<const char*, int> flags[] = {
            {"syst:pow enable?", 2}, {"syst:pow rsd?", 4}, {"syst:pow interlock?", 8}, {"syst:pow output?", 16}};
        for (const auto& [query, bit] : flags) {
            Sleep(2);
            SendCommand(query);
            LastReply = ReceiveReply();
            NoteUnanswered(query);
            if (LastReply == "1")
                dev_.sinkState |= bit;
        }
    }
    Show("PowerSink: " + clnt::BinaryByte(dev_.sinkState));
}

void TClntTcpTh::ReadNegativeSink()
{
    dev_.sinkState = 0;
    // There is no present or enable query here, so bits 1 and 2 stay clear: rsd plus output gives
    // 20, shown as "00010100".
    const std::pair<const char*, int> flags[] = {
        {"syst:pow rsd?", 4}, {"syst:pow interlock?", 8}, {"syst:pow output?", 16}};
    for (const auto& [query, bit] : flags) {
        Sleep(2);
        SendCommand(query);
        LastReply = ReceiveReply();
        NoteUnanswered(query);
        if (LastReply == "1")
            dev_.sinkState |= bit;
    }
    Show("NegativeSink: " + clnt::BinaryByte(dev_.sinkState));
}

void TClntTcpTh::ReadLimits(bool negative)
{
    // Every limit is cleared first, so without negative the negative-current, power and
    // negative-power limits stay at the TLimit default. Exchange leaves its answer in LastReply.
    dev_.limVolt = dev_.limCurr = dev_.limNegCurr = dev_.limPower = dev_.limNegPower = clnt::TLimit{};
    Exchange("syst:lim:vol?");
    NoteUnanswered("syst:lim:vol?");
    dev_.limVolt = clnt::ParseLimitAnswer(LastReply);
    Exchange("syst:lim:cur?");
    NoteUnanswered("syst:lim:cur?");
    dev_.limCurr = clnt::ParseLimitAnswer(LastReply);
    if (negative) {
        Exchange("syst:lim:cur:neg?");
        NoteUnanswered("syst:lim:cur:neg?");
        dev_.limNegCurr = clnt::ParseLimitAnswer(LastReply);
        Exchange("syst:lim:pow?");
        NoteUnanswered("syst:lim:pow?");
        dev_.limPower = clnt::ParseLimitAnswer(LastReply);
        Exchange("syst:lim:pow:neg?");
        NoteUnanswered("syst:lim:pow:neg?");
        dev_.limNegPower = clnt::ParseLimitAnswer(LastReply);
    }
}

void TClntTcpTh::ReadSequenceState()
{
    {
        std::lock_guard<std::mutex> lock(ClientLock);
        // The state is zeroed first, so an answer that names no known state publishes 0 rather
        // than the value from before.
        if (IsCurrentLocked())
            DeviceSeqState = 0;
    }
    Sleep(2);
    SendCommand("prog:cat?");
    // The raw reply is kept apart because LastReply is rebuilt with a trailing ";" for the log,
    // while the catalog is built from the reply as received.
    const std::string catalogReply = ReceiveReply();
    NoteUnanswered("prog:cat?");
    LastReply = catalogReply + ";";
    Show(LastReply);
    const std::string catalog = clnt::CatalogFromReply(catalogReply);

    Sleep(2);
    SendCommand("prog:sel:nam?");
    LastReply = ReceiveReply();
    NoteUnanswered("prog:sel:nam?");
    {
        std::lock_guard<std::mutex> lock(ClientLock);
        if (IsCurrentLocked()) {
            // SequenceCatalog and SequenceList receive the same text, and both are set before
            // FW_SEQLIST is posted.
            SequenceCatalog = catalog;
            SequenceName = LastReply;
            SequenceList = catalog;
        }
    }
    PostFront(FW_SEQLIST, 0);

    Sleep(2);
    SendCommand("prog:sel:sta?");
    LastReply = ReceiveReply();
    NoteUnanswered("prog:sel:sta?");
    ApplySequenceStateAnswer(LastReply);
}

std::string TClntTcpTh::ApplySequenceStateAnswer(const std::string& reply)
{
    const clnt::TSeqStateAnswer a = clnt::ParseSequenceState(reply);
    int state = 0;
    {
        std::lock_guard<std::mutex> lock(ClientLock);
        if (!IsCurrentLocked())
            return a.rest;
        if (a.hasStep)
            SeqStep = a.step;
        // An unrecognised state keeps the previous DeviceSeqState, and SequenceState mirrors
        // whatever remains. Example "PAUSE,7": SeqStep becomes 7 and the state 2, and FW_SEQSTEP 7
        // and then FW_SEQSTATE 2 are posted after the lock is released.
        if (a.state != 0)
            DeviceSeqState = a.state;
        state = DeviceSeqState.load();
        SequenceState = state;
    }
    if (a.hasStep)
        PostFront(FW_SEQSTEP, a.step);
    PostFront(FW_SEQSTATE, state);
    return a.rest;
}

// --- Shut-down ---

void TClntTcpTh::ShutDown()
{
    // From here on a send is not given up because the thread was asked to
    // stop: these lines are what leaves the unit safe. The two of them share
    // one send bound, so a unit that has stopped reading costs it once.
    shuttingDown_ = true;
    // A negative SendTimeout counts as 0, which leaves no waiting time.
    shutdownSendDeadline_ = std::chrono::steady_clock::now() +
                            std::chrono::milliseconds(SendTimeout > 0 ? SendTimeout : 0);
    SetConnected(false);
    Show("Ending...");
    // Switches the output off and returns each regulation mode to local control; the one reply
    // read after the watchdog stop is logged together with LastSocketError.
    SendCommand(dev_.cp ? "output 0;syst:rem:cv:status loc;syst:rem:cc:status loc;syst:rem:cp:status loc;syst:err?"
                        : "output 0;syst:rem:cv:status loc;syst:rem:cc:status loc;syst:err?");
    Sleep(10);
    SendCommand("SYST:COM:WAT STOP");
    LastReply = ReceiveReply();
    Show(std::to_string(LastSocketError) + "\t" + LastReply);
    // Lines the unit has not taken yet (it stopped reading, and they still
    // fitted into our buffer) get the rest of the bound; after that the close
    // throws them away, and the log must say so.
    while (ClientSocket.UnsentData() > 0 && SendBudgetMs() > 0)
        Sleep(5);
    // Bytes still unsent once the deadline has passed are recorded as a timeout, and the log
    // states their count.
    if (const int unsent = ClientSocket.UnsentData(); unsent > 0) {
        LastSocketError = plat::kErrTimeout;
        ReportSocketError("Send error: ", plat::TcpSocket::ErrorText(LastSocketError) + " (" + std::to_string(unsent) +
                                              " bytes not taken by the unit)");
    }
    Sleep(5);
    ClientSocket.Close();
    // FW_CLIENTENDED is posted only after the socket is closed.
    PostFront(FW_CLIENTENDED, 0);
}
