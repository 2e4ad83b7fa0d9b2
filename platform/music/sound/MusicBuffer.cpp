/*
 * Stores timestamped MIDI events back to back in one fixed block of bytes, and provides a clock
 * that runs a set latency ahead of the clock domain. Each event is a header followed by its data,
 * padded to DMUS_EVENT_SIZE, and its time is kept as an offset from the buffer's start time. Both
 * pack methods end in Pack, which appends at the used mark; GetNextEvent walks the same bytes with
 * a separate read mark. A caller may also fill the block through the raw pointer and then set the
 * used bytes and the start time itself.
 */
#include "platform/music/sound/MusicBuffer.h"

#include <cstring>
#include <vector>

#include "platform/com/ComObject.h"
#include "platform/os/ClockDomain.h"

namespace music {
namespace {

class CMusicBuffer final : public com::ComObject<IDirectMusicBuffer> {
public:
    // The block gets its full size here and is never resized, so pointers from GetRawBufferPtr and
    // GetNextEvent stay valid for the buffer's life, though later packing may overwrite what they
    // point to.
    explicit CMusicBuffer(DWORD size) : m_data(size, 0) {}

    HRESULT Flush() override {
        m_used = 0;
        m_read = 0;
        m_total = 0;
        return S_OK;
    }
    HRESULT TotalTime(REFERENCE_TIME* prt) override {
        if (!prt) return E_POINTER;
        *prt = m_total;
        return S_OK;
    }
    HRESULT PackStructured(REFERENCE_TIME rt, DWORD group, DWORD message) override {
        BYTE bytes[4];
        // The status byte is the lowest: 0x00643C90 unpacks to 90 3C 64.
        for (int i = 0; i < 4; ++i) bytes[i] = static_cast<BYTE>(message >> (8 * i));
        // The length a channel message has by its status byte.
        const BYTE status = bytes[0];
        DWORD length = 3;
        // Program change and channel pressure carry one data byte, other channel messages two.
        if ((status & 0xF0) == 0xC0 || (status & 0xF0) == 0xD0) length = 2;
        // A first byte below 0x80 is data without a status, so no length could be derived from it.
        if (status < 0x80) return E_INVALIDARG;
        if (status >= 0xF0)
            length = (status == 0xF2) ? 3 : (status == 0xF1 || status == 0xF3) ? 2 : 1;
        // The header records the true length, but all four bytes are stored. Readers step by the
        // recorded length, which works because lengths 1 to 4 round to the same event size: with
        // the standard 20-byte header, 21 to 24 all become 24.
        return Pack(rt, group, length, bytes, DMUS_EVENT_STRUCTURED, 4);
    }
    HRESULT PackUnstructured(REFERENCE_TIME rt, DWORD group, DWORD cb, BYTE* lpb) override {
        // A null pointer is accepted for an event without data.
        if (!lpb && cb) return E_POINTER;
        return Pack(rt, group, cb, lpb, 0, cb);
    }
    HRESULT ResetReadPtr() override {
        m_read = 0;
        return S_OK;
    }
    HRESULT GetNextEvent(REFERENCE_TIME* prt, DWORD* pdwChannelGroup, DWORD* pdwLength,
                         BYTE** ppData) override {
        // S_FALSE ends the walk once no whole header fits below the used mark. Packing does not
        // move the read mark, so events appended later can still be read.
        if (m_read + sizeof(DMUS_EVENTHEADER) > m_used) return S_FALSE;
        DMUS_EVENTHEADER h;
        // Copied out because the header lies in a plain byte array, where no alignment is
        // promised.
        std::memcpy(&h, m_data.data() + m_read, sizeof h);
        if (prt) *prt = m_start + h.rtDelta;
        if (pdwChannelGroup) *pdwChannelGroup = h.dwChannelGroup;
        if (pdwLength) *pdwLength = h.cbEvent;
        // Points into the buffer itself, not at a copy. Each output is optional, and the read mark
        // moves on even when all are null.
        if (ppData) *ppData = m_data.data() + m_read + sizeof h;
        m_read += DMUS_EVENT_SIZE(h.cbEvent);
        return S_OK;
    }
    HRESULT GetRawBufferPtr(BYTE** ppData) override {
        if (!ppData) return E_POINTER;
        *ppData = m_data.data();
        return S_OK;
    }
    HRESULT GetStartTime(REFERENCE_TIME* prt) override {
        if (!prt) return E_POINTER;
        if (m_used == 0) return DMUS_E_BUFFER_EMPTY;
        *prt = m_start;
        return S_OK;
    }
    HRESULT GetUsedBytes(DWORD* pcb) override {
        if (!pcb) return E_POINTER;
        *pcb = m_used;
        return S_OK;
    }
    HRESULT GetMaxBytes(DWORD* pcb) override {
        if (!pcb) return E_POINTER;
        *pcb = static_cast<DWORD>(m_data.size());
        return S_OK;
    }
    HRESULT GetBufferFormat(GUID* pGuidFormat) override {
        if (!pGuidFormat) return E_POINTER;
        *pGuidFormat = GUID_NULL;
        return S_OK;
    }
    HRESULT SetStartTime(REFERENCE_TIME rt) override {
        // Offsets are left alone, so the events already stored move with the start. On an empty
        // buffer the next Pack replaces this value.
        m_start = rt;
        return S_OK;
    }
    HRESULT SetUsedBytes(DWORD cb) override {
        // Keeps the used mark within the block; the free-space subtraction in Pack relies on that.
        if (cb > m_data.size()) return DMUS_E_BUFFER_FULL;
        m_used = cb;
        return S_OK;
    }

private:
    HRESULT Pack(REFERENCE_TIME rt, DWORD group, DWORD cb, const BYTE* bytes, DWORD flags,
                 DWORD stored) {
        const DWORD need = DMUS_EVENT_SIZE(stored);
        // Checked before anything is written, so a full buffer keeps its events and start time.
        if (need > m_data.size() - m_used) return DMUS_E_BUFFER_FULL;
        // The first event defines the start and gets offset 0.
        if (m_used == 0) m_start = rt;
        // Events keep their order; times before the start move the start back.
        if (rt < m_start) {
            // With the start at 1000 and an event at offset 50, packing time 700 gives a shift of
            // 300: the offset becomes 350, and 700 + 350 is still 1050.
            const REFERENCE_TIME shift = m_start - rt;
            for (DWORD at = 0; at < m_used;) {
                DMUS_EVENTHEADER h;
                std::memcpy(&h, m_data.data() + at, sizeof h);
                h.rtDelta += shift;
                std::memcpy(m_data.data() + at, &h, sizeof h);
                at += DMUS_EVENT_SIZE(h.cbEvent);
            }
            m_start = rt;
        }
        DMUS_EVENTHEADER h{cb, group, rt - m_start, flags};
        std::memcpy(m_data.data() + m_used, &h, sizeof h);
        // Clears the data area and its padding, so bytes left from before a Flush do not show up
        // after a shorter event.
        std::memset(m_data.data() + m_used + sizeof h, 0, need - sizeof h);
        if (stored) std::memcpy(m_data.data() + m_used + sizeof h, bytes, stored);
        m_used += need;
        if (rt - m_start > m_total) m_total = rt - m_start;
        return S_OK;
    }

