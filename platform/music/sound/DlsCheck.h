#pragma once
// A DLS collection's structure, checked before the bytes reach FluidSynth's DLS
// reader, which trusts them (a missing chunk or a size past its parent crashes
// or hangs it). What is checked:
//   - the file is RIFF 'DLS ', and every chunk, at every depth, fits inside its
//     parent (header and body; a list's last pad byte may be missing);
//     lists nest at most 16 deep;
//   - the collection has its 'colh', 'lins', 'ptbl' and 'wvpl';
//   - every wave of the pool ('wave' list in 'wvpl') has a 'fmt ' of at least 16
//     bytes and a 'data' chunk;
//   - the pool table holds its cue count of offsets, and each offset is the start
//     of a wave of the pool;
//   - every region's wave link ('wlnk') refers to a cue within the pool table,
//     and every instrument has its 'insh'.
// Not checked: what the chunks say within themselves (articulation values, sample
// formats FluidSynth refuses by itself, counts of instruments and regions, which
// the reader does not trust either: it walks the lists).
#include <cstddef>
#include <cstdint>
#include <string>

namespace music {

// True when the structure holds; otherwise *why says what does not.
bool CheckDlsStructure(const std::uint8_t* data, std::size_t size, std::string* why);

// A sound font's (SF2, SF3) structure, checked as far as it is cheap: RIFF
// 'sfbk' with every chunk inside its parent as above; its INFO (with 'ifil'),
// sdta and pdta lists; the nine tables of the pdta, each of whole records; and
// every compressed sample (SF3) a whole Ogg stream inside 'smpl' (pages with
// their CRCs, the last with a known position). What FluidSynth checks well by
// itself (table indices, the sample bounds of 16-bit samples) is left to it.
bool CheckSoundFontStructure(const std::uint8_t* data, std::size_t size, std::string* why);

}  // namespace music
