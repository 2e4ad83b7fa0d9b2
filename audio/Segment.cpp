#include "audio/Segment.h"

#include <new>
#include <string_view>

#include "platform/music/DMusicPerformance.h"
#include "platform/os/Text.h"

std::atomic<LONG> CSegment::m_slAllocated{0};

namespace {

// Bounds the marker walk (a track that always reports a next change must not hang us)
// and the step table: a long file cut into one-clock steps would take gigabytes.
constexpr DWORD kMaxSteps = 1u << 16;

}  // namespace

CSegment::CSegment() {
    ++m_slAllocated;
    os::CopyToField(m_wszFileName, u"Segment");
    os::CopyToField(m_szName, "Segment");
}

CSegment::~CSegment() {
    --m_slAllocated;
}

DWORD CSegment::FileTypeOf(const WCHAR* wcsFileName, DWORD dwPrevious) {
    if (!wcsFileName) return dwPrevious;
    std::u16string_view name(wcsFileName);
    std::size_t dot = name.find_last_of(u'.');
    if (dot == std::u16string_view::npos) return dwPrevious;
    const std::string ext = os::Utf16ToUtf8(name.substr(dot + 1));
    auto is = [&](std::string_view known) { return os::EqualsNoCase(ext, known); };
    if (is("mid") || is("midi")) return kMidi;
    if (is("wav") || is("wave")) return kWave;
    if (is("sgt") || is("sgp") || is("rmid")) return kSegment;
    return dwPrevious;
}

void CSegment::Init(CProgram* pProgram, IDirectMusicSegment8* pSegment, const WCHAR* wcsFileName) {
    m_mtStartTime = 0;
    m_lVolume = 0;
    m_lTranspose = 0;
    m_pProgram = pProgram;
    os::CopyToField(m_wszFileName, wcsFileName);
    m_pmtSteps.reset();
    m_dwStepCount = 0;
    m_Desc = DMUS_OBJECTDESC{};
    m_pSegment = pSegment;
    m_mtLength = 0;
    m_dwRepeats = 0;
    if (m_pSegment) {
        m_pSegment->GetLength(&m_mtLength);
        m_pSegment->GetRepeats(&m_dwRepeats);
    }
    m_mtEndTime = m_mtLength;
    m_mtLoopStart = 0;
    m_mtLoopEnd = m_mtLength;
    if (m_dwRepeats != 0 && m_pSegment) m_pSegment->GetLoopPoints(&m_mtLoopStart, &m_mtLoopEnd);
    m_Desc.dwSize = sizeof m_Desc;
    if (m_pSegment) {
        if (auto pObject = ComPtr<IDirectMusicSegment8>(m_pSegment).As<IDirectMusicObject>())
            pObject->GetDescriptor(&m_Desc);
    }
    CreateSteps();
    m_dwFileType = FileTypeOf(m_wszFileName, m_dwFileType);
}

std::unique_ptr<CSegment> CSegment::CreateCopy() const {
    auto p = std::make_unique<CSegment>();
    p->m_mtDefaultStep = m_mtDefaultStep;
    p->Init(m_pProgram, m_pSegment.Get(), m_wszFileName);
    p->m_mtLength = m_mtLength;
    p->m_dwRepeats = m_dwRepeats;
    p->m_mtLoopStart = m_mtLoopStart;
    p->m_mtLoopEnd = m_mtLoopEnd;
    p->m_lTranspose = m_lTranspose;
    p->m_lVolume = m_lVolume;
    p->m_mtEndTime = m_mtEndTime;
    p->m_mtStartTime = m_mtStartTime;
    p->m_Mix.SetMix(&m_Mix);
    return p;
}

