/*
 * Decides whether the bytes of a DLS or sound font file form a sound RIFF tree, and puts the first
 * failure into words. The outer header is checked first, then one recursive walk proves that every
 * chunk at every depth fits its parent; the later steps list chunks again without error handling
 * and so depend on that walk. For a DLS collection the order is pool, table, instruments: the pool
 * yields the wave offsets the table is compared with, and the table yields the cue count the
 * regions are compared with. Chunks are pointers into the caller's buffer, which must stay in
 * place throughout.
 */
#include "platform/music/sound/DlsCheck.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

namespace music {
namespace {

// Bounds the recursion, and with it the stack, since each nested list costs one call of Children.
// The root is read at depth 0, so a list at depth 16 passes and one at 17 is refused.
constexpr int kMaxDepth = 16;

// Assembled byte by byte, so it works at odd addresses and on hosts of either byte order. Each
// byte is widened before its shift, which keeps the top one out of a signed int.
std::uint32_t Le32(const std::uint8_t* p) {
    return std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) |
           (std::uint32_t{p[3]} << 24);
}

// Reads four bytes of p unconditionally, so callers must know that they are there.
bool Is(const std::uint8_t* p, const char* id) {
    return std::memcmp(p, id, 4) == 0;
}

// The size is the body's as the file states it, without the eight header bytes or the pad byte.
struct Chunk {
    const std::uint8_t* id;
    const std::uint8_t* body;
    std::size_t size;
    bool list() const { return Is(id, "LIST") || Is(id, "RIFF"); }
    const std::uint8_t* type() const { return body; }  // lists only, size >= 4
};

// Returns false so that a caller can report and give up in one statement. A null why drops the
// text.
bool Fail(std::string* why, const std::string& what) {
    if (why) *why = what;
    return false;
}

// The chunks of a list, each inside it; the walk checks every depth below.
bool Children(const Chunk& list, int depth, std::vector<Chunk>* out, std::string* why) {
    if (depth > kMaxDepth) return Fail(why, "lists nest too deep");
    if (list.size < 4) return Fail(why, "a list without its type");
    const std::uint8_t* p = list.body + 4;
    const std::uint8_t* end = list.body + list.size;
    // Chunks start on even offsets: a body of 5 bytes advances p by 8 + 5 + 1 = 14. The step is
    // capped at the bytes left, so p lands exactly on end when the final pad is absent.
    while (p < end) {
        if (end - p < 8) return Fail(why, "a chunk header past its list's end");
        Chunk c{p, p + 8, Le32(p + 4)};
        // Compared with the room left instead of adding the size to a pointer, which a size near 4
        // GiB could carry out of range.
        if (c.size > static_cast<std::size_t>(end - c.body))
            return Fail(why, "a chunk runs past its list's end");
        if (c.list()) {
            // Nested lists are only checked, not collected: with a null out, the caller's vector
            // receives direct children alone.
            if (!Children(c, depth + 1, nullptr, why)) return false;
        }
        if (out) out->push_back(c);
        // The pad byte of a list's last chunk may be missing.
        p += std::min<std::size_t>(8 + c.size + (c.size & 1), static_cast<std::size_t>(end - p));
    }
    return true;
}

// Counting depth from 0 again cannot fail a list that already passed as part of the whole tree,
// because it has fewer levels below it.
std::vector<Chunk> Kids(const Chunk& list) {
    std::vector<Chunk> kids;
    Children(list, 0, &kids, nullptr);  // already checked
    return kids;
}

// The root chunk of a RIFF file of `form`, fitting the file.
bool Root(const std::uint8_t* data, std::size_t size, const char* form, Chunk* root,
          std::string* why) {
    // The length test comes first so that the two comparisons never read past a short buffer.
    if (size < 12 || !Is(data, "RIFF") || !Is(data + 8, form))
        return Fail(why, std::string("not a RIFF '") + form + "' file");
    *root = Chunk{data, data + 8, Le32(data + 4)};
    // The subtraction cannot wrap, as size is at least 12 here. Bytes after the RIFF chunk are
    // tolerated and ignored.
    if (root->size > size - 8) return Fail(why, "the RIFF chunk runs past the file's end");
    return true;
}

class Checker {
public:
    Checker(const std::uint8_t* data, std::size_t size) : m_begin(data), m_end(data + size) {}