    std::vector<BYTE> m_data;
    DWORD m_used = 0;
    DWORD m_read = 0;
    REFERENCE_TIME m_start = 0;
    REFERENCE_TIME m_total = 0;
};

// Supports reading only; the advise methods return E_NOTIMPL, so a client has to poll GetTime.
class CLatencyClock final : public com::ComObject<IReferenceClock> {
public:
    explicit CLatencyClock(REFERENCE_TIME latency) : m_latency(latency) {}
    HRESULT GetTime(REFERENCE_TIME* pTime) override {
        if (!pTime) return E_POINTER;
        *pTime = os::ClockNow() + m_latency;
        return S_OK;
    }
    HRESULT AdviseTime(REFERENCE_TIME, REFERENCE_TIME, void*, DWORD_PTR*) override {
        return E_NOTIMPL;
    }
    HRESULT AdvisePeriodic(REFERENCE_TIME, REFERENCE_TIME, void*, DWORD_PTR*) override {
        return E_NOTIMPL;
    }
    HRESULT Unadvise(DWORD_PTR) override { return E_NOTIMPL; }

private:
    REFERENCE_TIME m_latency;
};

}  // namespace

HRESULT CreateMusicBuffer(const DMUS_BUFFERDESC* desc, IDirectMusicBuffer** ppBuffer) {
    if (!desc || !ppBuffer) return E_POINTER;
    *ppBuffer = nullptr;
    if (desc->dwSize < sizeof(DMUS_BUFFERDESC)) return E_INVALIDARG;
    if (!(desc->guidBufferFormat == GUID_NULL)) return E_INVALIDARG;
    // The buffer must hold at least one structured event, which stores 4 bytes, and may be at most
    // 1 MiB (2^20 bytes).
    if (desc->cbBuffer < DMUS_EVENT_SIZE(4) || desc->cbBuffer > (1u << 20)) return E_INVALIDARG;
    *ppBuffer = com::MakeCom<CMusicBuffer>(desc->cbBuffer).Detach();
    return S_OK;
}

HRESULT CreateLatencyClock(REFERENCE_TIME latency, IReferenceClock** ppClock) {
    if (!ppClock) return E_POINTER;
    *ppClock = com::MakeCom<CLatencyClock>(latency).Detach();
    return S_OK;
}

}  // namespace music
