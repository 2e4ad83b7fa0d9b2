// The Program element: attributes, trigger tables in both layouts,
// collections and sections. Beams are read and written by CBeam.
#include <tinyxml2.h>

#include <string>
#include <type_traits>

#include "audio/Audio.h"
#include "document/Program.h"
#include "document/TriggerLayout.h"
#include "document/XmlValue.h"
#include "platform/music/DMusicLoader.h"
#include "platform/os/Files.h"
#include "platform/os/Path.h"
#include "platform/os/Text.h"

using namespace xmlvalue;
using tinyxml2::XMLElement;

namespace {

// Unit and Beam start from this value before each child is read. Compared unsigned it lies above
// every table index, so a child that names no unit or no trigger fails the range test in ReadTable
// instead of landing in cell [0][0].
constexpr DWORD kAbsent = 0xFFFFFFFFu;

// Reads the Assign or Volume children of a table container into table[units][9].
// Returns the largest trigger index seen, compared unsigned, and whether any child was there.
template <class T>
DWORD ReadTable(const XMLElement* pContainer, const char* pszChild, const char* pszValue,
                T (*table)[CProgram::kTriggers], DWORD dwUnits, bool bAbsentIsZero,
                bool* pbAnyChild) {
    DWORD dwMaxBeam = 0;
    *pbAnyChild = false;
    for (const XMLElement* p = pContainer->FirstChildElement(pszChild); p;
         p = p->NextSiblingElement(pszChild)) {
        *pbAnyChild = true;
        DWORD dwUnit = kAbsent, dwBeam = kAbsent;
        GetUnsigned(p, "Unit", dwUnit);
        GetUnsigned(p, "Beam", dwBeam);
        // The maximum is taken before the range test, so an index that is skipped still counts. A
        // child with Beam 12 stores nothing, yet the returned 12 tells ReadAssignments that this
        // is not an eight-trigger table.
        if (dwBeam > dwMaxBeam) dwMaxBeam = dwBeam;
        // Both indexes are unsigned, so one comparison each is enough to keep the write below
        // inside the table. A bad child is skipped and the rest are still read.
        if (dwBeam >= CProgram::kTriggers || dwUnit >= dwUnits) continue;
        T& entry = table[dwUnit][dwBeam];
        if constexpr (std::is_same_v<T, DWORD>) {
            DWORD v = 0;
            // Without a value, an assignment (bAbsentIsZero false) keeps what the table already
            // held, while a volume becomes 0. When two children name the same cell, the later one
            // wins.
            if (GetUnsigned(p, pszValue, v) || bAbsentIsZero) entry = v;
        } else {
            LONG v = 0;
            if (GetInt(p, pszValue, v) || bAbsentIsZero) entry = v;
        }
    }
    return dwMaxBeam;
}

// Writes every cell, zeros included: 2 x 9 = 18 children for a K2 table, 27 for a K3 one. Index 8
// is therefore present in each table written here, which keeps ReadAssignments from taking a saved
// table for the eight-trigger kind and moving its entries.
template <class T>
void WriteTable(XMLElement* pParent, const char* pszContainer, const char* pszChild,
                const char* pszValue, const T (*table)[CProgram::kTriggers], int nUnits) {
    XMLElement* pContainer = pParent->InsertNewChildElement(pszContainer);
    for (int u = 0; u < nUnits; ++u) {
        for (int t = 0; t < CProgram::kTriggers; ++t) {
            XMLElement* p = pContainer->InsertNewChildElement(pszChild);
            SetUnsigned(p, "Unit", static_cast<DWORD>(u));
            SetUnsigned(p, "Beam", static_cast<DWORD>(t));
            if constexpr (std::is_same_v<T, DWORD>)
                SetUnsigned(p, pszValue, table[u][t]);
            else
                SetInt(p, pszValue, table[u][t]);
        }
    }
}

// Each pszChild of the container becomes an element of `list` while the read budget
// lasts; `read` returns null for one it cannot make.
template <class List, class Read>
void ReadEach(CProgram& program, const XMLElement* pParent, const char* pszContainer,
              const char* pszChild, List& list, Read read) {
    const XMLElement* pContainer = pParent->FirstChildElement(pszContainer);
    if (!pContainer) return;
    typename List::Appender out(list);
    for (const XMLElement* pItem = pContainer->FirstChildElement(pszChild); pItem;
         pItem = pItem->NextSiblingElement(pszChild)) {
        // The budget is charged before the item is read, so an item for which `read` returns null
        // has used up its place too. The count does not go down during a Read: once it is spent,
        // the containers that follow stop at their first item.
        if (!program.TakeReadElement()) break;
        out.Add(read(pItem));
    }
}

}  // namespace

