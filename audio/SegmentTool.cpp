/*
 * Edits DirectMusic messages in place as they pass through a segment's graph, using settings that
 * other threads may change meanwhile. A setter edits m_Next under the lock, and Publish copies the
 * result into an idle slot and makes it current. ProcessPMsg counts itself into the current slot,
 * runs Process on that fixed snapshot and counts itself out. Process builds any external MIDI copy
 * before it stamps the message, and its return code tells the performance to requeue the message
 * or free it. Detach the tool with SetSegment(nullptr) before the segment or its beam output goes
 * away.
 */
#include "audio/SegmentTool.h"

#include <cstring>

#include <algorithm>
#include <cmath>
#include <thread>

#include "audio/BeamMidiOut.h"
#include "platform/os/ClockDomain.h"

std::atomic<LONG> CSegmentTool::m_slAllocated{0};

// Velocity 0 gets the floor by hand because its logarithm would be minus infinity. The cast
// truncates towards zero: velocity 64 gives -1190, velocity 127 gives 0.
const std::array<LONG, 128> g_lMIDIToDB = [] {
    std::array<LONG, 128> a{};
    a[0] = -9600;
    for (int v = 1; v < 128; ++v) a[v] = static_cast<LONG>(4000.0 * std::log10(v / 127.0));
    return a;
}();

const std::array<LONG, 97> lDBToMIDI = [] {
    std::array<LONG, 97> a{};
    for (int d = 0; d < 97; ++d) a[d] = static_cast<LONG>(127.0 * std::pow(10.0, -d / 40.0));
    return a;
}();

// Splits the attenuation into whole dB and hundredths, then interpolates between two table
// entries. For -1190, d is 11 and r is 90, so 67 + (63 - 67) * 90 / 100 gives 64, the velocity
// that level came from. At -9600 r is 0, which keeps d + 1 from reading past the last entry.
BYTE VolumeToMidi(LONG lVolume) {
    lVolume = std::clamp<LONG>(lVolume, -9600, 0);
    const LONG a = -lVolume;
    const LONG d = a / 100, r = a % 100;
    LONG v = lDBToMIDI[d];
    if (r > 0) v += (lDBToMIDI[d + 1] - lDBToMIDI[d]) * r / 100;
    return static_cast<BYTE>(v);
}

namespace {

constexpr DWORD kMediaTypes[] = {DMUS_PMSGT_WAVE, DMUS_PMSGT_NOTE, DMUS_PMSGT_PATCH,
                                 DMUS_PMSGT_CURVE, DMUS_PMSGT_MIDI};

// A mix channel outside the 16 MIDI channels means "stay".
LONG MixChannel(const CMix& mix, DWORD ch) {
    const LONG l = mix.m_alMIDIChannel[ch];
    return (l >= 0 && l <= 15) ? l : -1;
}

}  // namespace

CSegmentTool::CSegmentTool() {
    ++m_slAllocated;
}

CSegmentTool::~CSegmentTool() {
    --m_slAllocated;
}

HRESULT CSegmentTool::QueryExtraInterface(REFIID riid, void** ppv) {
    if (riid != IID_CSegmentTool) return E_NOINTERFACE;
    // The caller receives a counted reference to the class itself and has to release it.
    AddRef();
    *ppv = this;
    return S_OK;
}

HRESULT CSegmentTool::Init(IDirectMusicGraph*) {
    return S_OK;
}

HRESULT CSegmentTool::GetMsgDeliveryType(DWORD* pdwDeliveryType) {
    if (!pdwDeliveryType) return E_POINTER;
    *pdwDeliveryType = DMUS_PMSGF_TOOL_QUEUE;
    return S_OK;
}

HRESULT CSegmentTool::GetMediaTypeArraySize(DWORD* pdwNumElements) {
    if (!pdwNumElements) return E_POINTER;
    *pdwNumElements = static_cast<DWORD>(std::size(kMediaTypes));
    return S_OK;
}

HRESULT CSegmentTool::GetMediaTypes(DWORD** padwMediaTypes, DWORD dwNumElements) {
    if (!padwMediaTypes || !*padwMediaTypes) return E_POINTER;
    // A shorter caller array receives only the first entries, so nothing is written past its end.
    const DWORD n = std::min<DWORD>(dwNumElements, static_cast<DWORD>(std::size(kMediaTypes)));
    std::copy_n(kMediaTypes, n, *padwMediaTypes);
    return S_OK;
}

