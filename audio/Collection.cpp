#include "audio/Collection.h"

#include <string>

#include "platform/os/Path.h"
#include "platform/os/Text.h"

std::atomic<LONG> CCollection::m_slAllocated{0};

CCollection::CCollection(CProgram* pProgram, IDirectMusicCollection* pICollection,
                         const WCHAR* wszFileName, bool bEncrypted)
    : m_pProgram(pProgram), m_pCollection(pICollection), m_bEncrypted(bEncrypted) {
    ++m_slAllocated;
    os::CopyToField(m_wszFileName, wszFileName);
    m_Desc.dwSize = sizeof m_Desc;
    if (m_pCollection) {
        if (auto pObject = m_pCollection.As<IDirectMusicObject>()) pObject->GetDescriptor(&m_Desc);
    }
    os::CopyToField(m_Desc.wszFileName, m_wszFileName);
}

CCollection::~CCollection() {
    --m_slAllocated;
}

void CCollection::SetFileName(const WCHAR* wszFileName) {
    os::CopyToField(m_wszFileName, wszFileName);
    os::CopyToField(m_Desc.wszFileName, m_wszFileName);
}

std::unique_ptr<CCollection> CCollection::CreateCopy() const {
    auto p =
        std::make_unique<CCollection>(nullptr, m_pCollection.Get(), m_wszFileName, m_bEncrypted);
    p->m_bCopied = m_bCopied;
    return p;
}

void CCollection::Clear() {
    m_ppDownloaded.reset();
    m_vecDownloadedPatches.clear();
    m_dwInstrumentCount = 0;
    m_pCollection = nullptr;
}

void CCollection::GetName(char* pszBuffer, std::size_t nSize) const {
    if (!pszBuffer || nSize == 0) return;
    std::u16string_view name;
    if (m_Desc.dwValidData & DMUS_OBJ_NAME)
        name = os::FieldView(m_Desc.wszName);
    else if (m_Desc.dwValidData & DMUS_OBJ_FILENAME)
        name = os::FieldView(m_Desc.wszFileName);
    else {
        os::CopyToField(pszBuffer, nSize, "Collection");
        return;
    }
    std::string text = os::Utf16ToUtf8(name);
    text.resize(os::Utf8PrefixLength(text, 64));
    os::CopyToField(pszBuffer, nSize, text);
}

void CCollection::MakeEncryptedFileName(const char* pszDLSFileName, char* pszQVSFileName) {
    if (!pszQVSFileName) return;
    os::PathParts parts = os::SplitPath(pszDLSFileName ? pszDLSFileName : "");
    os::MakePath(pszQVSFileName, MAX_PATH, parts.drive, parts.dir, parts.name, "qvs");
}

bool CCollectionList::Copy(const CCollectionList& src, CProgram* pProgram) {
    bool bOk = TMyList::Copy(src);
    for (CCollection* p = GetHead(); p; p = p->GetNext()) p->SetProgram(pProgram);
    return bOk;
}
