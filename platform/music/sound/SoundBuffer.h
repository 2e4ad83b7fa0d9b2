#pragma once
// An audio path buffer: one bus of the mixer with its effects. Destroying the
// buffer takes its bus and its channel routing out of the mixer.
#include <atomic>
#include <memory>
#include <vector>

#include "platform/com/ComObject.h"
#include "platform/music/DSoundBuffer.h"
#include "platform/music/core/PathBuffer.h"
#include "platform/music/files/AudioPathConfig.h"
#include "platform/music/sound/SoundEngine.h"

namespace music {

class CSoundBuffer final : public com::ComObject<IDirectSoundBuffer8>, public IPathBuffer {
public:
    struct Effect {
        CLSID clsid;
        ComPtr<IUnknown> object;
    };

    // Creates the bus, its effects (by class, given 16-bit stereo 44100 types and
    // their persisted data) and routes performance channels `perfChannels` to it.
    static HRESULT Create(std::shared_ptr<CSoundEngine> engine, const BufferConfig& config,
                          const std::vector<std::pair<DWORD, DWORD>>& perfChannels,
                          ComPtr<CSoundBuffer>* out);

    CSoundBuffer(std::shared_ptr<CSoundEngine> engine, BusId bus);
    ~CSoundBuffer() override;

    BusId Bus() const { return m_bus; }
    const std::vector<Effect>& Effects() const { return m_effects; }
    // IPathBuffer
    void SetPathVolume(LONG volume, DWORD rampMs = 0) override;
    void SetActive(bool active) override;
    // Sends this buffer into a mix-in buffer too.
    HRESULT SendTo(CSoundBuffer* mixin, LONG volume);

    // IDirectSoundBuffer8
    HRESULT GetFormat(WAVEFORMATEX* pwfxFormat, DWORD dwSizeAllocated,
                      DWORD* pdwSizeWritten) override;
    HRESULT GetVolume(LONG* plVolume) override;
    HRESULT GetFrequency(DWORD* pdwFrequency) override;
    HRESULT GetStatus(DWORD* pdwStatus) override;
    HRESULT SetVolume(LONG lVolume) override;
    HRESULT SetFrequency(DWORD dwFrequency) override;
    HRESULT GetObjectInPath(REFGUID rguidObject, DWORD dwIndex, REFGUID rguidInterface,
                            void** ppObject) override;

private:
    // Thread notes:
    //   m_engine, m_bus, m_perfChannels,   fixed at creation.
    //   m_effects
    //   m_volume, m_pathVolume             atomic; set by the host and the audio
    //                                      path on any thread (the engine's bus
    //                                      takes the sum under its own lock).
    std::shared_ptr<CSoundEngine> m_engine;
    BusId m_bus;
    std::vector<std::pair<DWORD, DWORD>> m_perfChannels;
    std::vector<Effect> m_effects;
    std::atomic<LONG> m_volume{0};
    std::atomic<LONG> m_pathVolume{0};
};

// One in-place effect created by class, typed and loaded; failures say why.
HRESULT CreateBufferEffect(const EffectConfig& config, ComPtr<IUnknown>* object,
                           ComPtr<IMediaObjectInPlace>* inPlace);

}  // namespace music
