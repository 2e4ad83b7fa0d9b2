#pragma once
// Tempo of a program on the music engine: the control's factor, the tempo that
// sounds, the base tempo a program asks for, and the audio buffers' frequency
// when the pitch follows the tempo. Values from the host are checked here: the
// engine never gets a tempo it cannot play.
#include "platform/music/DMusicTypes.h"
#include "platform/os/BaseTypes.h"

struct IDirectMusicPerformance8;
struct IDirectMusicAudioPath;
struct IDirectMusicSegment8;

namespace tempo {

constexpr float kMinRange = 0.1f;
constexpr float kMaxRange = 1.0f;
constexpr double kDefaultBpm = 120.0;  // when the engine knows no tempo
constexpr DWORD kBaseFrequency = 44100;

// The range limited to 0.1 .. 1.0; NaN keeps the previous value.
float LimitRange(float fRange, float fPrevious);
// The control limited to -1 .. 1; false (nothing to store) for NaN.
bool LimitControl(float fControl, float* pfLimited);
// 2^(range x control), the product in single, the power in double precision.
float Factor(float fRange, float fControl);
// A tempo the engine can play: finite and within its limits.
bool IsPlayableBpm(double dbBpm);

// The music's own tempo at the performance's present time.
double BaseTempo(IDirectMusicPerformance8* pPerf);
// The master tempo factor now set; 1.0 when it cannot be read.
float MasterFactor(IDirectMusicPerformance8* pPerf);
void SetMasterFactor(IDirectMusicPerformance8* pPerf, float fFactor);
// Every buffer and mix-in buffer of the path at 44100 Hz x the pitch factor.
void SetBufferFrequencies(IDirectMusicAudioPath* pPath, float fPitchFactor);
// Plays a controlling segment that carries the tempo; false when it cannot.
bool PlayTempo(IDirectMusicPerformance8* pPerf, IDirectMusicAudioPath* pPath, double dbBpm);
// The tempo a segment carries at its start; 0.0 when it carries none.
float SegmentTempo(IDirectMusicSegment8* pSegment);

}  // namespace tempo