// Fails only for a null element, and then before anything has changed. Media that cannot be loaded
// are noted for the load report and reading goes on, so true does not mean that everything named
// was found.
bool CProgram::Read(const XMLElement* pProgramItem) {
    if (!pProgramItem) return false;
    // Holds the state that exists only during one Read. Its destructor ends that state on every
    // way out, an exception included, so a later Read cannot start with old caches or a spent
    // budget.
    struct ReadScope {
        explicit ReadScope(CProgram& p) : program(p) {
            program.m_bReading = true;
            program.m_dwReadElements = 0;
            program.m_wsLoaderDir.clear();
            // Hundreds of names in a few folders: each folder is resolved once.
            IDirectMusicLoader8* pLoader =
                program.m_pAudio ? program.m_pAudio->GetLoader() : nullptr;
            // The folder memo is optional: without an audio system, or with a loader lacking this
            // interface, memo stays null and both RememberFolders calls are skipped.
            if (pLoader)
                pLoader->QueryInterface(IID_IDirectMusicLoaderFolderMemo,
                                        memo.ReleaseAndGetVoidAddress());
            if (memo) memo->RememberFolders(TRUE);
        }
        ~ReadScope() {
            if (memo) memo->RememberFolders(FALSE);
            program.m_bReading = false;
            program.m_wsLoaderDir.clear();
            // Both maps hold references to segments, so clearing them releases the segments
            // nothing else kept. Pointers handed out by ReadFileValues end here.
            program.m_mapFileValues.clear();
            program.m_mapSegmentsRead.clear();
        }
        CProgram& program;
        ComPtr<IDirectMusicLoaderFolderMemo> memo;
    } scope(*this);
    const Attrs p(pProgramItem);
    // Write puts this attribute out only when it is true, so a file without it means false. The
    // reset keeps an earlier value from surviving.
    m_bVideoEncrypted = false;

    GetText(p, "BundleFile", m_szBundleFile);
    GetBool(p, "UseBundle", m_bUseBundle);
    GetText(p, "Name", m_szName);
    GetText(p, "GUID", m_szGUID);
    GetText(p, "Artist", m_szArtist);
    GetText(p, "Genre", m_szGenre);
    GetText(p, "Album", m_szAlbum);
    GetBool(p, "UserProgram", m_bUserProgram);
    // Stands after the bundle attributes and before the audio path, the first medium loaded here,
    // because the bundle decides where media come from.
    ReadBundle();

    if (GetWide(p, "AudioPath", m_wszAudioPathName)) {
        // Dropping the old configuration first makes the pointer itself the result: if it is still
        // null after the load, the load failed.
        m_pPathConfig = nullptr;
        LoadProgramObject(CLSID_DirectMusicAudioPathConfig, IID_IUnknown, m_wszAudioPathName,
                          m_pPathConfig.ReleaseAndGetVoidAddress());
        if (!m_pPathConfig) NoteMissingMedia(os::Utf16ToUtf8(m_wszAudioPathName), true);
    }

    GetText(p, "VideoFile", m_szVideoFile);
    GetBool(p, "VideoEncrypted", m_bVideoEncrypted);
    GetFloat(p, "VideoStart", m_fVideoStart);
    // "BPM" is the number of beats in a measure here, not a tempo, and "Beat" is the beat unit: 3
    // and 4 give 3/4 time. The tempo values are the attributes that follow.
    GetUnsigned(p, "BPM", m_dwBeatsPerMeasure);
    GetUnsigned(p, "Beat", m_dwBeatUnit);
    GetFloat(p, "Tempo", m_fTempo);
    GetFloat(p, "TempoRange", m_fTempoRange);
    GetFloat(p, "NominalBPM", m_fNominalBPM);
    GetBool(p, "UseTempo", m_bUseTempo);
    GetBool(p, "LockPitch", m_bLockPitch);
    GetInt(p, "Volume", m_lVolume);
    GetBool(p, "DynamicChannels", m_bDynamicChannels);

    // This setting is not read from the file; the program's current value is handed to the audio
    // system before the beams are read.
    if (m_pAudio) m_pAudio->SetAutoSendOut(m_bAutoSendOut);

    ReadEach(*this, pProgramItem, "Beams", "Beam", m_BeamList, [&](const XMLElement* pItem) {
        auto pBeam = std::make_unique<CBeam>();
        // The beam gets its program before it reads, so that the read budget and the shared
        // segment values are within its reach.
        pBeam->SetProgram(this);
        pBeam->Read(pItem, m_pAudio.get());
        return pBeam;
    });

    ReadAssignments(pProgramItem);
    // Collections come after the beams on purpose: LoadProgramObject looks first where the
    // loader's search directory points, and reading segments moves that directory. Reading
    // collections earlier would change where their names are sought.
    ReadCollections(pProgramItem);

    ReadEach(*this, pProgramItem, "Sections", "Section", m_SectionList,
             [](const XMLElement* pItem) {
                 auto pSection = std::make_unique<CSection>();
                 pSection->Read(pItem);
                 return pSection;
             });

    // These steps work on the filled section list. Ordering comes last so that it also covers the
    // default and ending sections.
    CalcSongLength();
    CreateDefaultSection();
    CreateEndingSection();
    FixSectionOrder();
    return true;
}