bool CSegment::CreateSteps() {
    if (m_pSegment) {
        m_pSegment->SetLength(m_mtLength);
        DWORD dwCount = 0;
        MUSIC_TIME t = 0;
        HRESULT hr = S_OK;
        do {
            MUSIC_TIME mtNext = 0;
            DMUS_PLAY_MARKER_PARAM param{};
            hr = m_pSegment->GetParam(GUID_Play_Marker, 0xFFFFFFFFu, 0, t, &mtNext, &param);
            t += mtNext;
            if (mtNext == 0) break;
            ++dwCount;
        } while (hr == S_OK && dwCount < kMaxSteps);
        if (dwCount > 0 && SUCCEEDED(hr)) {
            std::unique_ptr<MUSIC_TIME[]> steps(new (std::nothrow) MUSIC_TIME[dwCount + 1]);
            if (!steps) return false;
            t = 0;
            for (DWORD i = 0; i < dwCount; ++i) {
                MUSIC_TIME mtNext = 0;
                DMUS_PLAY_MARKER_PARAM param{};
                param.mtTime = 0;
                m_pSegment->GetParam(GUID_Play_Marker, 0xFFFFFFFFu, 0, t, &mtNext, &param);
                steps[i] = t + param.mtTime;
                t += mtNext;
            }
            steps[dwCount] = m_mtLength;
            m_pmtSteps = std::move(steps);
            m_dwStepCount = dwCount;
            return true;
        }
    }
    if (m_mtLength != 0 && m_mtDefaultStep > 0 && m_mtLength > 0) {
        DWORD dwCount = static_cast<DWORD>(m_mtLength / m_mtDefaultStep);
        if (dwCount > kMaxSteps) return false;
        std::unique_ptr<MUSIC_TIME[]> steps(new (std::nothrow) MUSIC_TIME[dwCount + 1]);
        if (!steps) return false;
        for (DWORD i = 0; i < dwCount; ++i) steps[i] = static_cast<MUSIC_TIME>(i) * m_mtDefaultStep;
        steps[dwCount] = m_mtLength;
        m_pmtSteps = std::move(steps);
        m_dwStepCount = dwCount;
        return true;
    }
    return false;
}

bool CSegment::GetStep(DWORD dwStepIndex, MUSIC_TIME* pmtStepTime) const {
    if (!m_pmtSteps || dwStepIndex > m_dwStepCount) return false;
    if (pmtStepTime) *pmtStepTime = m_pmtSteps[dwStepIndex];
    return true;
}

bool CSegment::PrepareToPlayStep(DWORD dwStepIndex) {
    if (dwStepIndex >= m_dwStepCount || !m_pmtSteps) return false;
    if (m_pSegment) {
        m_pSegment->SetStartPoint(0);
        m_pSegment->SetRepeats(0);
        m_pSegment->SetLoopPoints(0, 0);
        m_pSegment->SetLength(m_pmtSteps[dwStepIndex + 1]);
        m_pSegment->SetStartPoint(m_pmtSteps[dwStepIndex]);
    }
    return true;
}

bool CSegment::AlignWithStart(MUSIC_TIME mtStartPoint) {
    if (!m_pSegment) return true;
    m_pSegment->SetLoopPoints(m_mtLoopStart, m_mtLoopEnd);
    m_pSegment->SetLength(m_mtLength);
    m_pSegment->SetLoopPoints(m_mtLoopStart, m_mtLoopEnd);
    m_pSegment->SetRepeats(m_dwRepeats);
    m_pSegment->SetStartPoint(mtStartPoint);
    return true;
}

void CSegment::EnableLooping() {
    if (!m_pSegment) return;
    m_pSegment->SetStartPoint(0);
    m_pSegment->SetLength(m_mtLength);
    m_pSegment->SetLoopPoints(m_mtLoopStart, m_mtLoopEnd);
    m_pSegment->SetRepeats(m_dwRepeats);
}

void CSegment::GetName(char* pszBuffer) const {
    if (!pszBuffer) return;
    if (m_Desc.dwValidData & DMUS_OBJ_NAME) {
        os::CopyToField(pszBuffer, DMUS_MAX_NAME + 1, os::FieldView(m_Desc.wszName));
        return;
    }
    if (m_Desc.dwValidData & DMUS_OBJ_FILENAME) {
        std::string file = os::Utf16ToUtf8(os::FieldView(m_Desc.wszFileName));
        std::size_t slash = file.find_last_of("\\/");
        if (slash != std::string::npos) file.erase(0, slash + 1);
        std::size_t dot = file.find_last_of('.');
        if (dot != std::string::npos) file.erase(dot);
        os::CopyToField(pszBuffer, MAX_PATH, file);
        return;
    }
    os::CopyToField(pszBuffer, MAX_PATH, "Segment");
}

void CSegmentList::SetProgram(CProgram* pProgram) {
    for (CSegment* p = GetHead(); p; p = p->GetNext()) p->SetProgram(pProgram);
}