    bool Run(std::string* why) {
        Chunk root{};
        if (!Root(m_begin, static_cast<std::size_t>(m_end - m_begin), "DLS ", &root, why))
            return false;
        std::vector<Chunk> top;
        if (!Children(root, 0, &top, why)) return false;
        // These point into top, which must not change while they are in use. If an id occurs
        // twice, the last one counts.
        const Chunk *colh = nullptr, *lins = nullptr, *ptbl = nullptr, *wvpl = nullptr;
        for (const Chunk& c : top) {
            if (Is(c.id, "colh")) colh = &c;
            if (Is(c.id, "ptbl")) ptbl = &c;
            if (c.list() && Is(c.type(), "lins")) lins = &c;
            if (c.list() && Is(c.type(), "wvpl")) wvpl = &c;
        }
        if (!colh || !lins || !ptbl || !wvpl)
            return Fail(why, "a collection needs its colh, lins, ptbl and wvpl");
        if (!Pool(*wvpl, why) || !Table(*ptbl, *wvpl, why)) return false;
        return Instruments(*lins, why);
    }

private:
    bool Pool(const Chunk& wvpl, std::string* why) {
        for (const Chunk& w : Kids(wvpl)) {
            if (!w.list() || !Is(w.type(), "wave")) continue;
            bool fmt = false, data = false;
            for (const Chunk& c : Kids(w)) {
                if (Is(c.id, "fmt ") && c.size >= 16) fmt = true;
                if (Is(c.id, "data")) data = true;
            }
            if (!fmt || !data) return Fail(why, "a wave of the pool lacks its fmt or data");
            // Measured from the wave's header, not its body, and from just after the pool's type
            // word. If the first wave has a body of 100 bytes, it is at 0 and a wave right after
            // it at 108.
            m_waveOffsets.push_back(static_cast<std::size_t>(w.id - (wvpl.body + 4)));
        }
        return true;
    }

    bool Table(const Chunk& ptbl, const Chunk& wvpl, std::string* why) {
        (void)wvpl;
        if (ptbl.size < 8) return Fail(why, "a pool table too short");
        const std::uint32_t header = Le32(ptbl.body);
        const std::uint32_t cues = Le32(ptbl.body + 4);
        // The cues begin where this stated header length ends, so it must cover the two words just
        // read and stay inside the chunk.
        if (header < 8 || header > ptbl.size) return Fail(why, "a pool table header too long");
        // Dividing the room avoids the overflow that multiplying the cue count could cause. A
        // table of 20 bytes with a header of 8 has room for (20 - 8) / 4 = 3 cues.
        if (cues > (ptbl.size - header) / 4)
            return Fail(why, "more cues than the pool table holds");
        for (std::uint32_t i = 0; i < cues; ++i) {
            const std::size_t offset = Le32(ptbl.body + header + 4 * i);
            bool found = false;
            // Several cues may share one wave. A pool without waves fails on the first cue.
            for (std::size_t w : m_waveOffsets) found = found || w == offset;
            if (!found) return Fail(why, "a cue points at no wave of the pool");
        }
        m_cues = cues;
        return true;
    }

    bool Instruments(const Chunk& lins, std::string* why) {
        for (const Chunk& ins : Kids(lins)) {
            if (!ins.list() || !Is(ins.type(), "ins ")) continue;
            bool header = false;
            for (const Chunk& c : Kids(ins)) {
                if (Is(c.id, "insh") && c.size >= 12) header = true;
                // An instrument without a region list passes, as does a region without a wave
                // link.
                if (c.list() && Is(c.type(), "lrgn") && !Regions(c, why)) return false;
            }
            if (!header) return Fail(why, "an instrument without its insh");
        }
        return true;
    }

    bool Regions(const Chunk& lrgn, std::string* why) {
        for (const Chunk& rgn : Kids(lrgn)) {
            if (!rgn.list() || !(Is(rgn.type(), "rgn ") || Is(rgn.type(), "rgn2"))) continue;
            for (const Chunk& c : Kids(rgn)) {
                if (!Is(c.id, "wlnk")) continue;
                if (c.size < 12) return Fail(why, "a wave link too short");
                // Cue indices count from 0: with 3 cues, 0 to 2 pass. An empty table refuses every
                // link.
                if (Le32(c.body + 8) >= m_cues)
                    return Fail(why, "a region links past the pool table");
            }
        }
        return true;
    }