CSegment::FileValues* CProgram::ReadFileValues(IDirectMusicSegment8* pSegment) {
    if (!m_bReading || !pSegment) return nullptr;
    // Creates an empty entry on the first request for a segment; later requests get the same one.
    // Elements of an unordered_map stay in place when it grows, so the returned pointer holds
    // until the Read ends.
    auto& entry = m_mapFileValues[pSegment];
    if (!entry.first) entry.first = pSegment;
    return &entry.second;
}

bool CProgram::TakeReadElement() {
    // Outside a Read nothing is counted or refused. Within one, the call that finds 65535 succeeds
    // and makes it 65536; the next one is refused.
    if (!m_bReading) return true;
    if (m_dwReadElements >= kMaxReadElements) return false;
    ++m_dwReadElements;
    return true;
}

void CProgram::ReadAssignments(const XMLElement* p) {
    const XMLElement* pAssign = p->FirstChildElement("BeamAssignments");
    const XMLElement* pVolume = p->FirstChildElement("TriggerVolumes");
    const XMLElement* pAssignK3 = p->FirstChildElement("BeamAssignmentsK3");
    const XMLElement* pVolumeK3 = p->FirstChildElement("TriggerVolumesK3");
    bool bAny = false;

    if (pAssign) {
        DWORD dwMaxBeam =
            ReadTable(pAssign, "Assign", "To", m_alBeamAssign, kK2Units, false, &bAny);
        // A highest index of 7 or less marks the old layout. If unit 0 had 5 at index 7, index 8
        // becomes 5 and index 7 becomes 0. The copy must precede the clearing, or the value would
        // be lost.
        if (!bAny || dwMaxBeam < 8) {
            // A table from the time units had eight triggers: the last one is now the shared one.
            m_alBeamAssign[0][8] = m_alBeamAssign[0][7];
            m_alBeamAssign[0][7] = 0;
            m_alBeamAssign[1][7] = 0;
        }
    }
    if (pVolume) ReadTable(pVolume, "Volume", "Value", m_alTriggerVolume, kK2Units, true, &bAny);
    if (pAssignK3) ReadTable(pAssignK3, "Assign", "To", m_alBeamAssignK3, kK3Units, false, &bAny);
    if (pVolumeK3)
        ReadTable(pVolumeK3, "Volume", "Value", m_alTriggerVolumeK3, kK3Units, true, &bAny);

    // A table the file has in one layout only is filled from the other one.
    auto convert = [](auto& to, int nUnits, const auto& from, auto map) {
        for (int u = 0; u < nUnits; ++u) {
            for (int t = 0; t < kTriggers; ++t) {
                int uFrom = 0, tFrom = 0;
                // The map runs from target to source: it is given the cell to fill and answers
                // with the cell to copy. That way every target cell gets a value, even though 27
                // K3 cells draw on only 18 K2 cells.
                map(u, t, &uFrom, &tFrom);
                to[u][t] = from[uFrom][tFrom];
            }
        }
    };
    // What counts is whether the container is there, not what it holds. With neither layout in the
    // file, both tables stay as they were. Conversion comes after the eight-trigger adjustment, so
    // the K3 table receives the shared trigger in its new place.
    if (!pAssign && pAssignK3) convert(m_alBeamAssign, kK2Units, m_alBeamAssignK3, K2ToK3);
    if (!pVolume && pVolumeK3) convert(m_alTriggerVolume, kK2Units, m_alTriggerVolumeK3, K2ToK3);
    if (pAssign && !pAssignK3) convert(m_alBeamAssignK3, kK3Units, m_alBeamAssign, K3ToK2);
    if (pVolume && !pVolumeK3) convert(m_alTriggerVolumeK3, kK3Units, m_alTriggerVolume, K3ToK2);
}

