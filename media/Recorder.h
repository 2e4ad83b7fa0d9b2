#pragma once
// The recording of a performance: a 16-bit stereo wave file that the capture
// filters' samples are mixed into, and the playback of a finished recording.
// The filters guard their own buffers.
#include <functional>

#include "capture/IPcmtap.h"
#include "media/RiffWriter.h"
#include "platform/com/ComPtr.h"

struct IDirectMusicPerformance8;
struct IDirectMusicSegment8;

namespace media {

class CRecorder {
public:
    static constexpr DWORD kMixSamples = 10000;
    // The data that fits a wave file whose RIFF size (file length - 8) is a
    // 32-bit value, in whole stereo frames.
    static constexpr ULONGLONG kMaxDataBytes = (CRiffWriter::kMaxChunkSize - 36) / 4 * 4;

    explicit CRecorder(ULONGLONG maxDataBytes = kMaxDataBytes) : m_maxDataBytes(maxDataBytes) {}
    ~CRecorder() { Finish(); }
    CRecorder(const CRecorder&) = delete;
    CRecorder& operator=(const CRecorder&) = delete;

    // Finishes an open file, deletes what is at `path` and creates it with the
    // wave header. False (and no file open) when any of it fails.
    bool Create(const char* path);
    bool IsOpen() const { return m_file.IsOpen(); }
    // Takes what the first filter gathered, mixes in as much of the others,
    // and appends it. Allocates nothing.
    void Record(IPcmtap* const* filters, DWORD count);
    // Writes both sizes and closes; the file is closed even when that fails.
    bool Finish();
    ULONGLONG DataBytes() const;
    // The file reached kMaxDataBytes: nothing more is appended.
    bool Full() const { return m_bFull; }

    // Entries up to the first null one.
    static void StartCapture(IPcmtap* const* filters, DWORD count);
    static void StopCapture(IPcmtap* const* filters, DWORD count);

private:
    // Thread notes:
    //   every field   under the owner's lock (the program lock): host calls.
    CRiffWriter m_file;
    MMCKINFO m_ckRiff;
    MMCKINFO m_ckData;
    ULONGLONG m_maxDataBytes;
    bool m_bFull = false;
    SHORT m_asMix[kMixSamples];
    SHORT m_asScratch[kMixSamples];
};

// Loads a wave file as a segment: the audio system's loader, given by the program.
using SegmentLoader = std::function<HRESULT(const WCHAR* path, IDirectMusicSegment8** segment)>;

// Plays `path` as a secondary segment on a stereo path of its own at full channel
// volume. The segment is returned so that it can be stopped.
HRESULT StartPlayback(IDirectMusicPerformance8* perf, const SegmentLoader& load, const char* path,
                      ComPtr<IDirectMusicSegment8>* segment);
// Stops every state of the segment and unloads it (perf may be null: then only released).
void StopPlayback(IDirectMusicPerformance8* perf, ComPtr<IDirectMusicSegment8>* segment);

}  // namespace media
