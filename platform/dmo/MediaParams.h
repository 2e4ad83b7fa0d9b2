#pragma once
// Media parameters: the automatable values of a media object, set at once or
// along envelopes of segments in reference time, and their descriptions.
#include <mutex>
#include <vector>

#include "platform/dmo/MediaTypes.h"

using MP_DATA = float;
using MP_TIMEDATA = DWORD;

enum MP_TYPE { MPT_INT = 0, MPT_FLOAT = 1, MPT_BOOL = 2, MPT_ENUM = 3, MPT_MAX = 4 };

using MP_CAPS = DWORD;
constexpr MP_CAPS MP_CAPS_CURVE_JUMP = 0x1;
constexpr MP_CAPS MP_CAPS_CURVE_LINEAR = 0x2;
constexpr MP_CAPS MP_CAPS_CURVE_SQUARE = 0x4;
constexpr MP_CAPS MP_CAPS_CURVE_INVSQUARE = 0x8;
constexpr MP_CAPS MP_CAPS_CURVE_SINE = 0x10;

enum MP_CURVE_TYPE {
    MP_CURVE_JUMP = 0x1,
    MP_CURVE_LINEAR = 0x2,
    MP_CURVE_SQUARE = 0x4,
    MP_CURVE_INVSQUARE = 0x8,
    MP_CURVE_SINE = 0x10,
};

// MP_ENVELOPE_SEGMENT::flags
constexpr DWORD MPF_ENVLP_STANDARD = 0x0;
constexpr DWORD MPF_ENVLP_BEGIN_CURRENTVAL = 0x1;
constexpr DWORD MPF_ENVLP_BEGIN_NEUTRALVAL = 0x2;

constexpr MP_TIMEDATA MPF_PUNCHIN_REFTIME = 0;
constexpr MP_TIMEDATA MPF_PUNCHIN_NOW = 1;
constexpr MP_TIMEDATA MPF_PUNCHIN_STOPPED = 2;

struct MP_PARAMINFO {
    MP_TYPE mpType;
    MP_CAPS mopCaps;
    MP_DATA mpdMinValue;
    MP_DATA mpdMaxValue;
    MP_DATA mpdNeutralValue;
    WCHAR szUnitText[32];
    WCHAR szLabel[32];
};

struct MP_ENVELOPE_SEGMENT {
    REFERENCE_TIME rtStart;
    REFERENCE_TIME rtEnd;
    MP_DATA valStart;
    MP_DATA valEnd;
    MP_CURVE_TYPE iCurve;
    DWORD flags;
};

// The only time format here: 100 ns reference time.
constexpr GUID GUID_TIME_REFERENCE{
    0x93AD712B, 0xDAA0, 0x4FFE, {0xBC, 0x81, 0xB0, 0xCE, 0x50, 0x0F, 0xCD, 0xD9}};

struct IMediaParamInfo : IUnknown {
    static constexpr IID kIid{
        0x6D6CBB60, 0xA223, 0x44AA, {0x84, 0x2F, 0xA2, 0xF0, 0x67, 0x50, 0xBE, 0x6D}};
    using Base = IUnknown;

    virtual HRESULT GetParamCount(DWORD* pdwParams) = 0;
    virtual HRESULT GetParamInfo(DWORD dwParamIndex, MP_PARAMINFO* pInfo) = 0;
    // Label, unit text and value texts, each zero-terminated, then one more zero;
    // allocated with CoTaskMemAlloc for the caller to free.
    virtual HRESULT GetParamText(DWORD dwParamIndex, WCHAR** ppwchText) = 0;
    virtual HRESULT GetNumTimeFormats(DWORD* pdwNumTimeFormats) = 0;
    virtual HRESULT GetSupportedTimeFormat(DWORD dwFormatIndex, GUID* pguidTimeFormat) = 0;
    virtual HRESULT GetCurrentTimeFormat(GUID* pguidTimeFormat, MP_TIMEDATA* pTimeData) = 0;

protected:
    ~IMediaParamInfo() = default;
};

struct IMediaParams : IUnknown {
    static constexpr IID kIid{
        0x6D6CBB61, 0xA223, 0x44AA, {0x84, 0x2F, 0xA2, 0xF0, 0x67, 0x50, 0xBE, 0x6E}};
    using Base = IUnknown;

    virtual HRESULT GetParam(DWORD dwParamIndex, MP_DATA* pValue) = 0;
    virtual HRESULT SetParam(DWORD dwParamIndex, MP_DATA value) = 0;
    virtual HRESULT AddEnvelope(DWORD dwParamIndex, DWORD cSegments,
                                MP_ENVELOPE_SEGMENT* pEnvelopeSegments) = 0;
    // Removes the segments that overlap [refTimeStart, refTimeEnd].
    virtual HRESULT FlushEnvelope(DWORD dwParamIndex, REFERENCE_TIME refTimeStart,
                                  REFERENCE_TIME refTimeEnd) = 0;
    virtual HRESULT SetTimeFormat(GUID guidTimeFormat, MP_TIMEDATA mpTimeData) = 0;

protected:
    ~IMediaParams() = default;
};

constexpr IID IID_IMediaParamInfo = IMediaParamInfo::kIid;
constexpr IID IID_IMediaParams = IMediaParams::kIid;

namespace dmo {

// One parameter's value and envelope, as a media object keeps them. Thread-safe:
// control calls (any thread) share m_mutex; Evaluate only tries it.
class CParamState {
public:
    explicit CParamState(const MP_PARAMINFO& info);

    const MP_PARAMINFO& Info() const { return m_info; }
    // The envelope's value while one is active, else the value set last.
    MP_DATA Value() const;
    // Limits the value to the parameter's range.
    HRESULT Set(MP_DATA value);
    // Segments in time order; E_INVALIDARG for a segment that ends before it starts,
    // E_OUTOFMEMORY when there is no room.
    HRESULT AddEnvelope(const MP_ENVELOPE_SEGMENT* segments, DWORD count);
    HRESULT Flush(REFERENCE_TIME start, REFERENCE_TIME end);
    // Follows the envelope to time t: true (and the value) while a segment has
    // started; segments that have passed are dropped, the last one holding its end.
    // Called by the processing (audio) thread, which never waits here: while a
    // control call holds the state it reports what it reported last, and follows
    // the envelope again from its next call.
    bool Evaluate(REFERENCE_TIME t, MP_DATA* value);
    bool EnvelopeActive() const;

private:
    bool Follow(REFERENCE_TIME t, MP_DATA* value);  // under m_mutex
    static MP_DATA Curve(const MP_ENVELOPE_SEGMENT& s, MP_DATA from, REFERENCE_TIME t);
    MP_DATA Clamp(MP_DATA v) const;

    // Thread notes:
    //   m_info                        fixed at construction.
    //   m_value .. m_envelopeValue    under m_mutex (control calls wait for it,
    //                                 Evaluate only tries it).
    //   m_reported*                   processing thread only (Evaluate).
    MP_PARAMINFO m_info;
    mutable std::mutex m_mutex;
    MP_DATA m_value;
    std::vector<MP_ENVELOPE_SEGMENT> m_segments;
    bool m_envelopeActive = false;
    MP_DATA m_envelopeValue = 0;
    // Written by Evaluate only (the processing thread): its last report.
    bool m_reportedActive = false;
    MP_DATA m_reportedValue = 0;
};

}  // namespace dmo