void CProgram::ReadCollections(const XMLElement* p) {
    ReadEach(*this, p, "DLSList", "DLS", m_CollectionList, [&](const XMLElement* pItem) {
        WCHAR wszFile[MAX_PATH] = {};
        bool bEncrypted = false;
        GetWide(pItem, "File", wszFile);
        GetBool(pItem, "Encrypted", bEncrypted);
        // A scrambled collection whose ".qvs" file is missing is read as the ordinary file.
        ComPtr<IDirectMusicCollection> pCollection;
        // Attach takes over the reference that CreateDLSFileStream returns; a plain assignment
        // would add a second one and leak the collection.
        if (bEncrypted) pCollection.Attach(CreateDLSFileStream(os::Utf16ToUtf8(wszFile).c_str()));
        if (!pCollection)
            LoadProgramObject(CLSID_DirectMusicCollection, IID_IDirectMusicCollection, wszFile,
                              pCollection.ReleaseAndGetVoidAddress());
        // Declared ahead of the test because both returns of the lambda must have the same type;
        // returned empty, it stands for a collection that could not be made.
        std::unique_ptr<CCollection> pItemColl;
        if (!pCollection) {
            if (wszFile[0]) NoteMissingMedia(os::Utf16ToUtf8(wszFile), true);
            return pItemColl;
        }
        // The flag is passed as the file gave it, even when the ordinary file was loaded in place
        // of the scrambled one.
        pItemColl = std::make_unique<CCollection>(this, pCollection.Get(), wszFile, bEncrypted);
        // The name came from a program file, so WriteCollections must write it back unchanged and
        // copy nothing.
        pItemColl->SetCopied(true);
        return pItemColl;
    });
}

// Fills pParent itself as the program element. Child containers are inserted, not replaced, so the
// caller must pass a fresh element: writing twice into one would double the beams, tables and
// sections. Empty texts are left out.
bool CProgram::Write(XMLElement* pParent) {
    if (!pParent) return false;
    XMLElement* p = pParent;
    if (m_szBundleFile[0]) SetText(p, "BundleFile", m_szBundleFile);
    SetBool(p, "UseBundle", m_bUseBundle);
    if (m_szName[0]) SetText(p, "Name", m_szName);
    if (m_szAlbum[0]) SetText(p, "Album", m_szAlbum);
    if (m_szGenre[0]) SetText(p, "Genre", m_szGenre);
    if (m_szArtist[0]) SetText(p, "Artist", m_szArtist);
    if (m_szGUID[0]) SetText(p, "GUID", m_szGUID);
    if (m_bUserProgram) SetBool(p, "UserProgram", true);
    if (m_wszAudioPathName[0]) SetWide(p, "AudioPath", m_wszAudioPathName);
    if (m_szVideoFile[0]) SetText(p, "VideoFile", m_szVideoFile);
    if (m_bVideoEncrypted) SetBool(p, "VideoEncrypted", true);
    SetFloat(p, "VideoStart", m_fVideoStart);
    SetUnsigned(p, "BPM", m_dwBeatsPerMeasure);
    SetUnsigned(p, "Beat", m_dwBeatUnit);
    SetFloat(p, "Tempo", m_fTempo);
    SetFloat(p, "TempoRange", m_fTempoRange);
    SetFloat(p, "NominalBPM", m_fNominalBPM);
    SetBool(p, "UseTempo", m_bUseTempo);
    SetBool(p, "LockPitch", m_bLockPitch);
    SetInt(p, "Volume", m_lVolume);
    SetBool(p, "DynamicChannels", m_bDynamicChannels);

    XMLElement* pBeams = p->InsertNewChildElement("Beams");
    for (const CBeam* pBeam = m_BeamList.GetHead(); pBeam; pBeam = pBeam->GetNext())
        pBeam->Write(pBeams->InsertNewChildElement("Beam"));

    // Both layouts are written, so reading the file back needs no conversion between them.
    WriteTable(p, "BeamAssignments", "Assign", "To", m_alBeamAssign, kK2Units);
    WriteTable(p, "TriggerVolumes", "Volume", "Value", m_alTriggerVolume, kK2Units);
    WriteTable(p, "BeamAssignmentsK3", "Assign", "To", m_alBeamAssignK3, kK3Units);
    WriteTable(p, "TriggerVolumesK3", "Volume", "Value", m_alTriggerVolumeK3, kK3Units);

    WriteCollections(p);

    XMLElement* pSections = p->InsertNewChildElement("Sections");
    for (const CSection* pSection = m_SectionList.GetHead(); pSection;
         pSection = pSection->GetNext())
        pSection->Write(pSections, "Section");
    return true;
}

