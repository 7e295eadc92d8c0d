/*
 * Fills a Config with the identity, ratings and limits of a named model preset, and builds the
 * identity answer text from a Config. ApplyModelPreset first clears the identity override, sets
 * the maker and zeroes every negative rating and limit, then lets the chosen preset set its own
 * values. An unknown name returns false after that reset has already happened.
 */
#include "psusim.h"

namespace psusim {

std::string IdentityText(const Config& cfg)
{
    // A non-empty override is returned whole; otherwise the four fields are joined by commas, e.g.
    // NORDA,KV-Tes 60-10,<serial>,<firmware>.
    if (!cfg.identity.empty())
        return cfg.identity;
    return cfg.maker + "," + cfg.model + "," + cfg.serial + "," + cfg.firmware;
}

bool ApplyModelPreset(Config& cfg, const std::string& preset)
{
    cfg.identity.clear();
    cfg.maker = "NORDA";
    cfg.maxNegCurr = 0;
    cfg.maxNegPower = 0;
    cfg.limNegCurr = 0;
    cfg.limNegCurrOn = false;
    cfg.limNegPower = 0;
    cfg.limNegPowerOn = false;
    // No preset touches limVoltOn or limCurrOn, and only cp sets limPowerOn, so those flags keep
    // whatever value they had before.
    if (preset == "plain") {
        cfg.model = "KV-Tes 60-10";
        cfg.maxVolt = 60;
        cfg.maxCurr = 10;
        cfg.maxPower = 600;
        cfg.limVolt = 61;
        cfg.limCurr = 10.5;
        cfg.limPower = 600;
        cfg.sinkPresent = false;
    } else if (preset == "cp") {
        // A bidirectional unit: power set-point, sink current and sink power.
        cfg.model = "KV-Tes 80-120-CP-5";
        cfg.maxVolt = 80;
        cfg.maxCurr = 120;
        cfg.maxPower = 5000;
        cfg.maxNegCurr = -120;
        cfg.maxNegPower = -5000;
        cfg.limVolt = 82;
        cfg.limCurr = 122;
        cfg.limNegCurr = -122;
        cfg.limNegCurrOn = true;
        cfg.limPower = 5100;
        cfg.limPowerOn = true;
        cfg.limNegPower = -5100;
        cfg.limNegPowerOn = true;
        cfg.sinkPresent = false;
    } else if (preset == "qsn") {
        cfg.model = "QSN-ETH 35-68";
        cfg.maxVolt = 35;
        cfg.maxCurr = 68;
        cfg.maxPower = 840;
        cfg.limVolt = 36;
        cfg.limCurr = 70;
        cfg.limPower = 840;
        cfg.sinkPresent = false;
    } else if (preset == "foreign") {
        cfg.maker = "ACME POWER";
        cfg.model = "AP 60-10";
        cfg.maxVolt = 60;
        cfg.maxCurr = 10;
        cfg.maxPower = 600;
        cfg.limVolt = 61;
        cfg.limCurr = 10.5;
        cfg.limPower = 600;
    } else {
        return false;
    }
    return true;
}

}   // namespace psusim