HRESULT CSegmentTool::Flush(IDirectMusicPerformance*, DMUS_PMSG*, REFERENCE_TIME) {
    return S_OK;
}

HRESULT CSegmentTool::Clone(IDirectMusicTool** ppTool) {
    if (!ppTool) return E_POINTER;
    *ppTool = nullptr;
    auto* p = new (std::nothrow) CSegmentTool;
    if (!p) return E_FAIL;
    {
        std::lock_guard lock(m_csWrite);
        // Only the source needs locking, since no other thread knows the new tool yet.
        p->m_Next = m_Next;
    }
    // Returning true forces a publish; otherwise the clone's readers would still see the default
    // settings in slot 0.
    p->Publish([](Settings&) { return true; });
    *ppTool = p;
    return S_OK;
}

namespace {

// Whether the field took a new value: a beam's start sets most of them again
// as they were, and a snapshot published for nothing copies the whole mix.
template <class T>
bool Assign(T& field, const T& value) {
    if (field == value) return false;
    field = value;
    return true;
}

// A null mix means keep the current one. The comparison is bytewise, so differing padding could
// cost a needless publish but never hide a change.
bool AssignMix(CMix& mix, const CMix* pMix) {
    if (!pMix || std::memcmp(&mix, pMix, sizeof mix) == 0) return false;
    mix.SetMix(pMix);
    return true;
}

}  // namespace

// The change functor edits m_Next in place and returns whether it altered anything; on false it
// must have left m_Next as it was. m_iPublished is stored only under this lock, so current stays
// valid throughout the search.
template <class Change>
void CSegmentTool::Publish(Change change) {
    std::lock_guard lock(m_csWrite);
    if (!change(m_Next)) return;  // nothing new for the readers
    const int current = m_iPublished.load();
    for (;;) {
        for (int i = 0; i < kSlots; ++i) {
            // A reader that finds slot i unpublished after counting itself in backs off
            // without reading, so a slot with no reader here is ours to write.
            if (i == current || m_aSlots[i].readers.load() != 0) continue;
            m_aSlots[i].settings = m_Next;
            m_iPublished.store(i);
            return;
        }
        std::this_thread::yield();  // every other slot is being read: a message is in progress
    }
}

// Counting in and then checking the index again closes the gap in which a writer could have picked
// this slot. Both sides rely on the default sequentially consistent order of the atomics; with
// weaker ordering a reader and a writer could miss each other.
int CSegmentTool::BeginRead() {
    for (;;) {
        const int i = m_iPublished.load();
        m_aSlots[i].readers.fetch_add(1);
        if (m_iPublished.load() == i) return i;
        m_aSlots[i].readers.fetch_sub(1);
    }
}

void CSegmentTool::SetSegment(CSegment* pSegment) {
    Publish([&](Settings& s) {
        const bool changed = Assign(s.pSegment, pSegment);
        // The Assign call stands left of the || so that it runs even when the segment has already
        // changed.
        return (!pSegment && Assign(s.pMidiOut, static_cast<IBeamMidiOut*>(nullptr))) || changed;
    });
    if (pSegment) return;
    // Messages in progress may still read the old snapshot and call into its beam.
    const int published = m_iPublished.load();
    // The published slot is skipped because its snapshot already has no segment. A thread that is
    // inside ProcessPMsg must not detach the tool, as it would wait here for its own count to
    // drop.
    for (int i = 0; i < kSlots; ++i)
        while (i != published && m_aSlots[i].readers.load() != 0) std::this_thread::yield();
}

void CSegmentTool::SetVolume(LONG lVolume) {
    Publish([&](Settings& s) { return Assign(s.lVolume, lVolume); });
}

void CSegmentTool::SetTranspose(LONG lTranspose) {
    Publish([&](Settings& s) { return Assign(s.lTranspose, lTranspose); });
}

void CSegmentTool::SetTimeShift(LONG lTimeShift) {
    Publish([&](Settings& s) { return Assign(s.rtTimeShift, os::MsToTicks(lTimeShift)); });
}