void CProgram::WriteCollections(XMLElement* pParent) {
    XMLElement* pList = pParent->InsertNewChildElement("DLSList");
    for (CCollection* pColl = m_CollectionList.GetHead(); pColl; pColl = pColl->GetNext()) {
        XMLElement* pItem = pList->InsertNewChildElement("DLS");
        SetBool(pItem, "Encrypted", pColl->IsEncrypted());
        // The name of a copied collection is already in the form the program file uses. Others are
        // handled once: their name is made relative, or the file is copied beside the program, and
        // the flag set below brings later saves here.
        if (pColl->IsCopied()) {
            SetWide(pItem, "File", pColl->GetFileName());
            continue;
        }
        std::string file = os::Utf16ToUtf8(pColl->GetFileName());
        char szRel[MAX_PATH] = {};
        if (IsValidItemPath(file.c_str(), szRel)) {
            SetText(pItem, "File", szRel);
            pColl->SetFileName(os::Utf8ToUtf16(szRel).c_str());
        } else {
            // A collection from elsewhere goes next to the program, under its own name.
            os::PathParts parts = os::SplitPath(file);
            // For a collection at D:\banks\strings.dls outside the program's reach, this gives
            // strings.dls, which is both the copy's name and the value written.
            std::string own = parts.name + parts.ext;
            // A program never loaded has no directory yet: its file's folder is the one meant.
            std::string dir = m_szDirName;
            if (dir == kNoDirectory) {
                os::PathParts where = os::SplitPath(m_szFullPath);
                dir = where.drive + where.dir;
            }
            // The two parts are joined without a separator, so dir has to end in one already.
            os::CopyFile(os::NormalizeSeparators(file), dir + own, true);
            SetText(pItem, "File", own.c_str());
            // Later saves write the stored name as it is: make it the name written now.
            pColl->SetFileName(os::Utf8ToUtf16(own).c_str());
        }
        pColl->SetCopied(true);
    }
}

// Takes the values as they stand, without range checks, and always returns true; order is settled
// afterwards by CProgram::Read.
bool CSection::Read(const XMLElement* pSectionItem) {
    const Attrs pItem(pSectionItem);
    GetText(pItem, "Name", m_szName);
    GetInt(pItem, "Start", m_mtStart);
    GetInt(pItem, "Length", m_mtLength);
    GetInt(pItem, "Volume", m_lVolume);
    return true;
}

// The caller chooses the element name. It must be the one CProgram::Read searches for, "Section",
// or the sections would not be found again.
bool CSection::Write(XMLElement* pParent, const char* pszSectionType) const {
    XMLElement* p = pParent->InsertNewChildElement(pszSectionType);
    SetText(p, "Name", m_szName);
    SetInt(p, "Start", m_mtStart);
    SetInt(p, "Length", m_mtLength);
    SetInt(p, "Volume", m_lVolume);
    return true;
}