    const std::uint8_t* m_begin;
    const std::uint8_t* m_end;
    std::vector<std::size_t> m_waveOffsets;  // from the start of the pool's chunks
    std::uint32_t m_cues = 0;
};

// Ogg pages (RFC 3533) carry a CRC of their own: polynomial 0x04C11DB7, not
// reflected, over the page with its CRC field zeroed.
std::uint32_t OggCrc(const std::uint8_t* page, std::size_t size) {
    // Built on the first call and then shared; the language makes this initialization safe across
    // threads.
    static const auto table = [] {
        std::array<std::uint32_t, 256> t{};
        for (std::uint32_t i = 0; i < 256; ++i) {
            std::uint32_t r = i << 24;
            for (int k = 0; k < 8; ++k) r = (r & 0x80000000u) ? (r << 1) ^ 0x04C11DB7u : r << 1;
            t[i] = r;
        }
        return t;
    }();
    std::uint32_t crc = 0;
    for (std::size_t i = 0; i < size; ++i) {
        // The CRC field at bytes 22 to 25 is read as zero, so the page needs no copy.
        const std::uint8_t b = (i >= 22 && i < 26) ? 0 : page[i];
        crc = (crc << 8) ^ table[((crc >> 24) ^ b) & 0xFF];
    }
    return crc;
}

// A compressed sample is an Ogg Vorbis stream: whole pages from its first byte
// to its end, each with its CRC, the last with a known position. FluidSynth
// sizes its buffer from the stream's length as the decoder finds it, and a
// stream whose length it cannot find has it ask for 2^64 - 2 bytes.
bool OggStreamHolds(const std::uint8_t* p, std::size_t size) {
    std::size_t at = 0;
    // All ones is Ogg's mark for a page on which no packet ends, and so for an unknown position.
    std::uint64_t granule = ~std::uint64_t{0};
    while (at < size) {
        if (size - at < 27 || !Is(p + at, "OggS") || p[at + 4] != 0) return false;
        const std::size_t segments = p[at + 26];
        // The segment table must be present before its entries are summed.
        if (size - at < 27 + segments) return false;
        std::size_t length = 27 + segments;
        // Each entry is the length of one segment: two entries of 255 and 10 give a page of 27 + 2
        // + 265 = 294 bytes.
        for (std::size_t i = 0; i < segments; ++i) length += p[at + 27 + i];
        if (length > size - at || OggCrc(p + at, length) != Le32(p + at + 22)) return false;
        // Little-endian, hence read from the last byte down. Each page overwrites the value, so
        // the last page's decides the result.
        granule = 0;
        for (int i = 7; i >= 0; --i) granule = (granule << 8) | p[at + 6 + i];
        at += length;
    }
    return at > 0 && granule != ~std::uint64_t{0};
}

// The record sizes of the preset, instrument and sample tables.
struct Table {
    const char* id;
    std::size_t record;
};
constexpr Table kTables[] = {{"phdr", 38}, {"pbag", 4},  {"pmod", 10}, {"pgen", 4}, {"inst", 22},
                             {"ibag", 4},  {"imod", 10}, {"igen", 4},  {"shdr", 46}};
constexpr std::uint16_t kSampleCompressed = 0x10;
constexpr std::uint16_t kSampleRom = 0x8000;

bool CheckSoundFont(const std::uint8_t* data, std::size_t size, std::string* why) {
    Chunk root{};
    if (!Root(data, size, "sfbk", &root, why)) return false;
    std::vector<Chunk> top;
    if (!Children(root, 0, &top, why)) return false;
    const Chunk *info = nullptr, *sdta = nullptr, *pdta = nullptr;
    for (const Chunk& c : top) {
        if (!c.list()) continue;
        if (Is(c.type(), "INFO")) info = &c;
        if (Is(c.type(), "sdta")) sdta = &c;
        if (Is(c.type(), "pdta")) pdta = &c;
    }
    if (!info || !sdta || !pdta) return Fail(why, "a sound font needs its INFO, sdta and pdta");
    bool version = false;
    for (const Chunk& c : Kids(*info)) version = version || (Is(c.id, "ifil") && c.size >= 4);
    if (!version) return Fail(why, "a sound font without its version (ifil)");
    // Held in a named vector because smpl points into it after the loop; the same goes for hydra
    // and shdr.
    const std::vector<Chunk> samplesList = Kids(*sdta);
    const Chunk* smpl = nullptr;
    for (const Chunk& c : samplesList)
        if (Is(c.id, "smpl")) smpl = &c;
    const std::vector<Chunk> hydra = Kids(*pdta);
    const Chunk* shdr = nullptr;
    for (const Table& t : kTables) {
        const Chunk* found = nullptr;
        for (const Chunk& c : hydra)
            if (Is(c.id, t.id)) found = &c;
        // At least one record is required, which also keeps the sample count below from wrapping
        // under zero.
        if (!found || found->size < t.record || found->size % t.record)
            return Fail(why, std::string("the ") + t.id + " table is missing or not whole records");
        if (std::strcmp(t.id, "shdr") == 0) shdr = found;
    }
    // The last sample header only ends the table.
    const std::size_t samples = shdr->size / 46 - 1;
    // A table of 92 bytes holds two records of 46, so one sample is examined.
    for (std::size_t i = 0; i < samples; ++i) {
        const std::uint8_t* h = shdr->body + 46 * i;
        const std::uint32_t start = Le32(h + 20), end = Le32(h + 24);
        const std::uint16_t type = static_cast<std::uint16_t>(h[44] | (h[45] << 8));
        // ROM samples and uncompressed ones are passed over; only compressed ones reach the Ogg
        // check.
        if ((type & kSampleRom) || !(type & kSampleCompressed)) continue;
        // For a compressed sample, start and end are byte offsets into smpl. The order of the
        // tests ensures that the range is valid before its length is computed.
        if (!smpl || start >= end || end > smpl->size ||
            !OggStreamHolds(smpl->body + start, end - start))
            return Fail(why, "a compressed sample is not a whole Ogg stream");
    }
    return true;
}

}  // namespace

bool CheckSoundFontStructure(const std::uint8_t* data, std::size_t size, std::string* why) {
    if (!data) return false;
    return CheckSoundFont(data, size, why);
}

bool CheckDlsStructure(const std::uint8_t* data, std::size_t size, std::string* why) {
    if (!data) return false;
    return Checker(data, size).Run(why);
}

}  // namespace music
