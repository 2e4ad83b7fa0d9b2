/*
 * Walks the RIFF tree of a DLS collection in place and reports the first structural fault it
 * meets. Run first checks the bounds of the whole tree through Children, and the later passes rely
 * on that when they list chunks again with Kids. Their order matters: Pool records where the waves
 * start, Table matches its cues against those offsets and keeps the cue count, and Instruments
 * checks the regions' links against that count.
 */
#include "platform/music/sound/DlsCheck.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace music {
namespace {

constexpr int kMaxDepth = 16;

// Built byte by byte, so neither alignment nor the host's byte order matters: 10 01 00 00 in hex
// reads as 272. The caller makes sure four bytes are there.
std::uint32_t Le32(const std::uint8_t* p) {
    return std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) |
           (std::uint32_t{p[3]} << 24);
}

bool Is(const std::uint8_t* p, const char* id) {
    return std::memcmp(p, id, 4) == 0;
}

// A view into the caller's bytes that owns nothing. The size leaves out the 8-byte header and the
// pad byte.
struct Chunk {
    const std::uint8_t* id;
    const std::uint8_t* body;
    std::size_t size;
    bool list() const { return Is(id, "LIST") || Is(id, "RIFF"); }
    const std::uint8_t* type() const { return body; }  // lists only, size >= 4
};

class Checker {
public:
    Checker(const std::uint8_t* data, std::size_t size) : m_begin(data), m_end(data + size) {}

    bool Run(std::string* why) {
        const std::size_t size = static_cast<std::size_t>(m_end - m_begin);
        if (size < 12 || !Is(m_begin, "RIFF") || !Is(m_begin + 8, "DLS "))
            return Fail(why, "not a RIFF DLS file");
        Chunk root{m_begin, m_begin + 8, Le32(m_begin + 4)};
        // Bytes after the RIFF chunk are allowed; only a size larger than the file is refused.
        if (root.size > size - 8) return Fail(why, "the RIFF chunk runs past the file's end");
        std::vector<Chunk> top;
        if (!Children(root, 0, &top, why)) return false;
        const Chunk *colh = nullptr, *lins = nullptr, *ptbl = nullptr, *wvpl = nullptr;
        // When a chunk appears twice, the last one is used.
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
    static bool Fail(std::string* why, const std::string& what) {
        if (why) *why = what;
        return false;
    }

    // The chunks of a list, each inside it; the walk checks every depth below.
    bool Children(const Chunk& list, int depth, std::vector<Chunk>* out, std::string* why) {
        if (depth > kMaxDepth) return Fail(why, "lists nest too deep");
        if (list.size < 4) return Fail(why, "a list without its type");
        const std::uint8_t* p = list.body + 4;
        const std::uint8_t* end = list.body + list.size;
        while (p < end) {
            if (end - p < 8) return Fail(why, "a chunk header past its list's end");
            Chunk c{p, p + 8, Le32(p + 4)};
            // Compares with the bytes left rather than adding the size to a pointer, which a huge
            // size could carry out of range.
            if (c.size > static_cast<std::size_t>(end - c.body))
                return Fail(why, "a chunk runs past its list's end");
            if (c.list()) {
                // Deeper chunks are checked but not collected, so the output holds direct children
                // only.
                if (!Children(c, depth + 1, nullptr, why)) return false;
            }
            if (out) out->push_back(c);
            // The pad byte of a list's last chunk may be missing.
            p +=
                std::min<std::size_t>(8 + c.size + (c.size & 1), static_cast<std::size_t>(end - p));
        }
        return true;
    }

    std::vector<Chunk> Kids(const Chunk& list) {
        std::vector<Chunk> kids;
        Children(list, 0, &kids, nullptr);  // already checked
        return kids;
    }

    bool Pool(const Chunk& wvpl, std::string* why) {
        for (const Chunk& w : Kids(wvpl)) {
            if (!w.list() || !Is(w.type(), "wave")) continue;
            bool fmt = false, data = false;
            for (const Chunk& c : Kids(w)) {
                if (Is(c.id, "fmt ") && c.size >= 16) fmt = true;
                if (Is(c.id, "data")) data = true;
            }
            if (!fmt || !data) return Fail(why, "a wave of the pool lacks its fmt or data");
            // Offsets count from just after the list's type, so a wave that comes first has offset
            // 0, and one after a 100-byte wave chunk has 108.
            m_waveOffsets.push_back(static_cast<std::size_t>(w.id - (wvpl.body + 4)));
        }
        return true;
    }

    bool Table(const Chunk& ptbl, const Chunk& wvpl, std::string* why) {
        (void)wvpl;
        if (ptbl.size < 8) return Fail(why, "a pool table too short");
        const std::uint32_t header = Le32(ptbl.body);
        const std::uint32_t cues = Le32(ptbl.body + 4);
        if (header < 8 || header > ptbl.size) return Fail(why, "a pool table header too long");
        // Dividing the space avoids the overflow that 4 * cues could have. A table of 20 bytes
        // with a header of 8 holds at most 3 cues.
        if (cues > (ptbl.size - header) / 4)
            return Fail(why, "more cues than the pool table holds");
        for (std::uint32_t i = 0; i < cues; ++i) {
            const std::size_t offset = Le32(ptbl.body + header + 4 * i);
            bool found = false;
            // Only the exact start of a wave counts, not a place inside one; several cues may
            // share a wave.
            for (std::size_t w : m_waveOffsets) found = found || w == offset;
            if (!found) return Fail(why, "a cue points at no wave of the pool");
        }
        m_cues = cues;
        return true;
    }

    bool Instruments(const Chunk& lins, std::string* why) {
        for (const Chunk& ins : Kids(lins)) {
            // Other chunks in the list are skipped, and a list with no instruments passes.
            if (!ins.list() || !Is(ins.type(), "ins ")) continue;
            bool header = false;
            for (const Chunk& c : Kids(ins)) {
                if (Is(c.id, "insh") && c.size >= 12) header = true;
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
                // The link's last four bytes hold the cue index. With 3 cues, 0 to 2 pass; with
                // none, every link fails. A region without a link is accepted.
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

}  // namespace

bool CheckDlsStructure(const std::uint8_t* data, std::size_t size, std::string* why) {
    if (!data) return false;
    return Checker(data, size).Run(why);
}

}  // namespace music
