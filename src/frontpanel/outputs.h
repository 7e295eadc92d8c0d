#pragma once
// The output switch, the relay contacts, the digital outputs and the power
// sink: the words they keep and the small rules that build them.
#include <cstdint>

// The word with bit `index` inverted; an index outside 0..31 leaves it as it is.
int32_t ToggleBit(int32_t word, int index);

// The power-sink flag word: bit 0 enabled, bit 1 RSD, bit 2 interlock, bit 3
// output off.
int32_t PowerSinkWord(bool enabled, bool rsd, bool interlock, bool outputOff);

// Status word B bit 3: the unit's own sequencer runs; the output then gets
// only "output 1"/"output 0", never a set-point line.
constexpr int kStatusBSequencerRuns = 1 << 3;

// Digital outputs that the operator can click: items 0 to 7 of the IO group.
constexpr int kIoOutputItems = 8;
// Relay contacts R1 to R4.
constexpr int kRelayItems = 4;