void CSegmentTool::SetChannelOffset(DWORD dwOffset) {
    // A group is 16 PChannels: offset 2 moves PChannel 5 to 37 and leaves the low four bits alone.
    Publish([&](Settings& s) { return Assign(s.dwPChannelOffset, dwOffset * 16); });
}

void CSegmentTool::EnablePatchChange(bool fEnable) {
    Publish([&](Settings& s) { return Assign(s.bNoPatchChange, !fEnable); });
}

void CSegmentTool::SetMix(const CMix* pMix) {
    if (!pMix) return;
    Publish([&](Settings& s) { return AssignMix(s.mix, pMix); });
}

void CSegmentTool::SetChannelPatches(const CChannelPatches& patches) {
    Publish([&](Settings& s) {
        s.patches = patches;
        return true;
    });
}

void CSegmentTool::SetMidiOut(IBeamMidiOut* pMidiOut, bool bAutoSendOut, bool bMidiFile) {
    Publish([&](Settings& s) {
        bool changed = Assign(s.pMidiOut, pMidiOut);
        changed = Assign(s.bAutoSendOut, bAutoSendOut) || changed;
        return Assign(s.bMidiFile, bMidiFile) || changed;
    });
}

void CSegmentTool::SetPlayValues(LONG lVolume, LONG lTranspose, const CMix* pMix) {
    Publish([&](Settings& s) {
        bool changed = Assign(s.lVolume, lVolume);
        changed = Assign(s.lTranspose, lTranspose) || changed;
        return AssignMix(s.mix, pMix) || changed;
    });
}

HRESULT CSegmentTool::ProcessPMsg(IDirectMusicPerformance* pPerf, DMUS_PMSG* pPMSG) {
    if (!pPMSG) return E_POINTER;
    // Process has several early returns; keeping the count out here means each of them still
    // reaches EndRead.
    const int iSlot = BeginRead();
    const HRESULT hr = Process(m_aSlots[iSlot].settings, pPerf, pPMSG);
    EndRead(iSlot);
    return hr;
}

