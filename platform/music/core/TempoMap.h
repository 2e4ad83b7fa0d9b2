#pragma once
// Music time <-> reference time. A list of points from music time 0 on, each
// starting a stretch of constant rate: the music's tempo times the master
// tempo factor. Points before the last one are never moved by later changes,
// so times already handed out stay valid; changes apply from a music time on.
#include <vector>

#include "platform/music/DMusicTypes.h"

namespace music {

class CTempoMap {
public:
    static constexpr double kDefaultTempo = 120.0;

    explicit CTempoMap(REFERENCE_TIME rtStart = 0) { Reset(rtStart); }
    void Reset(REFERENCE_TIME rtStart);

    // Rounded up to the tick, so ToMusic(ToReference(mt)) == mt.
    REFERENCE_TIME ToReference(MUSIC_TIME mt) const;
    // The clock in which rt lies (rounded down).
    MUSIC_TIME ToMusic(REFERENCE_TIME rt) const;

    // The music sets `bpm` from `mt` on; its later tempos are dropped (changes of
    // the factor after `mt` stay).
    void SetTempo(MUSIC_TIME mt, double bpm);
    // Drops the music's tempos at or after `mt` (the music from there on is
    // replaced); the tempo before `mt` continues, under the factors set.
    void TruncateFrom(MUSIC_TIME mt);
    // The master factor applies from `mt` on; later points keep their tempos.
    void SetFactor(MUSIC_TIME mt, double factor);
    double Factor() const { return m_factor; }

    // The music's tempo in force at mt (without the factor); false when no music
    // set one (the default applies). start: where it began; next: the next
    // change after mt, or 0.
    bool TempoAt(MUSIC_TIME mt, double* bpm, MUSIC_TIME* start, MUSIC_TIME* next) const;

private:
    struct Point {
        MUSIC_TIME mt;
        REFERENCE_TIME rt;
        double bpm;
        double factor;
        bool fromMusic;
    };
    static double TicksPerClock(const Point& p) { return 781250.0 / (p.bpm * p.factor); }
    std::size_t IndexAtMusic(MUSIC_TIME mt) const;
    std::size_t IndexAtReference(REFERENCE_TIME rt) const;
    // Adds (or reuses) a point at mt carrying the state in force there.
    std::size_t Split(MUSIC_TIME mt);
    void Recompute(std::size_t from);

    std::vector<Point> m_points;
    double m_factor = 1.0;
};

}  // namespace music
