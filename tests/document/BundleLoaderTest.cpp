/*
 * Builds bundle files, loads them through CFileLoader and looks their items up by name, as raw
 * streams and as finished objects. An item is itself a stream over its part of the bundle:
 * FindFileItem gives the stream, LoadObjectFromFile makes an object from it, and an object that
 * refers to others gets back to the loader through that same stream. Further tests give the loader
 * false headers and records, read from several threads and pair it with a second loader. The last
 * ones read collections through CDLSStream, which finds out for itself whether a file is
 * scrambled.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "audio/Collection.h"
#include "document/DLSStream.h"
#include "document/FileLoader.h"
#include "platform/com/ClassFactory.h"
#include "platform/music/DMusicCollection.h"
#include "platform/music/DMusicLoader.h"
#include "platform/music/DMusicPerformance.h"
#include "platform/music/files/MidiFileWriter.h"
#include "tests/fixtures/BundleWriter.h"
#include "tests/fixtures/DlsWriter.h"
#include "tests/fixtures/ProgramWriter.h"
#include "tests/fixtures/WaveWriter.h"

namespace {

using fixtures::BundleItem;
using fixtures::BundleLayout;

// A pattern that shows from where bytes were read: seed 1 gives 1, 8, 15 and so on. As 7 and 256
// have no common factor, it takes 256 bytes to repeat, so a shifted read does not match.
std::vector<std::uint8_t> Bytes(std::size_t n, std::uint8_t seed) {
    std::vector<std::uint8_t> v(n);
    for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>(seed + i * 7);
    return v;
}

// A MIDI file whose length tells it apart from others: the track ends at bars * 3072 ticks, so two
// bars give 6144. Tests identify the object they got by this length.
std::vector<std::uint8_t> MidiBytes(int bars) {
    music::MidiFileWriter w(0);
    for (int b = 0; b < bars; ++b) w.Note(0, b * 3072, 700, 0, 60 + b, 100);
    w.EndOfTrack(0, bars * 3072);
    return w.Bytes();
}

// Gives -1 for a null object and for one that is not a segment, so one comparison covers a failed
// lookup, a wrong kind of object and a wrong length.
MUSIC_TIME SegmentLength(IUnknown* pObject) {
    ComPtr<IDirectMusicSegment8> pSegment;
    if (!pObject || FAILED(pObject->QueryInterface(IID_IDirectMusicSegment8,
                                                   pSegment.ReleaseAndGetVoidAddress())))
        return -1;
    MUSIC_TIME mt = -1;
    pSegment->GetLength(&mt);
    return mt;
}

class BundleLoader : public ::testing::Test {
protected:
    ComPtr<CFileLoader> Load(const std::vector<BundleItem>& items,
                             const BundleLayout& layout = {}) {
        return LoadBytes(fixtures::MakeBundle(items, layout));
    }
    // LoadFile is expected to return true for malformed bytes too. Whether anything was loaded
    // shows in the item lookups and not in this result.
    ComPtr<CFileLoader> LoadBytes(const std::vector<std::uint8_t>& bytes) {
        std::string path = dir / "b.qvb";
        EXPECT_TRUE(fixtures::WriteBinaryFile(path, bytes));
        auto pLoader = com::MakeCom<CFileLoader>();
        EXPECT_TRUE(pLoader->LoadFile(path.c_str()));
        return pLoader;
    }
    // Reads from the stream's current position, not from its start, and in one call, so it returns
    // at most 65536 bytes.
    static std::vector<std::uint8_t> ReadAll(IStream* s) {
        std::vector<std::uint8_t> out(1 << 16);
        ULONG got = 0;
        EXPECT_EQ(s->Read(out.data(), static_cast<ULONG>(out.size()), &got), S_OK);
        out.resize(got);
        return out;
    }
    // Passes the new position on even when the seek fails, because the tests check where a refused
    // seek leaves the stream.
    static HRESULT Seek(IStream* s, LONGLONG move, DWORD origin, ULONGLONG* pNew = nullptr) {
        LARGE_INTEGER li{};
        li.QuadPart = move;
        ULARGE_INTEGER at{};
        HRESULT hr = s->Seek(li, origin, &at);
        if (pNew) *pNew = at.QuadPart;
        return hr;
    }
    // Asks for the segment class whatever the item is; the item's type decides what gets made. The
    // result code is dropped, and failure shows as a null pointer. With another iid, the returned
    // pointer is of that interface although it is held as IUnknown, so callers cast it through
    // void.
    ComPtr<IUnknown> Lookup(CFileLoader* p, const char16_t* name, REFIID iid = IID_IUnknown) {
        ComPtr<IUnknown> out;
        p->LoadObjectFromFile(CLSID_DirectMusicSegment, iid, name, out.ReleaseAndGetVoidAddress());
        return out;
    }

    fixtures::TempDir dir;
};

struct LayoutCase {
    // Lets gtest print the case by its name instead of dumping its bytes.
    friend void PrintTo(const LayoutCase& c, std::ostream* os) { *os << c.name; }
    const char* name;
    std::uint32_t headerSize;
    std::uint32_t recordSize;
};

// Joins the loading helpers of the fixture with a parameter for each layout.
class BundleLayouts : public BundleLoader, public ::testing::WithParamInterface<LayoutCase> {};

TEST_P(BundleLayouts, RecordsAreFoundPastTheHeaderAndItemsReadTheirOwnBytes) {
    BundleLayout layout;
    layout.headerSize = GetParam().headerSize;
    layout.recordSize = GetParam().recordSize;
    auto a = Bytes(120, 1), b = Bytes(33, 90);
    auto p = Load({{"drums.sgt", 4, a}, {"Bass.mid", 4, b}}, layout);
    CFileItem* pA = p->FindFileItem("drums.sgt");
    // Stored as Bass.mid and asked for in capitals: names compare without regard to case.
    CFileItem* pB = p->FindFileItem("BASS.MID");
    ASSERT_NE(pA, nullptr);
    ASSERT_NE(pB, nullptr);
    // Item data starts right after the last record: 20 + 2 * 56 = 132 as written, and 32 + 2 * 60
    // = 152 in the last layout. A loader that assumed fixed sizes would read the records from the
    // wrong place.
    EXPECT_EQ(pA->GetRecord().dwOffset, layout.headerSize + 2 * layout.recordSize);
    EXPECT_EQ(ReadAll(pA), a);
    EXPECT_EQ(ReadAll(pB), b);
}

// Headers above 20 bytes and records above 56 are accepted, and the loader has to step by the
// sizes that the file states.
INSTANTIATE_TEST_SUITE_P(, BundleLayouts,
                         ::testing::Values(LayoutCase{"AsWritten", 20, 56},
                                           LayoutCase{"Header24", 24, 56},
                                           LayoutCase{"Records64", 20, 64},
                                           LayoutCase{"Header32Records60", 32, 60}),
                         [](const auto& info) { return std::string(info.param.name); });

// The name asked for is tried whole, then cut to its last part. The names stored in the bundle are
// not cut, so sub\whole.mid is found by its full name but not as whole.mid.
TEST_F(BundleLoader, LookupTakesTheWholePathThenItsFileNameAndNeverTheRoot) {
    // Lengths of two, one and three bars tell which item an object was made from.
    auto p = Load({{"drums.sgt", 4, MidiBytes(2)},
                   {"middle", 4, MidiBytes(1)},
                   {"sub\\whole.mid", 4, MidiBytes(3)}});
    EXPECT_EQ(SegmentLength(Lookup(p.Get(), u"C:\\Media\\Drums.SGT").Get()), 2 * 3072);
    EXPECT_EQ(SegmentLength(Lookup(p.Get(), u"/home/u/drums.sgt").Get()), 2 * 3072);
    EXPECT_EQ(SegmentLength(Lookup(p.Get(), u"sub\\whole.mid").Get()), 3 * 3072);
    // The root is named Middle and holds nothing.
    EXPECT_EQ(Lookup(p.Get(), u"middle"), nullptr);
    EXPECT_EQ(p->FindFileItem("Middle"), nullptr);
    EXPECT_EQ(Lookup(p.Get(), u"whole.mid"), nullptr);
    EXPECT_EQ(Lookup(p.Get(), u""), nullptr);
    EXPECT_EQ(Lookup(p.Get(), u"missing.mid"), nullptr);
    // Every item's object comes out as the interface asked for, one object per item.
    EXPECT_EQ(Lookup(p.Get(), u"drums.sgt", IID_IDirectMusicSegment8).Get() != nullptr, true);
    // Both names lead to one item, whose object is made once and then handed out again, so the
    // pointers are equal.
    EXPECT_EQ(Lookup(p.Get(), u"drums.sgt"), Lookup(p.Get(), u"x/DRUMS.sgt"));
}

TEST_F(BundleLoader, ItemReadsAndSeeksStopAtTheItemsEnd) {
    // The item is followed by another, so a read past its end would find bytes.
    auto a = Bytes(120, 3);
    auto p = Load({{"a.bin", 4, a}, {"b.bin", 4, Bytes(500, 9)}});
    CFileItem* pItem = p->FindFileItem("a.bin");
    ASSERT_NE(pItem, nullptr);
    std::vector<std::uint8_t> buf(4096);
    ULONG got = 0;
    ULONGLONG at = 0;
    ASSERT_EQ(Seek(pItem, 90, STREAM_SEEK_SET), S_OK);
    EXPECT_EQ(pItem->Read(buf.data(), 100, &got), S_OK);
    // From 90 in an item of 120 bytes, 30 are left of the 100 asked for.
    EXPECT_EQ(got, 30u);
    EXPECT_TRUE(std::equal(buf.begin(), buf.begin() + 30, a.begin() + 90));
    EXPECT_EQ(pItem->Read(buf.data(), 10, &got), S_OK);  // at the end: nothing, no failure
    EXPECT_EQ(got, 0u);

    // A seek outside the item fails and also moves the position to the end, 120, even when the
    // target lay before the start. 120 itself is a valid position; 121 is the first that is not.
    EXPECT_EQ(Seek(pItem, 121, STREAM_SEEK_SET, &at), E_FAIL);
    EXPECT_EQ(at, 120u);
    EXPECT_EQ(Seek(pItem, -1, STREAM_SEEK_SET, &at), E_FAIL);
    EXPECT_EQ(at, 120u);
    EXPECT_EQ(Seek(pItem, -20, STREAM_SEEK_END, &at), S_OK);
    EXPECT_EQ(at, 100u);
    // From 100, a move of -101 lands on -1, one byte before the start.
    EXPECT_EQ(Seek(pItem, -101, STREAM_SEEK_CUR, &at), E_FAIL);
    EXPECT_EQ(at, 120u);
    // Moves and sizes in 64 bits: nothing wraps back into the item.
    EXPECT_EQ(Seek(pItem, 0x100000005LL, STREAM_SEEK_SET, &at), E_FAIL);
    EXPECT_EQ(at, 120u);
    ASSERT_EQ(Seek(pItem, 10, STREAM_SEEK_SET), S_OK);
    // The position 10 plus 0xFFFFFFF8 would wrap to 2 in 32 bits and look like a short read inside
    // the item. The count has to be cut to the 110 bytes that remain.
    EXPECT_EQ(pItem->Read(buf.data(), 0xFFFFFFF8u, &got), S_OK);
    EXPECT_EQ(got, 110u);
    EXPECT_TRUE(std::equal(buf.begin(), buf.begin() + 110, a.begin() + 10));

    STATSTG st{};
    EXPECT_EQ(pItem->Stat(&st, STATFLAG_NONAME), S_OK);
    EXPECT_EQ(st.cbSize.QuadPart, 120u);
    ComPtr<IStream> pClone;
    // The clone starts where the original stands, so it gives the bytes from 7 on.
    ASSERT_EQ(Seek(pItem, 7, STREAM_SEEK_SET), S_OK);
    ASSERT_EQ(pItem->Clone(pClone.ReleaseAndGetAddressOf()), S_OK);
    EXPECT_EQ(ReadAll(pClone.Get()), std::vector<std::uint8_t>(a.begin() + 7, a.end()));
    ComPtr<IDirectMusicGetLoader> pGet;
    ASSERT_EQ(pClone->QueryInterface(IID_IDirectMusicGetLoader, pGet.ReleaseAndGetVoidAddress()),
              S_OK);
    ComPtr<IDirectMusicLoader> pBack;
    EXPECT_EQ(pGet->GetLoader(pBack.ReleaseAndGetAddressOf()), S_OK);
    // The two pointers have different static types, so both are converted to IUnknown before they
    // are compared.
    EXPECT_EQ(static_cast<IUnknown*>(pBack.Get()), static_cast<IUnknown*>(p.Get()));
}

// One false statement in a bundle of two items, either in the header through layout or in the
// record of item 0.
struct LieCase {
    friend void PrintTo(const LieCase& c, std::ostream* os) { *os << c.name; }
    const char* name;
    BundleLayout layout;
    // Left empty, the writer fills in the true value.
    std::optional<std::uint32_t> offset, length;  // of item 0
    std::uint16_t type = 4;                       // of item 0
    // A false record costs its own item only. A false header leaves nothing to rely on, so the
    // loader must end up empty and the second item is lost too.
    bool keepsItem1;
};

class LyingBundles : public BundleLoader, public ::testing::WithParamInterface<LieCase> {};

TEST_P(LyingBundles, LoadEmptyOrWithoutTheBadItem) {
    const LieCase& c = GetParam();
    // The bad item comes first, so the good one is found only if the loader goes on past a record
    // it rejects.
    BundleItem bad{"bad.mid", c.type, MidiBytes(1), c.offset, c.length};
    auto p = Load({bad, {"good.mid", 4, MidiBytes(2)}}, c.layout);
    EXPECT_EQ(p->FindFileItem("bad.mid"), nullptr);
    EXPECT_EQ(Lookup(p.Get(), u"bad.mid"), nullptr);
    EXPECT_EQ(p->FindFileItem("good.mid") != nullptr, c.keepsItem1);
    EXPECT_EQ(SegmentLength(Lookup(p.Get(), u"good.mid").Get()), c.keepsItem1 ? 6144 : -1);
    // A loader left empty holds nothing it could not back.
    if (!c.keepsItem1) {
        EXPECT_EQ(p->GetItemCount(), 0u);
    }
}

// The standard layout, with a header that claims other sizes or counts.
BundleLayout Claims(std::uint32_t header, std::uint32_t record, std::optional<std::uint32_t> n) {
    // Only the numbers stated in the header change, while the records are still written in the
    // standard layout. An empty count leaves the true one.
    BundleLayout l;
    l.claimedHeaderSize = header;
    l.claimedRecordSize = record;
    l.count = n;
    return l;
}

// OffsetAndLengthWrapIn32Bits is the subtle case: 0xFFFFFFF0 + 0x20 is 0x10 in 32 bits, which
// would pass a check against the file's size. The case of 1000 records needs 56000 bytes, far more
// than the file has.
INSTANTIATE_TEST_SUITE_P(
    , LyingBundles,
    ::testing::Values(
        LieCase{"HeaderBelow20", Claims(16, 56, {}), {}, {}, 4, false},
        LieCase{"HeaderPastTheEnd", Claims(0x40000000, 56, {}), {}, {}, 4, false},
        LieCase{"MoreRecordsThanTheFileHolds", Claims(20, 56, 1000), {}, {}, 4, false},
        LieCase{"CountOfAllBitsSet", Claims(20, 56, 0xFFFFFFFF), {}, {}, 4, false},
        LieCase{"RecordsOfNoBytes", Claims(20, 0, {}), {}, {}, 4, false},
        LieCase{"RecordsTooShortToNameAnItem", Claims(20, 40, {}), {}, {}, 4, false},
        LieCase{"RecordsLargerThanTheFile", Claims(20, 0x10000000, {}), {}, {}, 4, false},
        LieCase{"OffsetPastTheEnd", {}, 0x80000000u, {}, 4, true},
        LieCase{"LengthPastTheEnd", {}, {}, 0x80000000u, 4, true},
        LieCase{"OffsetAndLengthWrapIn32Bits", {}, 0xFFFFFFF0u, 0x20u, 4, true},
        LieCase{"TypeNine", {}, {}, {}, 9, true},
        LieCase{"TypeOfAllBitsSet", {}, {}, {}, 0xFFFF, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(BundleLoader, TruncatedBundlesLoadEmpty) {
    auto whole = fixtures::MakeBundle({{"a.mid", 4, MidiBytes(1)}});
    // 0, 7 and 19 bytes end inside the 20-byte header. 40 bytes hold the header but cut the first
    // record, which would end at 76.
    for (std::size_t n : {std::size_t{0}, std::size_t{7}, std::size_t{19}, std::size_t{40}}) {
        auto p = LoadBytes(std::vector<std::uint8_t>(whole.begin(), whole.begin() + n));
        EXPECT_EQ(p->FindFileItem("a.mid"), nullptr) << n;
    }
    auto missing = com::MakeCom<CFileLoader>();
    // A file that does not exist also gives true and an empty loader, so callers notice it only
    // when a lookup finds nothing.
    EXPECT_TRUE(missing->LoadFile((dir / "none.qvb").c_str()));
    EXPECT_EQ(Lookup(missing.Get(), u"a.mid"), nullptr);
}

TEST_F(BundleLoader, ObjectsThatCannotLoadFromTheirItemAreNotKept) {
    auto wave = fixtures::WaveFileBytes({}, fixtures::Sine(441, 44100, 4410));
    auto dls = fixtures::MakeDls({fixtures::DlsInstrument{}});
    auto p = Load({{"junk.mid", 4, Bytes(64, 5)},
                   {"tone.wav", 4, wave},
                   {"inst.dls", 2, dls},
                   {"graph.bin", 7, Bytes(8, 1)},
                   {"style.sty", 6, Bytes(8, 1)}});
    // Garbage that no segment can be made of: the failed object is released.
    EXPECT_EQ(Lookup(p.Get(), u"junk.mid"), nullptr);
    // The item itself stays in the bundle; what must go is the half-made object, or a later lookup
    // would hand it out.
    EXPECT_FALSE(p->FindFileItem("junk.mid")->HasObject());
    EXPECT_EQ(Lookup(p.Get(), u"graph.bin"), nullptr);
    EXPECT_EQ(Lookup(p.Get(), u"style.sty"), nullptr);
    // A wave segment is read with the item's size; a collection is any class's lookup.
    EXPECT_GT(SegmentLength(Lookup(p.Get(), u"tone.wav").Get()), 0);
    // Lookup names the segment class here too, and still gets a collection because the item's type
    // is 2.
    ComPtr<IUnknown> pColl = Lookup(p.Get(), u"inst.dls", IID_IDirectMusicCollection);
    ASSERT_NE(pColl, nullptr);
    DWORD dwPatch = 0;
    WCHAR wszName[64];
    // The ComPtr holds the IDirectMusicCollection pointer under the type IUnknown. Going through
    // void takes it back as it is, without an adjustment for a base class.
    EXPECT_EQ(static_cast<IDirectMusicCollection*>(static_cast<void*>(pColl.Get()))
                  ->EnumInstrument(0, &dwPatch, wszName, 64),
              S_OK);
}

// A script that names, in its bytes, the objects it refers to: its load asks the
// stream it loads from for the loader, and the loader for each of them.
class CReferringScript final : public com::ComObject<IDirectMusicObject, IPersistStream> {
public:
    HRESULT GetDescriptor(DMUS_OBJECTDESC*) override { return E_NOTIMPL; }
    HRESULT SetDescriptor(DMUS_OBJECTDESC*) override { return E_NOTIMPL; }
    HRESULT ParseDescriptor(IStream*, DMUS_OBJECTDESC*) override { return E_NOTIMPL; }
    HRESULT GetClassID(CLSID* p) override {
        *p = CLSID_DirectMusicScript;
        return S_OK;
    }
    HRESULT IsDirty() override { return S_FALSE; }
    HRESULT Save(IStream*, BOOL) override { return E_NOTIMPL; }
    HRESULT GetSizeMax(ULARGE_INTEGER*) override { return E_NOTIMPL; }
    HRESULT Load(IStream* pStream) override {
        char text[256] = {};
        ULONG got = 0;
        // One byte less than the buffer, which starts zeroed, so the text stays terminated for
        // strtok whatever the item holds.
        pStream->Read(text, sizeof text - 1, &got);
        ComPtr<IDirectMusicGetLoader> pGet;
        ComPtr<IDirectMusicLoader> pLoader;
        if (FAILED(pStream->QueryInterface(IID_IDirectMusicGetLoader,
                                           pGet.ReleaseAndGetVoidAddress())) ||
            FAILED(pGet->GetLoader(pLoader.ReleaseAndGetAddressOf())))
            return E_FAIL;
        for (char* name = std::strtok(text, " "); name; name = std::strtok(nullptr, " ")) {
            DMUS_OBJECTDESC d{};
            d.dwSize = sizeof d;
            // These flags tell the loader which fields of the descriptor to use: here the class
            // and the file name.
            d.dwValidData = DMUS_OBJ_CLASS | DMUS_OBJ_FILENAME;
            d.guidClass = CLSID_DirectMusicSegment;
            std::u16string wide(name, name + std::strlen(name));
            // No terminator is copied; the descriptor was zeroed, so one follows the name already.
            std::copy(wide.begin(), wide.end(), d.wszFileName);
            ComPtr<IUnknown> pObject;
            // One name that can't be found fails the whole load, which makes the loader drop this
            // script. The tests for self.spt and loose.spt depend on it.
            if (FAILED(pLoader->GetObject(&d, IID_IUnknown, pObject.ReleaseAndGetVoidAddress())))
                return E_FAIL;
            m_found.push_back(pObject);
        }
        return S_OK;
    }
    // Keeps references to what was found, so the test can compare them with what the loader gives
    // for the same names.
    std::vector<ComPtr<IUnknown>> m_found;
};

TEST_F(BundleLoader, ObjectsFindWhatTheyReferToInTheirOwnBundle) {
    // Registered before the first lookup, so that script items make this class, and removed at the
    // end of the test so that later tests don't get it.
    com::RegisterBuiltinClass(CLSID_DirectMusicScript, &com::CreateInstanceOf<CReferringScript>);
    // The bytes leave out the string's terminator, as the item holds the bare name.
    auto bytes = [](const char* s) { return std::vector<std::uint8_t>(s, s + std::strlen(s)); };
    auto p = Load({{"song.spt", 5, bytes("a.mid")},
                   {"a.mid", 4, MidiBytes(3)},
                   {"self.spt", 5, bytes("self.spt")},
                   {"loose.spt", 5, bytes("notinthebundle.mid")}});
    ComPtr<IUnknown> pScript = Lookup(p.Get(), u"song.spt");
    ASSERT_NE(pScript, nullptr);
    // The pointer goes through void because it really is an IDirectMusicObject, then down to the
    // class. It owns no reference; pScript keeps the object alive after the temporary from Lookup
    // is gone.
    auto* pOurs = static_cast<CReferringScript*>(static_cast<IDirectMusicObject*>(
        static_cast<void*>(Lookup(p.Get(), u"song.spt", IID_IDirectMusicObject).Get())));
    ASSERT_EQ(pOurs->m_found.size(), 1u);
    // The same object and not an equal copy: a reference from inside the bundle and a lookup from
    // outside share it.
    EXPECT_EQ(pOurs->m_found[0], Lookup(p.Get(), u"a.mid"));
    EXPECT_EQ(SegmentLength(pOurs->m_found[0].Get()), 3 * 3072);
    // An object that asks for itself, or for what the bundle lacks, cannot load.
    EXPECT_EQ(Lookup(p.Get(), u"self.spt"), nullptr);
    EXPECT_EQ(Lookup(p.Get(), u"loose.spt"), nullptr);
    com::UnregisterBuiltinClass(CLSID_DirectMusicScript);
}

// The name field holds 40 bytes and has no terminator when full. Comparison stops there, so a
// longer name with the same first 40 bytes matches, while one of 39 does not.
TEST_F(BundleLoader, NamesFillingTheirFieldCompareOnFortyBytes) {
    const std::string forty(40, 'n');
    // The type follows the name: without a terminator a comparison would run into it.
    auto p = Load({{forty, 4, MidiBytes(1)}});
    ASSERT_NE(p->FindFileItem(forty), nullptr);
    EXPECT_NE(p->FindFileItem(forty + ".mid"), nullptr);
    EXPECT_EQ(p->FindFileItem(std::string(39, 'n')), nullptr);
}

// The names are written in sorted order except for the last, which equals the one at position 5
// when case is ignored. Its dwID would be 20000, so the 5 expected at the end shows that the
// earlier record wins.
TEST_F(BundleLoader, ManySortedNamesAreAllFoundAndTheFirstOfEqualNamesWins) {
    std::vector<BundleItem> items;
    for (int i = 0; i < 20000; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "n%06d.bin", i);
        items.push_back({name, 8, {static_cast<std::uint8_t>(i)}});
    }
    items.push_back({"N000005.BIN", 8, {0xAB}});
    auto p = Load(items);
    for (int i : {0, 1, 9999, 19999}) {
        char name[32];
        std::snprintf(name, sizeof name, "N%06d.bin", i);
        CFileItem* pItem = p->FindFileItem(name);
        ASSERT_NE(pItem, nullptr) << name;
        // The record's dwID is the item's position in the bundle, which tells which of the items
        // was found.
        EXPECT_EQ(pItem->GetRecord().dwID, static_cast<DWORD>(i));
    }
    EXPECT_EQ(p->FindFileItem("n000005.bin")->GetRecord().dwID, 5u);
}

TEST_F(BundleLoader, ThreadsReadingItemsOfOneBundleEachGetTheirOwnBytes) {
    std::vector<BundleItem> items;
    for (int i = 0; i < 8; ++i)
        items.push_back(
            {"t" + std::to_string(i), 8, Bytes(4096 + 13 * i, static_cast<std::uint8_t>(i * 31))});
    auto p = Load(items);
    // Threads only count what went wrong; the check is made once, after they are joined.
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) {
        threads.emplace_back([&, i] {
            CFileItem* pItem = p->FindFileItem("t" + std::to_string(i));
            if (!pItem) {
                ++wrong;
                return;
            }
            ComPtr<IStream> s;
            // The clone gives the thread a position of its own, while the bundle's data is shared
            // among the threads.
            pItem->Clone(s.ReleaseAndGetAddressOf());
            const auto& want = items[static_cast<std::size_t>(i)].data;
            std::vector<std::uint8_t> got(want.size());
            for (int round = 0; round < 200; ++round) {
                Seek(s.Get(), 0, STREAM_SEEK_SET);
                std::size_t at = 0;
                while (at < got.size()) {
                    ULONG n = 0;
                    // Small pieces of 97 bytes make many reads per round, which gives the threads'
                    // reads many chances to interleave.
                    ULONG want_n = static_cast<ULONG>(std::min<std::size_t>(97, got.size() - at));
                    if (s->Read(got.data() + at, want_n, &n) != S_OK || n == 0) break;
                    at += n;
                }
                if (got != want) ++wrong;
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(wrong.load(), 0);
}

// ReadIntoLoader is given the second loader directly, without LoadFile before it. The items can
// then be requested from that loader by plain file name.
TEST_F(BundleLoader, ABundleRegisteredWithAnotherLoaderIsFoundThereByName) {
    std::string path = dir / "reg.qvb";
    ASSERT_TRUE(fixtures::WriteBinaryFile(
        path, fixtures::MakeBundle({{"one.mid", 4, MidiBytes(1)}, {"two.mid", 4, MidiBytes(2)}})));
    ComPtr<IDirectMusicLoader8> pEngine;
    ASSERT_EQ(CoCreateInstance(CLSID_DirectMusicLoader, nullptr, CLSCTX_INPROC_SERVER,
                               IID_IDirectMusicLoader8, pEngine.ReleaseAndGetVoidAddress()),
              S_OK);
    auto pBundle = com::MakeCom<CFileLoader>();
    EXPECT_TRUE(pBundle->ReadIntoLoader(path.c_str(), pEngine.Get()));
    DMUS_OBJECTDESC d{};
    d.dwSize = sizeof d;
    d.dwValidData = DMUS_OBJ_CLASS | DMUS_OBJ_FILENAME;
    d.guidClass = CLSID_DirectMusicSegment;
    // Asked for in the reverse of their order in the bundle, so the names have to decide, and the
    // lengths of two bars and one confirm it.
    for (const char16_t* name : {u"two.mid", u"one.mid"}) {
        std::u16string n(name);
        std::copy(n.begin(), n.end() + 1, d.wszFileName);
        ComPtr<IUnknown> pObject;
        ASSERT_EQ(pEngine->GetObject(&d, IID_IUnknown, pObject.ReleaseAndGetVoidAddress()), S_OK);
        EXPECT_EQ(SegmentLength(pObject.Get()), (n == u"two.mid" ? 2 : 1) * 3072);
    }
}

TEST_F(BundleLoader, TheSystemsCollectionComesFromTheDefaultLoaderAndNothingElseDoes) {
    ComPtr<IDirectMusicLoader8> pEngine;
    ASSERT_EQ(CoCreateInstance(CLSID_DirectMusicLoader, nullptr, CLSCTX_INPROC_SERVER,
                               IID_IDirectMusicLoader8, pEngine.ReleaseAndGetVoidAddress()),
              S_OK);
    auto p = Load({{"a.mid", 4, MidiBytes(1)}});
    DMUS_OBJECTDESC d{};
    d.dwSize = sizeof d;
    d.dwValidData = DMUS_OBJ_CLASS | DMUS_OBJ_OBJECT;
    d.guidClass = CLSID_DirectMusicCollection;
    d.guidObject = GUID_DefaultGMCollection;
    ComPtr<IUnknown> pObject;
    // Without a second loader there is nowhere to get the system's collection from.
    EXPECT_EQ(p->GetObject(&d, IID_IUnknown, pObject.ReleaseAndGetVoidAddress()), E_FAIL);
    // InsertLoader returns a loader that the caller has to release; the temporary adopts it and
    // does so at the end of the statement.
    ComPtr<IDirectMusicLoader8>::Adopt(p->InsertLoader(pEngine.Get()));
    ComPtr<IUnknown> pDirect;
    HRESULT hr = pEngine->GetObject(&d, IID_IUnknown, pDirect.ReleaseAndGetVoidAddress());
    // The bundle must give whatever the engine gives when asked directly, result code included.
    // The test therefore holds whether or not the engine has such a collection.
    EXPECT_EQ(p->GetObject(&d, IID_IUnknown, pObject.ReleaseAndGetVoidAddress()), hr);
    EXPECT_EQ(pObject, pDirect);
    // Any other object by identifier is not looked for outside the bundle.
    d.guidObject = GUID{1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
    EXPECT_EQ(p->GetObject(&d, IID_IUnknown, pObject.ReleaseAndGetVoidAddress()), E_FAIL);
}

// The extension is looked for in the last part of the path only. The dot in dir.v2 belongs to a
// directory, so Kit has no extension and .qvs is added.
TEST(CollectionFileName, ScrambledFilesTakeTheExtensionQvs) {
    char sz[MAX_PATH];
    CCollection::MakeEncryptedFileName("C:\\Media\\Drums.dls", sz);
    EXPECT_STREQ(sz, "C:\\Media\\Drums.qvs");
    CCollection::MakeEncryptedFileName("dir.v2/Kit", sz);
    EXPECT_STREQ(sz, "dir.v2/Kit.qvs");
}

class ScrambledStream : public ::testing::Test {
protected:
    ComPtr<CDLSStream> Open(const std::vector<std::uint8_t>& bytes) {
        std::string path = dir / "c.qvs";
        EXPECT_TRUE(fixtures::WriteBinaryFile(path, bytes));
        // A new object already carries one reference, which Adopt takes over without adding a
        // second.
        auto p = ComPtr<CDLSStream>::Adopt(new CDLSStream);
        EXPECT_EQ(p->Open(path.c_str()), S_OK);
        return p;
    }
    static std::vector<std::uint8_t> ReadInPieces(IStream* s) {
        std::vector<std::uint8_t> out;
        // Five bytes at a time, so a read can start at an odd position in the file. Unscrambling
        // has to follow the position in the stream and not start over with each call. The loop
        // ends at the first read that fails or gives nothing.
        std::uint8_t buf[5];
        ULONG got = 0;
        while (s->Read(buf, sizeof buf, &got) == S_OK && got) out.insert(out.end(), buf, buf + got);
        return out;
    }
    fixtures::TempDir dir;
};

// The same collection is read plain and scrambled, and both must give the plain bytes. IsScrambled
// is asked after reading, when the stream has seen the data.
TEST_F(ScrambledStream, PlainCollectionsReadUnchangedAndScrambledOnesComeOutPlain) {
    const auto plain = fixtures::MakeDls({fixtures::DlsInstrument{}});
    auto scrambled = plain;
    CDLSStream::Scramble(scrambled.data(), scrambled.size());
    // A plain collection is a RIFF file and starts with R. If scrambling left that byte alone, the
    // two kinds would be harder to tell apart and the test would prove little.
    ASSERT_NE(scrambled[0], 'R');

    auto p = Open(plain);
    EXPECT_EQ(ReadInPieces(p.Get()), plain);
    EXPECT_FALSE(p->IsScrambled());

    auto q = Open(scrambled);
    EXPECT_EQ(ReadInPieces(q.Get()), plain);
    EXPECT_TRUE(q->IsScrambled());
    // Seeking back does not decide again, and a clone decides for itself.
    LARGE_INTEGER zero{};
    ASSERT_EQ(q->Seek(zero, STREAM_SEEK_SET, nullptr), S_OK);
    EXPECT_EQ(ReadInPieces(q.Get()), plain);
    ComPtr<IStream> pClone;
    ASSERT_EQ(q->Clone(pClone.ReleaseAndGetAddressOf()), S_OK);
    EXPECT_EQ(ReadInPieces(pClone.Get()), plain);
}

// A stream that has no open file fails its reads outright and does not report an empty file. It
// was given no loader either, so there is none to return.
TEST_F(ScrambledStream, WithoutAFileNothingIsRead) {
    auto p = ComPtr<CDLSStream>::Adopt(new CDLSStream);
    std::uint8_t b[4];
    ULONG got = 0;
    EXPECT_EQ(p->Read(b, sizeof b, &got), E_FAIL);
    EXPECT_EQ(p->Open((dir / "missing.qvs").c_str()), E_FAIL);
    EXPECT_EQ(p->Open(dir.path().c_str()), E_FAIL);  // a directory is no collection
    ComPtr<IDirectMusicLoader> pLoader;
    EXPECT_EQ(p->GetLoader(pLoader.ReleaseAndGetAddressOf()), E_NOINTERFACE);
}

}  // namespace
