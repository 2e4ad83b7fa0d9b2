#pragma once
// One playable piece of a region: a MIDI, wave or engine segment file loaded as
// an engine segment, with the values the program file sets for it. Read and
// Write live with the program file, in document/ElementFile.cpp.
#include <atomic>
#include <memory>
#include <vector>

#include "audio/Mix.h"
#include "platform/com/ComPtr.h"
#include "platform/music/DMusicLoader.h"
#include "platform/music/DMusicTypes.h"
#include "platform/os/MyList.h"

namespace tinyxml2 {
class XMLElement;
}

struct IDirectMusicSegment8;
class CBeam;
class CProgram;
class CSegmentTool;

class CSegment : public CMyNode {
public:
    enum FileType : DWORD { kUnknown = 0, kMidi = 1, kWave = 2, kSegment = 3 };

    CSegment();
    ~CSegment();

    CSegment* GetNext() const { return static_cast<CSegment*>(CMyNode::GetNext()); }

    // What Init asks of the engine segment it copies, the same for every segment of one
    // file: a read asks the first one's and hands them to the others.
    struct FileValues {
        bool known = false;
        MUSIC_TIME length = 0, loopStart = 0, loopEnd = 0;
        DWORD repeats = 0;
        DMUS_OBJECTDESC desc{};
        std::vector<MUSIC_TIME> steps;  // the steps and the length, or empty
    };

    // Binds a copy of an engine segment of its own, with a graph of its own: segments
    // of one file share the loader's object, and each must keep its own tool settings.
    // The engine segment's length, loop and repeats become the defaults. pFile, when
    // given, supplies them once known and is filled otherwise.
    void Init(CProgram* pProgram, IDirectMusicSegment8* pSegment, const WCHAR* wcsFileName,
              FileValues* pFile = nullptr);
    std::unique_ptr<CSegment> CreateCopy() const;

    // Start values of the overridden channels of a MIDI segment, to the synthesizer and
    // to the beam's MIDI output, on the channels the tool moves the notes to: call it
    // after SetChannelOffset for the voice slot that will play.
    void QuickInit();
    // Instruments and waves to the program's performance, and the GM patches the
    // overridden channels ask for; counted, Unload undoes one Download.
    void Download();
    void Unload();

    double GetTempo() const;
    bool SetTempo(double dbTempo);
    bool EnableTempo(bool bEnable);

    // Tool settings; each installs the tool first.
    void SendVolume(LONG lBeamVolume);
    void SetTimeShift(LONG lTimeShift);     // milliseconds
    void SetChannelOffset(DWORD dwOffset);  // channel groups
    // The beam's offset while the segment has a beam, else the one set here.
    DWORD GetChannelOffset() const;
    void EnablePatchChange(bool fEnable);
    void SetMix(const CMix* pMix);
    bool InstallTool();
    CSegmentTool* GetTool() const { return m_pTool.Get(); }
    DWORD GetDownloadCount() const { return m_dwDownloadCount; }

    bool CreateSteps();
    DWORD GetStepCount() const { return m_dwStepCount; }
    bool GetStep(DWORD dwStepIndex, MUSIC_TIME* pmtStepTime) const;
    bool PrepareToPlayStep(DWORD dwStepIndex);
    void SetDefaultStep(MUSIC_TIME mtDefault) { m_mtDefaultStep = mtDefault; }
    bool AlignWithStart(MUSIC_TIME mtStartPoint);
    void EnableLooping();

    void SetExternalVolume(LONG lVolume) { m_lExternalVolume = lVolume; }
    void GetName(char* pszBuffer) const;  // 260 bytes
    const WCHAR* GetFileName() const { return m_wszFileName; }
    IDirectMusicSegment8* GetSegment() const { return m_pSegment.Get(); }
    DWORD GetRepeats() const { return m_dwRepeats; }
    DWORD GetFileType() const { return m_dwFileType; }
    bool IsMidiSegment() const { return m_dwFileType == kMidi; }
    // Also tells the tool where external copies go.
    void SetBeam(CBeam* pBeam);
    CBeam* GetBeam() const { return m_pBeam; }
    void SetProgram(CProgram* pProgram) { m_pProgram = pProgram; }
    CProgram* GetProgram() const { return m_pProgram; }
    CMix* GetMix() { return &m_Mix; }
    const CMix* GetMix() const { return &m_Mix; }

    // The kind from the extension after the last dot; unknown kinds leave it alone.
    static DWORD FileTypeOf(const WCHAR* wcsFileName, DWORD dwPrevious);

    bool Read(const tinyxml2::XMLElement* pSegmentItem, CProgram* pProgram);
    bool Write(tinyxml2::XMLElement* pParent) const;

    static LONG Allocated() { return m_slAllocated.load(); }

    // Values of the program file; public as the document's plain fields.
    LONG m_lVolume = 0;
    LONG m_lTranspose = 0;
    MUSIC_TIME m_mtStartTime = 0;
    MUSIC_TIME m_mtEndTime = 0;
    MUSIC_TIME m_mtLoopStart = 0;
    MUSIC_TIME m_mtLoopEnd = 0;
    DWORD m_dwRepeats = 0;
    MUSIC_TIME m_mtLength = 0;

private:
    CProgram* m_pProgram = nullptr;
    CBeam* m_pBeam = nullptr;
    ComPtr<IDirectMusicSegment8> m_pSegment;
    DMUS_OBJECTDESC m_Desc{};
    std::unique_ptr<MUSIC_TIME[]> m_pmtSteps;  // m_dwStepCount + 1 entries, the last is the length
    DWORD m_dwStepCount = 0;
    WCHAR m_wszFileName[MAX_PATH];
    char m_szName[MAX_PATH];
    LONG m_lExternalVolume = 0;
    MUSIC_TIME m_mtDefaultStep = 0;
    ComPtr<CSegmentTool> m_pTool;
    CMix m_Mix;
    CChannelPatches m_ChannelPatches;
    DWORD m_dwDownloadCount = 0;
    DWORD m_dwChannelOffset = 0;
    DWORD m_dwFileType = kUnknown;

    void PublishMidiOut();

    // Thread notes:
    //   m_slAllocated       atomic; counted by constructors and destructors on any thread.
    //   every other field   under the owning program's lock: host calls, the work loop.
    static std::atomic<LONG> m_slAllocated;
};

class CSegmentList : public TMyList<CSegment> {
public:
    void SetProgram(CProgram* pProgram);
    // Every segment that holds an engine segment.
    void Download();
    void Unload();
};
