#pragma once
// The tool at the front of a segment's graph: moves its messages into the
// beam's channels, shifts them in time, applies volume, transposition and the
// channel mix, and queues copies for the beam's external MIDI output.
//
// Threads: ProcessPMsg runs on the engine's message thread and reads one
// settings snapshot, taking no lock and allocating nothing. The setters run on
// host threads and the work loop; they are serialised by m_csWrite, build the
// next snapshot in a slot no reader holds and publish it with one atomic store,
// so a reader never sees a mix half copied.
#include <array>
#include <atomic>
#include <mutex>

#include "audio/Mix.h"
#include "platform/com/ComObject.h"
#include "platform/music/DMusicPerformance.h"

class CSegment;
class IBeamMidiOut;

// {155DC6CB-C5F6-44B7-B1D3-373EBA80CF78}: how a segment finds its tool in a graph.
constexpr IID IID_CSegmentTool{
    0x155DC6CB, 0xC5F6, 0x44B7, {0xB1, 0xD3, 0x37, 0x3E, 0xBA, 0x80, 0xCF, 0x78}};

class CSegmentTool final : public com::ComObject<IDirectMusicTool8> {
public:
    CSegmentTool();

    // IDirectMusicTool8
    HRESULT Init(IDirectMusicGraph* pGraph) override;
    HRESULT GetMsgDeliveryType(DWORD* pdwDeliveryType) override;
    HRESULT GetMediaTypeArraySize(DWORD* pdwNumElements) override;
    HRESULT GetMediaTypes(DWORD** padwMediaTypes, DWORD dwNumElements) override;
    HRESULT ProcessPMsg(IDirectMusicPerformance* pPerf, DMUS_PMSG* pPMSG) override;
    HRESULT Flush(IDirectMusicPerformance* pPerf, DMUS_PMSG* pPMSG, REFERENCE_TIME rtTime) override;
    HRESULT Clone(IDirectMusicTool** ppTool) override;

    // Null detaches: messages are dropped from then on. Detaching waits until
    // no message in progress still uses the segment.
    void SetSegment(CSegment* pSegment);
    void SetVolume(LONG lVolume);
    void SetTranspose(LONG lTranspose);
    void SetTimeShift(LONG lTimeShift);     // milliseconds
    void SetChannelOffset(DWORD dwOffset);  // channel groups
    void EnablePatchChange(bool fEnable);
    void SetMix(const CMix* pMix);
    void SetChannelPatches(const CChannelPatches& patches);
    // Where external copies go (null: none), whether patch changes are copied as
    // program changes, and whether PChannel 0 moves to the first channel of the
    // next group (MIDI files).
    void SetMidiOut(IBeamMidiOut* pMidiOut, bool bAutoSendOut, bool bMidiFile);
    // Volume, transposition and mix in one snapshot, as a segment sends them before a start.
    void SetPlayValues(LONG lVolume, LONG lTranspose, const CMix* pMix);

    static LONG Allocated() { return m_slAllocated.load(); }

private:
    struct Settings {
        CSegment* pSegment = nullptr;
        IBeamMidiOut* pMidiOut = nullptr;
        bool bAutoSendOut = false;
        bool bMidiFile = false;
        bool bNoPatchChange = false;
        LONG lVolume = 0;
        LONG lTranspose = 0;
        REFERENCE_TIME rtTimeShift = 0;
        DWORD dwPChannelOffset = 0;
        CMix mix;
        CChannelPatches patches;
    };
    struct Slot {
        Settings settings;
        std::atomic<int> readers{0};
    };
    static constexpr int kSlots = 4;

    ~CSegmentTool() override;
    HRESULT QueryExtraInterface(REFIID riid, void** ppv) override;
    template <class Change>
    void Publish(Change change);
    int BeginRead();
    void EndRead(int iSlot) { m_aSlots[iSlot].readers.fetch_sub(1); }
    HRESULT Process(const Settings& s, IDirectMusicPerformance* pPerf, DMUS_PMSG* pPMSG);

    // Thread notes:
    //   m_Next              under m_csWrite: the writers' copy (host threads, the
    //                       work loop).
    //   m_aSlots[i].settings  written under m_csWrite while no reader counts itself
    //                       in; read by ProcessPMsg on any thread that routes messages.
    //   m_aSlots[i].readers atomic; counted by readers, read by writers.
    //   m_iPublished        atomic; stored under m_csWrite, read by readers.
    std::mutex m_csWrite;
    Settings m_Next;
    Slot m_aSlots[kSlots];
    std::atomic<int> m_iPublished{0};

    // Thread notes:
    //   m_slAllocated       atomic; counted by constructors and destructors on any thread.
    static std::atomic<LONG> m_slAllocated;
};

// Velocity for a level in 1/100 dB (limited to -9600..0), and the two tables behind it.
BYTE VolumeToMidi(LONG lVolume);
extern const std::array<LONG, 128> g_lMIDIToDB;  // velocity -> level
extern const std::array<LONG, 97> lDBToMIDI;     // whole dB of attenuation -> velocity
