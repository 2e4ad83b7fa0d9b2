/*
 * Holds one parameter's value and moves it along a time-ordered list of envelope segments. Control
 * calls change the value or the list under the mutex; the processing thread calls Evaluate with
 * rising times, and Follow drops passed segments and computes the value through Curve. When the
 * last segment has passed, its end value becomes the plain value and the envelope is over.
 */
#include "platform/dmo/MediaParams.h"

#include <algorithm>
#include <cmath>

namespace dmo {

CParamState::CParamState(const MP_PARAMINFO& info) : m_info(info), m_value(info.mpdNeutralValue) {}

MP_DATA CParamState::Clamp(MP_DATA v) const {
    // A NaN compares false with both limits and would pass through std::clamp unchanged.
    if (std::isnan(v)) return m_info.mpdNeutralValue;
    return std::clamp(v, m_info.mpdMinValue, m_info.mpdMaxValue);
}

MP_DATA CParamState::Value() const {
    std::lock_guard lock(m_mutex);
    return m_envelopeActive ? m_envelopeValue : m_value;
}

HRESULT CParamState::Set(MP_DATA value) {
    std::lock_guard lock(m_mutex);
    m_value = Clamp(value);
    // Queued segments stay in the list; only the value they gave last stops being reported.
    m_envelopeActive = false;
    return S_OK;
}

HRESULT CParamState::AddEnvelope(const MP_ENVELOPE_SEGMENT* segments, DWORD count) {
    if (!segments && count) return E_POINTER;
    // The whole batch is checked before the list is touched, so one bad segment adds nothing.
    for (DWORD i = 0; i < count; ++i)
        if (segments[i].rtEnd < segments[i].rtStart) return E_INVALIDARG;
    std::lock_guard lock(m_mutex);
    // Caps the list for the whole batch: with 4090 queued, 6 more fit and 7 are refused together.
    if (m_segments.size() + count > 4096) return E_OUTOFMEMORY;
    m_segments.insert(m_segments.end(), segments, segments + count);
    // Follow needs the list ordered by start. The stable sort keeps segments with equal starts in
    // the order they were added, so the later one takes over.
    std::stable_sort(m_segments.begin(), m_segments.end(),
                     [](const MP_ENVELOPE_SEGMENT& a, const MP_ENVELOPE_SEGMENT& b) {
                         return a.rtStart < b.rtStart;
                     });
    return S_OK;
}

HRESULT CParamState::Flush(REFERENCE_TIME start, REFERENCE_TIME end) {
    if (end < start) return E_INVALIDARG;
    std::lock_guard lock(m_mutex);
    m_segments.erase(std::remove_if(m_segments.begin(), m_segments.end(),
                                    [&](const MP_ENVELOPE_SEGMENT& s) {
                                        // Both ends count as overlap: flushing 100 to 200 also
                                        // removes a segment that runs from 0 to 100.
                                        return s.rtStart <= end && s.rtEnd >= start;
                                    }),
                     m_segments.end());
    if (m_segments.empty() && m_envelopeActive) {
        // Nothing left to follow: the value where the envelope stopped stays.
        m_value = m_envelopeValue;
        m_envelopeActive = false;
    }
    return S_OK;
}

// The value at t on the way from `from` to valEnd. From 0 to 10 over times 0 to 100, t = 25 gives
// x = 0.25: linear 2.5, square 0.625, inverse square 5.
MP_DATA CParamState::Curve(const MP_ENVELOPE_SEGMENT& s, MP_DATA from, REFERENCE_TIME t) {
    const double span = static_cast<double>(s.rtEnd - s.rtStart);
    // A segment of no length counts as finished, which avoids dividing by zero and gives its end
    // value.
    double x = span > 0 ? static_cast<double>(t - s.rtStart) / span : 1.0;
    x = std::clamp(x, 0.0, 1.0);
    // A jump holds its start until the segment ends, then takes its end value.
    if (s.iCurve == MP_CURVE_JUMP) return x < 1.0 ? from : s.valEnd;
    double k;
    switch (s.iCurve) {
        case MP_CURVE_SQUARE:
            k = x * x;
            break;
        case MP_CURVE_INVSQUARE:
            k = std::sqrt(x);
            break;
        case MP_CURVE_SINE:
            k = (1.0 - std::cos(x * 3.141592653589793)) / 2.0;
            break;
        case MP_CURVE_LINEAR:
        default:
            k = x;
            break;
    }
    return static_cast<MP_DATA>(from + (s.valEnd - from) * k);
}

bool CParamState::Evaluate(REFERENCE_TIME t, MP_DATA* value) {
    std::unique_lock lock(m_mutex, std::try_to_lock);
    if (!lock.owns_lock()) {
        // Readable without the lock because only this thread writes the m_reported fields.
        if (m_reportedActive && value) *value = m_reportedValue;
        return m_reportedActive;
    }
    const bool active = Follow(t, value);
    m_reportedActive = active;
    if (active && value) m_reportedValue = *value;
    return active;
}

bool CParamState::Follow(REFERENCE_TIME t, MP_DATA* value) {
    // Segments that ended before t hand their end value on.
    while (m_segments.size() > 1 && m_segments[1].rtStart <= t) {
        // The front segment goes as soon as the next has started, even if its own end lies later.
        // The last one stays for the code below to finish.
        m_envelopeValue = Clamp(m_segments.front().valEnd);
        m_segments.erase(m_segments.begin());
    }
    // Before the first segment this reports nothing; in a gap between two, the value reached so
    // far holds.
    if (m_segments.empty() || m_segments.front().rtStart > t) {
        if (m_envelopeActive && value) *value = m_envelopeValue;
        return m_envelopeActive;
    }
    const MP_ENVELOPE_SEGMENT& s = m_segments.front();
    MP_DATA from = s.valStart;
    if (s.flags & MPF_ENVLP_BEGIN_CURRENTVAL) from = m_envelopeActive ? m_envelopeValue : m_value;
    // Tested last, so it wins when both flags are set.
    if (s.flags & MPF_ENVLP_BEGIN_NEUTRALVAL) from = m_info.mpdNeutralValue;
    m_envelopeValue = Clamp(Curve(s, from, t));
    m_envelopeActive = true;
    if (t >= s.rtEnd) {
        // The last segment has passed: the parameter keeps its end value.
        m_value = m_envelopeValue;
        m_segments.erase(m_segments.begin());
        // With segments still to come the envelope stays active, so the gap before them holds this
        // value.
        if (m_segments.empty()) m_envelopeActive = false;
    }
    if (value) *value = m_envelopeValue;
    return true;
}

bool CParamState::EnvelopeActive() const {
    std::lock_guard lock(m_mutex);
    // Also true for segments that have not started yet, for which Evaluate may still return false.
    return m_envelopeActive || !m_segments.empty();
}

}  // namespace dmo
