#pragma once
// The settings file keeps the operator's configuration between runs. It is
// read once at start-up (TPsuFrontpF::LoadConfiguration) and written only when
// the operator asks for it (TPsuFrontpF::SaveConfiguration), never on exit.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

// Settings that only the settings file gives: the operator edits them in the
// file, and a save writes back what was loaded.
extern bool EnableSearchPSU;       // the main window's "Search for PSU devices" item is enabled
extern bool EnableComm;            // the "Communication ..." item is enabled
extern bool EnableAllowFirewall;   // the (hidden) firewall item is enabled
extern int DisplaysFontSize;       // points; the large displays start at this size

// "VostPSUtes.ini" in ConfigDir.
std::string ConfigFileName();

// The discovery access code is exactly seven ASCII digits; anything else
// means the default.
constexpr const char* kDefaultConfigAccessCode = "8062913";
bool IsConfigAccessCode(std::string_view code);
std::string ConfigAccessCodeOrDefault(std::string_view code);

// The preferred monospace font among the installed families (matched without
// regard to case): the last of "Noto Sans Mono", "Noto Mono", "Liberation
// Mono" and "DejaVu Sans Mono" that is installed, or empty.
std::string DetectMonospaceFont(const std::vector<std::string>& families);
// The installed font families; the font database by default, tests replace it.
extern std::function<std::vector<std::string>()> FontFamiliesHook;

// Smallest and largest point sizes the display-font fitting works with: a
// display that can never be tall enough ends the fitting at the floor, and an
// absurd configured size does not make it count down for ever.
constexpr int kDisplayFontMinPt = 1;
constexpr int kDisplayFontMaxPt = 500;