HRESULT CSegmentTool::Process(const Settings& s, IDirectMusicPerformance* pPerf, DMUS_PMSG* pPMSG) {
    if (!pPMSG->pGraph || !s.pSegment) return DMUS_S_FREE;
    const CMix& mix = s.mix;
    // Mix lookups use the channel as it arrived, and c0 also selects the mute flag at the end,
    // after the message may have been remapped.
    const DWORD c0 = pPMSG->dwPChannel & 0x0F;
    const bool bOverride = mix.m_abOverride[c0];
    DWORD out = 0;
    REFERENCE_TIME rtOff = 0;

    if (s.dwPChannelOffset != 0) pPMSG->dwPChannel += s.dwPChannelOffset;
    // Clearing the music time flag makes the shifted rtTime the one that counts, as mtTime is not
    // moved.
    if (s.rtTimeShift != 0) {
        pPMSG->rtTime += s.rtTimeShift;
        pPMSG->dwFlags &= ~DMUS_PMSGF_MUSICTIME;
    }

    switch (pPMSG->dwType) {
        case DMUS_PMSGT_WAVE: {
            auto* p = static_cast<DMUS_WAVE_PMSG*>(pPMSG);
            p->lVolume += s.lVolume;
            // Pitch is in hundredths of a semitone, so a transposition of 3 adds 300.
            p->lPitch += s.lTranspose * 100;
            break;
        }
        case DMUS_PMSGT_NOTE: {
            auto* p = static_cast<DMUS_NOTE_PMSG*>(pPMSG);
            // Volume is added on the dB scale: velocity 127 at -600 becomes 89. The limit of 127
            // guards the table index, since a BYTE can hold more.
            p->bVelocity = VolumeToMidi(g_lMIDIToDB[std::min<BYTE>(p->bVelocity, 127)] + s.lVolume);
            p->bMidiValue =
                static_cast<BYTE>(std::clamp<LONG>(p->bMidiValue + s.lTranspose, 0, 127));
            out = 0x90u | (DWORD{p->bMidiValue} << 8) | (DWORD{p->bVelocity} << 16);
            // Fallback note-off, 1 ms after the already shifted start, for when the tempo map
            // can't be asked.
            rtOff = p->rtTime + 10000;
            ComPtr<IDirectMusicPerformance8> pPerf8;
            if (pPerf &&
                SUCCEEDED(pPerf->QueryInterface(IID_IDirectMusicPerformance8,
                                                pPerf8.ReleaseAndGetVoidAddress())) &&
                pPerf8) {
                // The note's end in the tempo map, moved as far as the note itself.
                REFERENCE_TIME rtEnd = 0;
                if (SUCCEEDED(pPerf8->MusicToReferenceTime(p->mtTime + p->mtDuration, &rtEnd)))
                    rtOff = rtEnd + s.rtTimeShift;
            }
            break;
        }
        case DMUS_PMSGT_PATCH: {
            auto* p = static_cast<DMUS_PATCH_PMSG*>(pPMSG);
            const LONG lProgram = mix.m_alMIDIProgram[c0];
            // The external copy carries the mix's own program, not the message's patch; a negative
            // program sends none.
            if (lProgram >= 0 && s.bAutoSendOut) out = 0xC0u | (DWORD(lProgram & 0x7F) << 8);
            if (bOverride) {
                if (!(mix.m_adwUseEmbedded[c0] & UseEmbeddedPatch)) {
                    // The patch packs bank MSB, bank LSB and program into separate bytes: 0x010205
                    // gives 1, 2 and 5.
                    const DWORD dwPatch = s.patches.Sounding(c0, mix.m_adwPatch[c0]);
                    p->byMSB = static_cast<BYTE>((dwPatch >> 16) & 0x7F);
                    p->byLSB = static_cast<BYTE>((dwPatch >> 8) & 0x7F);
                    p->byInstrument = static_cast<BYTE>(dwPatch & 0x7F);
                }
            } else if (s.bNoPatchChange && p->byMSB == 0 && p->byLSB == 0 && p->byInstrument == 0) {
                return DMUS_S_FREE;
            }
            break;
        }
        case DMUS_PMSGT_MIDI: {
            auto* p = static_cast<DMUS_MIDI_PMSG*>(pPMSG);
            out = (p->bStatus & 0xF0u) | (DWORD{p->bByte1} << 8) | (DWORD{p->bByte2} << 16);
            if (bOverride) {
                const DWORD dwUse = mix.m_adwUseEmbedded[c0];
                DWORD dwNeed = 0;
                if (p->bStatus == 0xB0) {
                    dwNeed = p->bByte1 == 7    ? UseEmbeddedVolume
                             : p->bByte1 == 10 ? UseEmbeddedPan
                                               : UseEmbeddedOther;
                } else if (p->bStatus == 0xE0) {
                    dwNeed = UseEmbeddedOther;
                }
                // Returning here also suppresses the external copy, which is queued further down.
                // Other statuses leave dwNeed at 0 and pass.
                if (dwNeed && !(dwUse & dwNeed)) return DMUS_S_FREE;
            }
            break;
        }
        default:
            break;
    }

    // Queued before the mute is looked at, so a channel muted internally still reaches the
    // external output. The channel remap applies here even without the override flag, unlike the
    // internal one below.
    if (out != 0 && s.pMidiOut) {
        DWORD ch = pPMSG->dwPChannel & 0x0F;
        if (MixChannel(mix, ch) >= 0) ch = static_cast<DWORD>(MixChannel(mix, ch));
        s.pMidiOut->QueueMidiMsg(pPMSG->rtTime, rtOff, pPMSG->mtTime, out | ch,
                                 pPMSG->dwVirtualTrackID);
    }
    if (bOverride && MixChannel(mix, c0) >= 0)
        pPMSG->dwPChannel = (pPMSG->dwPChannel & ~DWORD{0x0F}) | DWORD(MixChannel(mix, c0));
    if (pPMSG->dwPChannel == 0 && s.bMidiFile) pPMSG->dwPChannel = s.dwPChannelOffset + 16;
    // Stamping addresses the message to its next stop, so it must succeed before a requeue.
    if (FAILED(pPMSG->pGraph->StampPMsg(pPMSG))) return DMUS_S_FREE;
    return mix.m_abMuteInternal[c0] ? DMUS_S_FREE : DMUS_S_REQUEUE;
}
