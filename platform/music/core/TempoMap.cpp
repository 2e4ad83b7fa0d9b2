/*
 * Converts between music time and reference time over a sorted list of points, each giving the
 * rate up to the next. Both conversions find the point in force by binary search and go on
 * linearly from it. Changes split the list at their time, rewrite the state from there on and let
 * Recompute carry the new rates into the later reference times. Nothing here locks, so callers
 * must keep edits and reads apart.
 */
#include "platform/music/core/TempoMap.h"

#include <algorithm>
#include <cmath>

namespace music {
namespace {

// The last point whose `field` is at or before t; the first point when none is.
template <class Points, class Field, class T>
std::size_t LastAtOrBefore(const Points& points, Field field, T t) {
    // Searching from the second point keeps the result from going below index 0. With points at 0,
    // 480 and 960, t = 500 gives 1 and t = -5 gives 0. The list must not be empty, which Reset
    // ensures.
    auto it = std::upper_bound(points.begin() + 1, points.end(), t,
                               [field](T v, const auto& p) { return v < p.*field; });
    return static_cast<std::size_t>(it - points.begin()) - 1;
}

}  // namespace

void CTempoMap::Reset(REFERENCE_TIME rtStart) {
    m_points.clear();
    m_points.push_back({0, rtStart, kDefaultTempo, 1.0, false});
    m_factor = 1.0;
}

std::size_t CTempoMap::IndexAtMusic(MUSIC_TIME mt) const {
    return LastAtOrBefore(m_points, &Point::mt, mt);
}

std::size_t CTempoMap::IndexAtReference(REFERENCE_TIME rt) const {
    return LastAtOrBefore(m_points, &Point::rt, rt);
}

REFERENCE_TIME CTempoMap::ToReference(MUSIC_TIME mt) const {
    const Point& p = m_points[IndexAtMusic(mt)];
    double ticks = static_cast<double>(mt - p.mt) * TicksPerClock(p);
    // At 120 bpm a clock is about 6510.42 ticks, so clock 1 becomes 6511; 6510 would convert back
    // to clock 0. The small subtraction stops floating-point noise from pushing an exact result up
    // a tick.
    return p.rt + static_cast<REFERENCE_TIME>(std::ceil(ticks - 1e-6));
}

MUSIC_TIME CTempoMap::ToMusic(REFERENCE_TIME rt) const {
    const Point& p = m_points[IndexAtReference(rt)];
    double clocks = static_cast<double>(rt - p.rt) / TicksPerClock(p);
    double mt = static_cast<double>(p.mt) + std::floor(clocks + 1e-6);
    // Clamped before the cast, since converting an out-of-range double to an integer is undefined.
    if (mt > 2147483647.0) return 2147483647;
    if (mt < -2147483647.0) return -2147483647;
    return static_cast<MUSIC_TIME>(mt);
}

std::size_t CTempoMap::Split(MUSIC_TIME mt) {
    std::size_t i = IndexAtMusic(mt);
    if (m_points[i].mt == mt) return i;
    Point p = m_points[i];
    // Taken from the old stretch before the insertion, so the split itself moves no time. Callers
    // clamp mt to 0 or later; a negative one would land behind the first point and break the
    // order.
    p.rt = ToReference(mt);
    p.mt = mt;
    m_points.insert(m_points.begin() + static_cast<std::ptrdiff_t>(i + 1), p);
    return i + 1;
}

void CTempoMap::Recompute(std::size_t from) {
    for (std::size_t i = std::max<std::size_t>(from, 1); i < m_points.size(); ++i) {
        const Point& prev = m_points[i - 1];
        double ticks = static_cast<double>(m_points[i].mt - prev.mt) * TicksPerClock(prev);
        m_points[i].rt = prev.rt + static_cast<REFERENCE_TIME>(std::ceil(ticks - 1e-6));
    }
}

void CTempoMap::SetTempo(MUSIC_TIME mt, double bpm) {
    // Written as a negation so that NaN also becomes the minimum.
    if (!(bpm >= DMUS_TEMPO_MIN)) bpm = DMUS_TEMPO_MIN;
    if (bpm > DMUS_TEMPO_MAX) bpm = DMUS_TEMPO_MAX;
    if (mt < 0) mt = 0;
    // Later tempos go; later changes of the master factor stay, under this tempo.
    TruncateFrom(mt + 1);
    std::size_t i = Split(mt);
    for (std::size_t k = i; k < m_points.size(); ++k) {
        m_points[k].bpm = bpm;
        m_points[k].fromMusic = true;
    }
    // Point i keeps its time, as only the rate after it changed. With a start at 0, 120 bpm and
    // the factor going from 1 to 2 at 960, setting 60 bpm at 480 leaves 480 at 3125000 ticks and
    // moves 960 from 6250000 to 9375000.
    Recompute(i + 1);
    // A point that changes nothing merges into the one before.
    if (i > 0 && m_points[i - 1].bpm == bpm && m_points[i - 1].factor == m_points[i].factor &&
        m_points[i - 1].fromMusic)
        m_points.erase(m_points.begin() + static_cast<std::ptrdiff_t>(i));
}

void CTempoMap::TruncateFrom(MUSIC_TIME mt) {
    // The music's tempos from mt on go; where the master factor changed stays
    // (output up to there is committed), under the tempo in force before mt.
    std::size_t first = m_points.size();
    for (std::size_t i = 1; i < m_points.size(); ++i)
        if (m_points[i].mt >= mt) {
            first = i;
            break;
        }
    if (first == m_points.size()) return;
    const Point before = m_points[first - 1];
    std::vector<Point> kept(m_points.begin(),
                            m_points.begin() + static_cast<std::ptrdiff_t>(first));
    for (std::size_t i = first; i < m_points.size(); ++i) {
        // A point with the same factor as the last one kept marked only a tempo change, so it
        // goes.
        if (m_points[i].factor == kept.back().factor) continue;
        Point p = m_points[i];
        p.bpm = before.bpm;
        p.fromMusic = before.fromMusic;
        kept.push_back(p);
    }
    m_points.swap(kept);
    Recompute(first);
}

void CTempoMap::SetFactor(MUSIC_TIME mt, double factor) {
    // Refuses zero, negative and NaN factors, because TicksPerClock divides by the factor.
    if (!(factor > 0.0)) return;
    if (mt < 0) mt = 0;
    m_factor = factor;
    std::size_t i = Split(mt);
    for (std::size_t k = i; k < m_points.size(); ++k) m_points[k].factor = factor;
    Recompute(i + 1);
}

bool CTempoMap::TempoAt(MUSIC_TIME mt, double* bpm, MUSIC_TIME* start, MUSIC_TIME* next) const {
    std::size_t i = IndexAtMusic(mt);
    // Points that only change the factor do not start a tempo of the music.
    std::size_t s = i;
    while (s > 0 && m_points[s - 1].bpm == m_points[s].bpm &&
           m_points[s - 1].fromMusic == m_points[s].fromMusic)
        --s;
    std::size_t n = i + 1;
    while (n < m_points.size() && m_points[n].bpm == m_points[i].bpm &&
           m_points[n].fromMusic == m_points[i].fromMusic)
        ++n;
    if (bpm) *bpm = m_points[i].bpm;
    if (start) *start = m_points[s].mt;
    // A distance from mt, not a position: with the next tempo at 960, mt = 500 gives 460.
    if (next) *next = n < m_points.size() ? m_points[n].mt - mt : 0;
    return m_points[i].fromMusic;
}

}  // namespace music
