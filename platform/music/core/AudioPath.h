#pragma once
// An audio path: a block of performance channels with its own tool graph, an
// output, and the objects placed in its stages (ports, buffers, effects) that
// GetObjectInPath finds. The standard paths start as a plain pass-through of
// their channels into the performance's output; the synthesizer side adds its
// port, buffers and effects with AddObject and gives the path its output.
#include <mutex>
#include <vector>

#include "platform/com/ComObject.h"
#include "platform/music/DMusicPerformance.h"
#include "platform/music/core/OutputSink.h"

namespace music {

class CPerformance;
class CToolGraph;

// One object in a stage. Channels are path channels; count 0 = every channel.
struct PathObject {
    DWORD stage = 0;
    DWORD buffer = 0;
    DWORD firstPChannel = 0;
    DWORD pchannelCount = 0;
    CLSID clsid = GUID_NULL;
    ComPtr<IUnknown> object;
};

class CAudioPath final : public com::ComObject<IDirectMusicAudioPath> {
public:
    // Path channels 0..count-1 map onto performance channels first..first+count-1.
    CAudioPath(CPerformance* perf, DWORD type, DWORD firstPerfChannel, DWORD pchannelCount);
    ~CAudioPath() override;

    // IDirectMusicAudioPath
    HRESULT GetObjectInPath(DWORD dwPChannel, DWORD dwStage, DWORD dwBuffer, REFGUID guidObject,
                            DWORD dwIndex, REFGUID iidInterface, void** ppObject) override;
    HRESULT Activate(BOOL fActivate) override;
    HRESULT SetVolume(LONG lVolume, DWORD dwDuration) override;
    HRESULT ConvertPChannel(DWORD dwPChannelIn, DWORD* pdwPChannelOut) override;

    DWORD Type() const { return m_type; }
    DWORD FirstPerfChannel() const { return m_firstPerfChannel; }
    DWORD PChannelCount() const { return m_pchannelCount; }
    bool OwnsPerfChannel(DWORD perfChannel) const {
        return perfChannel >= m_firstPerfChannel &&
               perfChannel - m_firstPerfChannel < m_pchannelCount;
    }
    bool IsActive() const;
    LONG Volume() const;
    CToolGraph* Graph() const { return m_graph.Get(); }

    // The path's own output; without one the performance's output is used.
    void SetOutput(IMusicOutput* output);
    ComPtr<IMusicOutput> Output() const;
    void AddObject(PathObject object);

    // The performance is going away: the path answers for its own objects only.
    void DetachPerformance();

private:
    // Thread notes:
    //   m_type, m_firstPerfChannel,   fixed at construction.
    //   m_pchannelCount, m_graph
    //   m_perf, m_active, m_volume,   under m_lock: any thread (the host, the
    //   m_output, m_objects           synthesizer side, the engine's work).
    //                                 DetachPerformance clears m_perf.
    mutable std::mutex m_lock;
    CPerformance* m_perf;
    const DWORD m_type;
    const DWORD m_firstPerfChannel;
    const DWORD m_pchannelCount;
    bool m_active = false;
    LONG m_volume = 0;
    ComPtr<CToolGraph> m_graph;
    ComPtr<IMusicOutput> m_output;
    std::vector<PathObject> m_objects;
};

}  // namespace music

namespace music {

// What the synthesizer side builds (SoundPaths.cpp): the device objects of
// InitAudio, the port and buffers of a standard path, paths from configuration
// objects. A path left without an output passes into the performance's.
HRESULT InitPerformanceAudio(CPerformance& perf, IDirectMusic** ppDirectMusic,
                             IDirectSound** ppDirectSound, const DMUS_AUDIOPARAMS* params);
HRESULT BuildStandardPath(CPerformance& perf, CAudioPath& path);
HRESULT CreatePathFromConfig(CPerformance& perf, IUnknown* config, ComPtr<CAudioPath>* path);
void ClosePerformanceAudio(CPerformance& perf);

}  // namespace music
