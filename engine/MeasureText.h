#pragma once
// Music times as measure:beat:clock text, with the program's meter: beats per
// measure and the note value of a beat. A 0 in either counts as 1 and is stored.
#include "platform/music/DMusicTypes.h"
#include "platform/os/BaseTypes.h"

// With fOffset, measures and beats count from 1. pszText holds 260 bytes.
void ClocksToMBC(DWORD& dwBeatsPerMeasure, DWORD& dwBeatUnit, MUSIC_TIME mtTime, char* pszText,
                 bool fOffset);
// Up to three numbers separated by colons, blanks allowed around each; what is
// missing counts 0. Always true.
bool MBCToClocks(DWORD& dwBeatsPerMeasure, DWORD& dwBeatUnit, const char* pszText,
                 MUSIC_TIME* pmtTime, bool fOffset);
