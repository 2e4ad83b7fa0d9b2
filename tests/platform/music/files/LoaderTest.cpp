// The loader's rules, with a small class of the test's own: its objects keep
// the bytes they were loaded from, take an object identifier from a first
// line "guid:{...}", fail on "bad", and load the file a line "ref:NAME"
// names through the loader of their stream, from inside their own Load.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/com/ClassFactory.h"
#include "platform/music/DMusicLoader.h"
#include "platform/music/files/Streams.h"
#include "platform/os/Text.h"
#include "tests/fixtures/TempDir.h"

namespace {

// Drives a loader made through CoCreateInstance against files in a scratch folder, and checks
// which object, error or descriptor comes back. The fixture registers the test class with the COM
// layer, so requests for that class end in CTestObject::Load. The global counters of loads and
// living objects, together with comparisons of object pointers, tell a cached answer from a fresh
// load. At the end of each test the loader is released first and the living count must then be
// zero, so a reference left in a cache shows up as a failure.
constexpr CLSID CLSID_TestObject{
    0x1B2C3D4E, 0x5F60, 0x4172, {0x83, 0x94, 0xA5, 0xB6, 0xC7, 0xD8, 0xE9, 0xF0}};
// Serves as a class without a factory and also as an object identifier that no file in these tests
// carries.
constexpr CLSID CLSID_NotRegistered{
    0x0F0E0D0C, 0x0B0A, 0x4908, {0x87, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01, 0x00}};

// Counts calls of Load, failed ones included. It is atomic because ThreadsAskingAtOnceGetOneObject
// may enter the loader from eight threads.
std::atomic<int> g_loads{0};
// Not reset between tests: each teardown requires it to be back at zero, so the next test starts
// from there.
std::atomic<int> g_alive{0};

class CTestObject final : public com::ComObject<IPersistStream, IDirectMusicObject> {
public:
    CTestObject() { ++g_alive; }
    ~CTestObject() override { --g_alive; }

    HRESULT GetClassID(CLSID* p) override {
        *p = CLSID_TestObject;
        return S_OK;
    }
    HRESULT IsDirty() override { return S_FALSE; }
    // Makes a single Read of at most 4096 bytes, so a larger file, such as a system sound font, is
    // kept only by its head. The prefix tests use rfind with position 0, which compares at the
    // start of the text and nowhere else.
    HRESULT Load(IStream* s) override {
        ++g_loads;
        char buf[4096];
        ULONG got = 0;
        if (FAILED(s->Read(buf, sizeof buf, &got))) return E_FAIL;
        content.assign(buf, got);
        if (content.rfind("bad", 0) == 0) return E_FAIL;
        // Load reports at most an object identifier. The class and file name flags that a later
        // GetDescriptor shows can therefore come only from a SetDescriptor call.
        m_desc.dwValidData = 0;
        GUID g;
        // A GUID in braces is 38 characters long: 32 digits, 4 dashes and 2 braces. They start
        // right after the 5 characters of "guid:".
        if (content.rfind("guid:", 0) == 0 && com::ParseGuid(content.substr(5, 38), &g)) {
            m_desc.guidObject = g;
            m_desc.dwValidData |= DMUS_OBJ_OBJECT;
        }
        // Only for the time of Load: holding the loader would make a cycle
        // through the loader's cache.
        ComPtr<IDirectMusicLoader> loader;
        ComPtr<IDirectMusicGetLoader> gl;
        // A stream without this interface is no error: the loader pointer stays null, the object
        // loads, and a "ref:" line is then ignored.
        if (SUCCEEDED(s->QueryInterface(IID_IDirectMusicGetLoader, gl.ReleaseAndGetVoidAddress())))
            gl->GetLoader(loader.ReleaseAndGetAddressOf());
        // A bare address without a reference, good for comparing in a test but not for calling
        // through later.
        loaderSeen = loader.Get();
        if (content.rfind("ref:", 0) == 0 && loader) {
            // Everything after "ref:" is taken as the name, so the file must not end in a line
            // break.
            std::u16string name = os::Utf8ToUtf16(content.substr(4));
            // This enters the loader again on the same thread while the outer object is still
            // inside its own Load, so a loader that held a non-recursive lock during Load would
            // hang here.
            HRESULT hr =
                ComPtr<IDirectMusicLoader8>(loader.As<IDirectMusicLoader8>())
                    ->LoadObjectFromFile(CLSID_TestObject, IID_IDirectMusicObject, name.c_str(),
                                         referenced.ReleaseAndGetVoidAddress());
            // A reference that cannot be loaded makes the outer object fail with the same code.
            if (FAILED(hr)) return hr;
        }
        return S_OK;
    }
    HRESULT Save(IStream*, BOOL) override { return E_NOTIMPL; }
    HRESULT GetSizeMax(ULARGE_INTEGER*) override { return E_NOTIMPL; }

    HRESULT GetDescriptor(DMUS_OBJECTDESC* d) override {
        *d = m_desc;
        return S_OK;
    }
    HRESULT SetDescriptor(DMUS_OBJECTDESC* d) override {
        m_desc = *d;
        return S_OK;
    }
    // Finds the identifier without loading: content and m_desc stay untouched and g_loads does not
    // move, which is what lets the directory scan test expect zero loads. Content without a
    // readable identifier gives E_FAIL.
    HRESULT ParseDescriptor(IStream* s, DMUS_OBJECTDESC* d) override {
        // 63 bytes are enough, as the prefix and the GUID together take 5 + 38 = 43.
        char buf[64] = {};
        ULONG got = 0;
        s->Read(buf, sizeof buf - 1, &got);
        std::string head(buf, got);
        GUID g;
        if (head.rfind("guid:", 0) != 0 || !com::ParseGuid(head.substr(5, 38), &g)) return E_FAIL;
        *d = DMUS_OBJECTDESC{};
        d->dwSize = sizeof *d;
        d->guidObject = g;
        d->dwValidData = DMUS_OBJ_OBJECT;
        return S_OK;
    }

    std::string content;
    // Set on each Load to the loader that the stream named, or to null if it named none.
    IDirectMusicLoader* loaderSeen = nullptr;
    // A counted reference, so a referenced object lives at least as long as the object that loaded
    // it.
    ComPtr<IDirectMusicObject> referenced;

private:
    DMUS_OBJECTDESC m_desc{};
};

// A stream that names a loader of its own, as items of a bundle do.
class COwnLoaderStream final : public com::ComObject<IStream, IDirectMusicGetLoader> {
public:
    COwnLoaderStream(IStream* inner, IDirectMusicLoader* loader)
        : m_inner(inner), m_loader(loader) {}
    // Reading, seeking and Stat go through to the inner stream, so the wrapper has no position of
    // its own and shares the inner one.
    HRESULT Read(void* pv, ULONG cb, ULONG* pcb) override { return m_inner->Read(pv, cb, pcb); }
    HRESULT Write(const void* pv, ULONG cb, ULONG* pcb) override {
        return m_inner->Write(pv, cb, pcb);
    }
    HRESULT Seek(LARGE_INTEGER m, DWORD o, ULARGE_INTEGER* p) override {
        return m_inner->Seek(m, o, p);
    }
    HRESULT SetSize(ULARGE_INTEGER) override { return E_NOTIMPL; }
    HRESULT CopyTo(IStream*, ULARGE_INTEGER, ULARGE_INTEGER*, ULARGE_INTEGER*) override {
        return E_NOTIMPL;
    }
    HRESULT Commit(DWORD) override { return E_NOTIMPL; }
    HRESULT Revert() override { return E_NOTIMPL; }
    HRESULT LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
    HRESULT UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
    HRESULT Stat(STATSTG* st, DWORD f) override { return m_inner->Stat(st, f); }
    HRESULT Clone(IStream**) override { return E_NOTIMPL; }
    // The one answer that differs from a plain stream: it gives the loader passed to the
    // constructor, whichever loader is doing the loading.
    HRESULT GetLoader(IDirectMusicLoader** pp) override { return m_loader.CopyTo(pp); }

private:
    ComPtr<IStream> m_inner;
    ComPtr<IDirectMusicLoader> m_loader;
};

// A request for a file of the test's class (no file name when empty).
DMUS_OBJECTDESC MakeDesc(const std::string& file, DWORD extra = 0,
                         REFCLSID cls = CLSID_TestObject) {
    // Value initialization zeroes all fields, so a stream, memory pointer or identifier that a
    // test does not set stays null.
    DMUS_OBJECTDESC d{};
    d.dwSize = sizeof d;
    d.dwValidData = DMUS_OBJ_CLASS | extra;
    d.guidClass = cls;
    if (!file.empty()) {
        // The flag goes in only together with a name. An empty argument thus makes a request
        // without a file name, not one for a file called "".
        d.dwValidData |= DMUS_OBJ_FILENAME;
        os::CopyToField(d.wszFileName, std::string_view(file));
    }
    return d;
}

class LoaderTest : public testing::Test {
protected:
    void SetUp() override {
        // Has to come before the first request, since the loader creates objects by their class
        // identifier.
        com::RegisterBuiltinClass(CLSID_TestObject, &com::CreateInstanceOf<CTestObject>);
        ASSERT_EQ(CoCreateInstance(CLSID_DirectMusicLoader, nullptr, CLSCTX_INPROC_SERVER,
                                   IID_IDirectMusicLoader8, m_loader.ReleaseAndGetVoidAddress()),
                  S_OK);
        // The counter is global and would otherwise carry over the loads of earlier tests.
        g_loads = 0;
    }
    void TearDown() override {
        // The loader must go before the count is checked, because its cache may still hold
        // objects. The references in a test's body are gone by now, as its locals end before
        // TearDown runs.
        m_loader = nullptr;
        EXPECT_EQ(g_alive, 0);  // the loader let go of everything
        com::UnregisterBuiltinClass(CLSID_TestObject);
    }

    // Creates missing parent folders, so "one/x.tst" works in an empty scratch folder. The
    // temporary stream closes at the end of its statement, so the content is on disk before a
    // loader opens the file.
    void Put(const std::string& rel, const std::string& content) {
        std::filesystem::path p = m_dir + "/" + rel;
        std::filesystem::create_directories(p.parent_path());
        std::ofstream(p) << content;
    }

    static DMUS_OBJECTDESC Desc(const std::string& file, DWORD extra = 0,
                                REFCLSID cls = CLSID_TestObject) {
        return MakeDesc(file, extra, cls);
    }

    // The descriptor is taken by value, so whatever the loader writes into it does not reach the
    // caller, and a test can ask twice with the same one.
    HRESULT Get(DMUS_OBJECTDESC d, ComPtr<IDirectMusicObject>* out) {
        return m_loader->GetObject(&d, IID_IDirectMusicObject, out->ReleaseAndGetVoidAddress());
    }

    // For requests that should succeed. A failure is recorded but does not end the test, and the
    // result is then null, so callers that go on to use the object need their own check.
    ComPtr<IDirectMusicObject> Get(const std::string& file, DWORD extra = 0) {
        ComPtr<IDirectMusicObject> o;
        EXPECT_EQ(Get(Desc(file, extra), &o), S_OK) << file;
        return o;
    }

    // An unchecked cast, valid only for objects made from the test's class.
    static CTestObject* Of(const ComPtr<IDirectMusicObject>& o) {
        return static_cast<CTestObject*>(o.Get());
    }

    void SearchIn(const std::string& dir, REFGUID cls = GUID_DirectMusicAllTypes) {
        std::u16string w = os::Utf8ToUtf16(dir);
        // SUCCEEDED also accepts S_FALSE, which the loader gives when the directory was already
        // set.
        ASSERT_TRUE(SUCCEEDED(m_loader->SetSearchDirectory(cls, w.c_str(), FALSE)));
    }

    fixtures::TempDir m_scratch;
    // Initialized from m_scratch, so it must stay declared after it.
    const std::string m_dir = m_scratch.dir();
    ComPtr<IDirectMusicLoader8> m_loader;
};

// Every name of one file finds the one object loaded from it, while the cache is
// on. "$DIR" stands for the scratch folder.
struct SameFileCase {
    const char* name;
    std::string file;
    // Asked in this order within one test; the first answer is the object that the others are
    // compared with.
    std::vector<std::pair<std::string, DWORD>> asks;  // name, extra flags
};

void PrintTo(const SameFileCase& c, std::ostream* os) {
    *os << c.name;
}

class LoaderNames : public LoaderTest, public testing::WithParamInterface<SameFileCase> {};

TEST_P(LoaderNames, FindTheOneObjectOfTheFile) {
    const SameFileCase& c = GetParam();
    Put(c.file, "content");
    SearchIn(m_dir);
    ComPtr<IDirectMusicObject> first;
    for (const auto& [ask, extra] : c.asks) {
        std::string name = ask;
        // Replaced here because the scratch folder does not exist yet when the case table is
        // built. The four characters of "$DIR" give way to the path, so "$DIR/./a.tst" becomes the
        // folder followed by "/./a.tst".
        if (name.rfind("$DIR", 0) == 0) name = m_dir + name.substr(4);
        ComPtr<IDirectMusicObject> o = Get(name, extra);
        ASSERT_TRUE(o) << name;
        EXPECT_EQ(Of(o)->content, "content") << name;
        // Holding the first object also keeps its address from being reused, so equal pointers
        // really mean the same object.
        if (!first) first = o;
        EXPECT_EQ(o, first) << name;
    }
    // One load for all spellings shows that they were matched before loading, not merged
    // afterwards.
    EXPECT_EQ(g_loads, 1);
}

INSTANTIATE_TEST_SUITE_P(
    LoaderTest, LoaderNames,
    testing::Values(
        // An absolute name without the full-path flag is a full path too.
        SameFileCase{
            "SameFileTwiceWithTheCacheOnIsOneObject",
            "a.tst",
            {{"a.tst", 0}, {"a.tst", 0}, {"$DIR/a.tst", DMUS_OBJ_FULLPATH}, {"$DIR/./a.tst", 0}}},
        SameFileCase{"NamesDifferingInCaseOrSeparatorsFindTheFile",
                     "Media/Drums.SGT",
                     {{"Media/Drums.SGT", 0},
                      {"media/drums.sgt", 0},
                      {"MEDIA\\DRUMS.sgt", 0},
                      {"$DIR\\media\\drums.SGT", DMUS_OBJ_FULLPATH}}}),
    [](const testing::TestParamInfo<SameFileCase>& info) { return std::string(info.param.name); });

// A request that fails says why and leaves nothing behind in the loader.
struct FailureCase {
    const char* name;
    // A function instead of a finished descriptor: the request is built when the test runs, and
    // cases can adjust single fields in a captureless lambda.
    DMUS_OBJECTDESC (*desc)();
    HRESULT expected;  // S_OK: any failure
};

void PrintTo(const FailureCase& c, std::ostream* os) {
    *os << c.name;
}

class LoaderFailures : public LoaderTest, public testing::WithParamInterface<FailureCase> {};

TEST_P(LoaderFailures, LeaveNothingBehind) {
    const FailureCase& c = GetParam();
    // Written for every case, though only some name it. It exists so that those cases fail for
    // their own reason and not for a missing file.
    Put("bad.tst", "bad content");
    SearchIn(m_dir);
    ComPtr<IDirectMusicObject> o;
    const HRESULT hr = Get(c.desc(), &o);
    if (c.expected != S_OK) {
        EXPECT_EQ(hr, c.expected);
    } else {
        // For cases where the exact code is not part of the rule, any failing HRESULT will do; it
        // is printed in hexadecimal.
        EXPECT_TRUE(FAILED(hr)) << std::hex << hr;
    }
    EXPECT_FALSE(o);
    DMUS_OBJECTDESC e{};
    // S_FALSE at index 0 means that the list is empty, so a failed request did not register its
    // file or object.
    EXPECT_EQ(m_loader->EnumObject(GUID_DirectMusicAllTypes, 0, &e), S_FALSE);
}

INSTANTIATE_TEST_SUITE_P(
    LoaderTest, LoaderFailures,
    testing::Values(
        FailureCase{"MissingFile", [] { return MakeDesc("missing.tst"); },
                    DMUS_E_LOADER_FAILEDOPEN},
        FailureCase{"ContentTheObjectRefuses", [] { return MakeDesc("bad.tst"); }, S_OK},
        FailureCase{"NoClass",
                    [] {
                        DMUS_OBJECTDESC d = MakeDesc("bad.tst");
                        // MakeDesc always sets the class flag, so it is cleared here. The
                        // guidClass field keeps its value and must not be used without the flag.
                        d.dwValidData &= ~DMUS_OBJ_CLASS;
                        return d;
                    },
                    DMUS_E_LOADER_NOCLASSID},
        FailureCase{"ClassNotRegistered",
                    [] { return MakeDesc("bad.tst", 0, CLSID_NotRegistered); }, S_OK},
        FailureCase{"NoFileName", [] { return MakeDesc(""); }, DMUS_E_LOADER_NOFILENAME},
        FailureCase{"UnknownObjectIdentifier",
                    [] {
                        // Asks by identifier alone, with no file name that could serve instead.
                        DMUS_OBJECTDESC d = MakeDesc("", DMUS_OBJ_OBJECT);
                        d.guidObject = CLSID_NotRegistered;
                        return d;
                    },
                    DMUS_E_LOADER_OBJECTNOTFOUND}),
    [](const testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

TEST_F(LoaderTest, ThreadsAskingAtOnceGetOneObject) {
    Put("a.tst", "alpha");
    SearchIn(m_dir);
    // Sized before the threads start, so each one writes its own element and the vector never
    // reallocates. The loader is the only object they share.
    std::vector<ComPtr<IDirectMusicObject>> got(8);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < got.size(); ++i)
        threads.emplace_back([&, i] {
            DMUS_OBJECTDESC d = Desc("a.tst");
            // The result code is not looked at here; a request that failed leaves its slot null
            // and is caught by the check after the joins.
            m_loader->GetObject(&d, IID_IDirectMusicObject, got[i].ReleaseAndGetVoidAddress());
        });
    for (auto& t : threads) t.join();
    for (const auto& o : got) {
        ASSERT_TRUE(o);
        EXPECT_EQ(o, got[0]);
    }
}

TEST_F(LoaderTest, WithTheCacheOffEveryRequestLoads) {
    Put("a.tst", "alpha");
    SearchIn(m_dir);
    EXPECT_EQ(m_loader->EnableCache(CLSID_TestObject, FALSE), S_OK);
    // S_OK reports a change and S_FALSE that the cache was already off.
    EXPECT_EQ(m_loader->EnableCache(CLSID_TestObject, FALSE), S_FALSE);
    ComPtr<IDirectMusicObject> a = Get("a.tst"), b = Get("a.tst");
    // Both objects are still alive here, so different addresses show two separate loads.
    EXPECT_NE(a, b);
    EXPECT_EQ(g_loads, 2);
    // Still known for enumeration.
    DMUS_OBJECTDESC d{};
    EXPECT_EQ(m_loader->EnumObject(CLSID_TestObject, 0, &d), S_OK);
    // The file stays listed, but without the loaded flag, since the loader keeps no object for it.
    EXPECT_FALSE(d.dwValidData & DMUS_OBJ_LOADED);

    // Switching by GUID_DirectMusicAllTypes must also undo the setting made for the single class
    // above.
    EXPECT_EQ(m_loader->EnableCache(GUID_DirectMusicAllTypes, TRUE), S_OK);
    // Both temporaries live until the end of the expression, so a second load could not pass by
    // reusing the first one's address.
    EXPECT_EQ(Get("a.tst"), Get("a.tst"));
}

TEST_F(LoaderTest, DisablingTheCacheReleasesWhatItHeld) {
    Put("a.tst", "alpha");
    SearchIn(m_dir);
    // The returned reference is dropped at once, which leaves the cache as the only holder; the
    // count of 1 below is that reference.
    Get("a.tst");
    EXPECT_EQ(g_alive, 1);
    m_loader->EnableCache(CLSID_TestObject, FALSE);
    EXPECT_EQ(g_alive, 0);
}

TEST_F(LoaderTest, RelativeNamesFollowTheSearchDirectory) {
    Put("one/x.tst", "first");
    Put("two/x.tst", "second");
    SearchIn(m_dir + "/one");
    EXPECT_EQ(Of(Get("x.tst"))->content, "first");
    SearchIn(m_dir + "/two");
    // The name is the same as before but now means another file, so the cache must not answer by
    // the relative name alone.
    EXPECT_EQ(Of(Get("x.tst"))->content, "second");
    // A directory for one class wins over the one for all.
    SearchIn(m_dir + "/one", CLSID_TestObject);
    EXPECT_EQ(Of(Get("x.tst"))->content, "first");
    ComPtr<IDirectMusicObject> none;
    // The class's own directory is "one", so the name means "one/two/x.tst", which does not exist.
    // The loader must not fall back to the general directory.
    EXPECT_EQ(Get(Desc("two/x.tst"), &none), DMUS_E_LOADER_FAILEDOPEN);
}

TEST_F(LoaderTest, SetSearchDirectoryRefusesWhatIsNoDirectory) {
    Put("f.tst", "x");
    std::u16string missing = os::Utf8ToUtf16(m_dir + "/none");
    std::u16string file = os::Utf8ToUtf16(m_dir + "/f.tst");
    EXPECT_EQ(m_loader->SetSearchDirectory(GUID_DirectMusicAllTypes, missing.c_str(), FALSE),
              DMUS_E_LOADER_BADPATH);
    // An existing path is not enough: a plain file is refused with the same code as a missing one.
    EXPECT_EQ(m_loader->SetSearchDirectory(GUID_DirectMusicAllTypes, file.c_str(), FALSE),
              DMUS_E_LOADER_BADPATH);
    std::u16string dir = os::Utf8ToUtf16(m_dir);
    EXPECT_EQ(m_loader->SetSearchDirectory(GUID_DirectMusicAllTypes, dir.c_str(), FALSE), S_OK);
    // Setting the directory that is already set succeeds with S_FALSE.
    EXPECT_EQ(m_loader->SetSearchDirectory(GUID_DirectMusicAllTypes, dir.c_str(), FALSE), S_FALSE);
}

TEST_F(LoaderTest, EnumObjectListsLoadedFilesWithTheirDescriptors) {
    Put("a.tst", "alpha");
    Put("b.tst", "beta");
    SearchIn(m_dir);
    Get("a.tst");
    Get("b.tst");
    std::vector<std::string> names;
    DMUS_OBJECTDESC d{};
    DWORD i = 0;
    // Indexes count up from 0, and the first result other than S_OK ends the list.
    while (m_loader->EnumObject(CLSID_TestObject, i, &d) == S_OK) {
        EXPECT_TRUE(d.dwValidData & DMUS_OBJ_FILENAME);
        EXPECT_TRUE(d.dwValidData & DMUS_OBJ_LOADED);
        EXPECT_EQ(d.guidClass, CLSID_TestObject);
        // The listing gives no stream pointer, so there is none for the caller to release.
        EXPECT_EQ(d.pStream, nullptr);
        names.push_back(os::Utf16ToUtf8(os::FieldView(d.wszFileName)));
        ++i;
    }
    ASSERT_EQ(names.size(), 2u);
    // Names come back as real paths, with links resolved, so the expected value goes through
    // canonical as well in case the scratch folder lies behind a link.
    EXPECT_EQ(names[0], std::filesystem::canonical(m_dir + "/a.tst").string());
    EXPECT_EQ(names[1], std::filesystem::canonical(m_dir + "/b.tst").string());
    EXPECT_EQ(m_loader->EnumObject(GUID_DirectMusicAllTypes, 1, &d), S_OK);
    // Two files were loaded, so index 1 is the last entry and index 2 is past the end.
    EXPECT_EQ(m_loader->EnumObject(GUID_DirectMusicAllTypes, 2, &d), S_FALSE);
    // A class with no objects gives an empty list, not an error.
    EXPECT_EQ(m_loader->EnumObject(CLSID_NotRegistered, 0, &d), S_FALSE);
}

TEST_F(LoaderTest, ObjectsGiveTheirDescriptorWithTheFileTheyCameFrom) {
    Put("a.tst", "alpha");
    SearchIn(m_dir);
    ComPtr<IDirectMusicObject> a = Get("a.tst");
    DMUS_OBJECTDESC d{};
    ASSERT_EQ(a->GetDescriptor(&d), S_OK);
    // The request set neither the full-path flag nor an absolute name; the loader filled in both
    // after resolving the relative one.
    EXPECT_EQ(d.dwValidData & (DMUS_OBJ_CLASS | DMUS_OBJ_FILENAME | DMUS_OBJ_FULLPATH),
              DMUS_OBJ_CLASS | DMUS_OBJ_FILENAME | DMUS_OBJ_FULLPATH);
    EXPECT_EQ(os::Utf16ToUtf8(os::FieldView(d.wszFileName)),
              std::filesystem::canonical(m_dir + "/a.tst").string());
}

TEST_F(LoaderTest, SetObjectStreamServesLaterRequestsByName) {
    ComPtr<IStream> s;
    // 17 is 2 for "xx" plus 15 for the text, without the terminating zero.
    ASSERT_EQ(music::CreateMemoryStream("xxfrom the stream", 17, s.ReleaseAndGetAddressOf()), S_OK);
    LARGE_INTEGER two{};
    two.QuadPart = 2;
    // Moves past "xx", so a loader that rewound the stream to its start would return those letters
    // too.
    s->Seek(two, STREAM_SEEK_SET, nullptr);
    DMUS_OBJECTDESC d = Desc("Virtual.tst", DMUS_OBJ_STREAM);
    d.pStream = s.Get();
    ASSERT_EQ(m_loader->SetObject(&d), S_OK);
    // No file of this name is on disk and no search directory is set, so the answer can come only
    // from the registered stream. The different case is deliberate.
    ComPtr<IDirectMusicObject> a = Get("virtual.TST");
    ASSERT_TRUE(a);
    EXPECT_EQ(Of(a)->content, "from the stream");  // from where the stream stood
    // With the cache off the stream is read again from the same place.
    m_loader->EnableCache(CLSID_TestObject, FALSE);
    // The first load read the stream to its end, so the loader has to return to the remembered
    // position before reading again.
    ComPtr<IDirectMusicObject> b = Get("virtual.tst");
    ASSERT_TRUE(b);
    EXPECT_NE(a, b);
    EXPECT_EQ(Of(b)->content, "from the stream");
}

TEST_F(LoaderTest, SetObjectStreamByClassAndStreamOnly) {
    ComPtr<IStream> s;
    ASSERT_EQ(music::CreateMemoryStream("scrambled", 9, s.ReleaseAndGetAddressOf()), S_OK);
    DMUS_OBJECTDESC d = Desc("", DMUS_OBJ_STREAM);
    d.pStream = s.Get();
    ASSERT_EQ(m_loader->SetObject(&d), S_OK);
    // The descriptor still holds the bare pointer, which stays valid only through the loader's
    // reference.
    s = nullptr;  // the loader keeps its own reference
    ComPtr<IDirectMusicObject> a, b;
    ASSERT_EQ(Get(d, &a), S_OK);
    EXPECT_EQ(Of(a)->content, "scrambled");
    ASSERT_EQ(Get(d, &b), S_OK);
    // With neither a name nor an identifier, the stream pointer in the descriptor is what ties the
    // second request to the first object.
    EXPECT_EQ(a, b);
}

TEST_F(LoaderTest, LoadsFromAStreamOrMemoryInTheDescriptor) {
    ComPtr<IStream> s;
    ASSERT_EQ(music::CreateMemoryStream("streamed", 8, s.ReleaseAndGetAddressOf()), S_OK);
    DMUS_OBJECTDESC d = Desc("", DMUS_OBJ_STREAM);
    d.pStream = s.Get();
    ComPtr<IDirectMusicObject> a;
    ASSERT_EQ(Get(d, &a), S_OK);
    EXPECT_EQ(Of(a)->content, "streamed");
    // The stream it loaded from answers for the loader.
    EXPECT_EQ(Of(a)->loaderSeen, static_cast<IDirectMusicLoader*>(m_loader.Get()));

    std::string bytes = "in memory";
    DMUS_OBJECTDESC m = Desc("", DMUS_OBJ_MEMORY);
    // The descriptor borrows the string's buffer, so the string must outlive the request.
    m.pbMemData = reinterpret_cast<BYTE*>(bytes.data());
    m.llMemLength = static_cast<LONGLONG>(bytes.size());
    ComPtr<IDirectMusicObject> b;
    ASSERT_EQ(Get(m, &b), S_OK);
    EXPECT_EQ(Of(b)->content, "in memory");
    // The pointer is still valid and only the length is wrong; it must be refused before it can
    // turn into a huge unsigned size.
    m.llMemLength = -1;
    EXPECT_TRUE(FAILED(Get(m, &b)));
}

TEST_F(LoaderTest, AStreamNamingItsOwnLoaderKeepsIt) {
    ComPtr<IDirectMusicLoader8> other;
    ASSERT_EQ(CoCreateInstance(CLSID_DirectMusicLoader, nullptr, CLSCTX_INPROC_SERVER,
                               IID_IDirectMusicLoader8, other.ReleaseAndGetVoidAddress()),
              S_OK);
    ComPtr<IStream> mem;
    ASSERT_EQ(music::CreateMemoryStream("item", 4, mem.ReleaseAndGetAddressOf()), S_OK);
    // The wrapper holds references to the memory stream and to the second loader, so both last as
    // long as the item does.
    ComPtr<IStream> item = com::MakeCom<COwnLoaderStream>(mem.Get(), other.Get());
    DMUS_OBJECTDESC d = Desc("", DMUS_OBJ_STREAM);
    d.pStream = item.Get();
    ComPtr<IDirectMusicObject> a;
    ASSERT_EQ(Get(d, &a), S_OK);
    EXPECT_EQ(Of(a)->content, "item");
    // The request went through m_loader, yet the object must see the other one. A loader that
    // always wrapped streams in its own would break references inside a bundle.
    EXPECT_EQ(Of(a)->loaderSeen, static_cast<IDirectMusicLoader*>(other.Get()));
}

TEST_F(LoaderTest, ObjectIdentifierFindsTheLoadedObject) {
    const char* g = "{6A0C5A2E-0E24-4C4B-9E55-0B5F1D3A7C11}";
    Put("g.tst", std::string("guid:") + g);
    SearchIn(m_dir);
    ComPtr<IDirectMusicObject> a = Get("g.tst");
    // Has no file name, so only the identifier that the object read from its content can lead to
    // it.
    DMUS_OBJECTDESC d = Desc("", DMUS_OBJ_OBJECT);
    ASSERT_TRUE(com::ParseGuid(g, &d.guidObject));
    ComPtr<IDirectMusicObject> b;
    ASSERT_EQ(Get(d, &b), S_OK);
    EXPECT_EQ(a, b);
}

TEST_F(LoaderTest, ScanDirectoryRegistersObjectsByIdentifier) {
    const char* g = "{11111111-2222-4333-8444-555555555555}";
    Put("s1.tst", std::string("guid:") + g + " body");
    Put("s2.tst", "no identifier");
    // Carries the same identifier under another extension, so a scan that ignored the extension
    // could register this file in place of s1.tst.
    Put("s3.other", std::string("guid:") + g);
    SearchIn(m_dir);
    EXPECT_EQ(m_loader->ScanDirectory(CLSID_TestObject, u"tst", nullptr), S_OK);
    EXPECT_EQ(g_loads, 0);  // scanned, not loaded
    DMUS_OBJECTDESC d = Desc("", DMUS_OBJ_OBJECT);
    ASSERT_TRUE(com::ParseGuid(g, &d.guidObject));
    ComPtr<IDirectMusicObject> a;
    ASSERT_EQ(Get(d, &a), S_OK);
    // Only s1.tst contains "body", so this shows which of the two files was registered.
    EXPECT_NE(Of(a)->content.find("body"), std::string::npos);
}

TEST_F(LoaderTest, ObjectsMayLoadWhatTheyReferToFromInsideLoad) {
    Put("outer.tst", "ref:inner.tst");
    Put("inner.tst", "inner");
    SearchIn(m_dir);
    ComPtr<IDirectMusicObject> outer = Get("outer.tst");
    ASSERT_TRUE(outer);
    // Checked before the next line calls through it, which would otherwise use a null pointer.
    ASSERT_TRUE(Of(outer)->referenced);
    EXPECT_EQ(Of(Of(outer)->referenced)->content, "inner");
    // The object loaded from inside the outer Load went into the same cache, so asking for it
    // directly gives that object.
    EXPECT_EQ(Get("inner.tst"), Of(outer)->referenced);
}

TEST_F(LoaderTest, ClearCacheAndReleaseObjectForgetObjects) {
    Put("a.tst", "alpha");
    Put("b.tst", "beta");
    SearchIn(m_dir);
    ComPtr<IDirectMusicObject> a = Get("a.tst"), b = Get("b.tst");
    EXPECT_EQ(m_loader->ReleaseObjectByUnknown(a.Get()), S_OK);
    // The object is alive through the test's reference but is no longer the loader's, hence
    // S_FALSE and no second release.
    EXPECT_EQ(m_loader->ReleaseObjectByUnknown(a.Get()), S_FALSE);
    // The old object is still held here, so the new one cannot get the same address by chance.
    EXPECT_NE(Get("a.tst"), a);
    EXPECT_EQ(Get("b.tst"), b);
    EXPECT_EQ(m_loader->ReleaseObject(b.Get()), S_OK);
    // This request loads the file again and leaves the new object in the cache, which the next
    // line picks up as b2.
    EXPECT_NE(Get("b.tst"), b);
    ComPtr<IDirectMusicObject> b2 = Get("b.tst");
    EXPECT_EQ(m_loader->ClearCache(CLSID_TestObject), S_OK);
    EXPECT_NE(Get("b.tst"), b2);
}

TEST_F(LoaderTest, CollectGarbageFreesWhatOnlyTheCacheHolds) {
    Put("a.tst", "alpha");
    Put("b.tst", "beta");
    SearchIn(m_dir);
    ComPtr<IDirectMusicObject> a = Get("a.tst");
    // Dropped at once, so only the cache holds this object, whereas "a" is also held by the test.
    Get("b.tst");
    EXPECT_EQ(g_alive, 2);
    m_loader->CollectGarbage();
    EXPECT_EQ(g_alive, 1);
    // Collecting must not forget objects that are in use: the loader still answers with the same
    // one.
    EXPECT_EQ(Get("a.tst"), a);
}

TEST_F(LoaderTest, CacheObjectMakesAnObjectFindable) {
    ComPtr<IDirectMusicObject> o = com::MakeCom<CTestObject>();
    DMUS_OBJECTDESC d = Desc("", DMUS_OBJ_OBJECT);
    d.guidObject = CLSID_NotRegistered;
    // The identifier has to be set before CacheObject, as the object was never loaded and its
    // descriptor is the only place it can come from.
    o->SetDescriptor(&d);
    ASSERT_EQ(m_loader->CacheObject(o.Get()), S_OK);
    ComPtr<IDirectMusicObject> found;
    ASSERT_EQ(Get(d, &found), S_OK);
    EXPECT_EQ(found, o);
    // The object was created directly and never read a stream, so any load counted here would mean
    // that the loader made another.
    EXPECT_EQ(g_loads, 0);
}

TEST_F(LoaderTest, LoadObjectFromFileTakesRelativeAndFullPaths) {
    Put("sub/a.tst", "alpha");
    SearchIn(m_dir);
    ComPtr<IDirectMusicObject> a, b;
    std::u16string rel = u"sub/a.tst";
    std::u16string full = os::Utf8ToUtf16(m_dir + "/sub/a.tst");
    ASSERT_EQ(m_loader->LoadObjectFromFile(CLSID_TestObject, IID_IDirectMusicObject, rel.c_str(),
                                           a.ReleaseAndGetVoidAddress()),
              S_OK);
    ASSERT_EQ(m_loader->LoadObjectFromFile(CLSID_TestObject, IID_IDirectMusicObject, full.c_str(),
                                           b.ReleaseAndGetVoidAddress()),
              S_OK);
    EXPECT_EQ(a, b);
    // Longer than the descriptor's file name field, which has room for 260 characters. The request
    // must fail rather than cut the name short.
    std::u16string tooLong(400, u'a');
    EXPECT_TRUE(FAILED(m_loader->LoadObjectFromFile(
        CLSID_TestObject, IID_IDirectMusicObject, tooLong.c_str(), b.ReleaseAndGetVoidAddress())));
}

// Remembering folders for a program's read changes no answer: every name finds the
// file it found before, under the same real path, or fails as it did.
TEST_F(LoaderTest, RememberedFoldersResolveEveryNameAsBefore) {
    namespace fs = std::filesystem;
    Put("real/a.tst", "alpha");
    Put("real/Sub/b.tst", "beta");
    Put("other/c.tst", "gamma");
    fs::create_directories(m_dir + "/real/Folder.tst");
    fs::create_directory_symlink(m_dir + "/real", m_dir + "/link");
    // The target is relative to the folder holding the link, so it leads from "real" into "other"
    // and ends at a file with another name.
    fs::create_symlink("../other/c.tst", m_dir + "/real/la.tst");
    // Points at nothing, so listing the folder finds a name that cannot be opened.
    fs::create_symlink("gone.tst", m_dir + "/real/dangling.tst");
    fs::create_directory_symlink(m_dir + "/real/Sub", m_dir + "/real/sublink");
    const std::vector<std::string> names = {"a.tst",
                                            "A.TST",
                                            "Sub/b.tst",
                                            "sub/B.TST",
                                            "sublink/b.tst",
                                            "la.tst",
                                            "dangling.tst",
                                            "Folder.tst",
                                            "sublink",
                                            "../other/c.tst",
                                            "../OTHER/c.tst",
                                            "missing.tst",
                                            ".",
                                            "..",
                                            "$DIR/link/a.tst",
                                            "$DIR/link/./Sub/../a.tst",
                                            "$DIR//link/a.tst",
                                            "$DIR/link/la.tst",
                                            "$DIR/nowhere/a.tst",
                                            "/a.tst"};
    // The file each name finds (its real path and content), or the failure.
    auto answers = [&](bool remember) {
        // Each run has a new loader, so objects or paths cached in the first run cannot answer for
        // the second.
        ComPtr<IDirectMusicLoader8> loader;
        EXPECT_EQ(CoCreateInstance(CLSID_DirectMusicLoader, nullptr, CLSCTX_INPROC_SERVER,
                                   IID_IDirectMusicLoader8, loader.ReleaseAndGetVoidAddress()),
                  S_OK);
        const std::u16string dir = os::Utf8ToUtf16(m_dir + "/link");
        EXPECT_EQ(loader->SetSearchDirectory(GUID_DirectMusicAllTypes, dir.c_str(), FALSE), S_OK);
        auto memo = loader.As<IDirectMusicLoaderFolderMemo>();
        EXPECT_TRUE(memo);
        // Set before the first request, so the whole table is resolved with the memory on.
        if (remember) memo->RememberFolders(TRUE);
        std::vector<std::string> out;
        for (std::string name : names) {
            if (name.rfind("$DIR", 0) == 0) name = m_dir + name.substr(4);
            DMUS_OBJECTDESC d = Desc(name);
            ComPtr<IDirectMusicObject> o;
            const HRESULT hr =
                loader->GetObject(&d, IID_IDirectMusicObject, o.ReleaseAndGetVoidAddress());
            std::string line = name + ": ";
            if (SUCCEEDED(hr) && o) {
                DMUS_OBJECTDESC got{};
                o->GetDescriptor(&got);
                // Records the resolved path along with the content, so a run that finds the right
                // bytes under another path still differs.
                line += os::Utf16ToUtf8(os::FieldView(got.wszFileName)) + " " + Of(o)->content;
            } else {
                // The code itself is left out, so the two runs are compared on success or failure
                // only.
                line += "failed";
            }
            out.push_back(line);
        }
        memo->RememberFolders(FALSE);
        return out;
    };
    const std::vector<std::string> plain = answers(false);
    // The run without remembering gives the expected answers, so a difference points at the
    // remembered folders.
    EXPECT_EQ(answers(true), plain);
    // The table means something: names reach files through links and letter case.
    const std::string real = fs::canonical(m_dir).string() + "/";
    // The search directory is the link, but the reported path goes through "real" and has the
    // letter case found on disk.
    EXPECT_EQ(plain[1], "A.TST: " + real + "real/a.tst alpha");
    // Two links are resolved here, "link" and "sublink", and both disappear from the reported
    // path.
    EXPECT_EQ(plain[4], "sublink/b.tst: " + real + "real/Sub/b.tst beta");
    EXPECT_EQ(plain[5], "la.tst: " + real + "other/c.tst gamma");
    EXPECT_EQ(plain[6], "dangling.tst: failed");
    // The name matches an entry, but a folder, so it must fail like a missing file.
    EXPECT_EQ(plain[7], "Folder.tst: failed");
}

TEST_F(LoaderTest, DefaultGMCollectionIsTheSystemSoundFont) {
    std::string path = music::DefaultGMCollectionPath();
    if (path.empty()) GTEST_SKIP() << "no GM sound font installed";
    ComPtr<IUnknown> probe;
    // Tells whether the collection class is already registered. If it is, the test uses it; if
    // not, CTestObject stands in below.
    bool real =
        SUCCEEDED(CoCreateInstance(CLSID_DirectMusicCollection, nullptr, CLSCTX_INPROC_SERVER,
                                   IID_IUnknown, probe.ReleaseAndGetVoidAddress()));
    // Releases the trial instance before the real request is made.
    probe = nullptr;
    if (!real)
        com::RegisterBuiltinClass(CLSID_DirectMusicCollection, &com::CreateInstanceOf<CTestObject>);
    DMUS_OBJECTDESC d = Desc("", DMUS_OBJ_OBJECT, CLSID_DirectMusicCollection);
    // The request has no file name; this well-known identifier alone has to lead to the installed
    // sound font.
    d.guidObject = GUID_DefaultGMCollection;
    ComPtr<IDirectMusicObject> gm, again;
    ASSERT_EQ(Get(d, &gm), S_OK);
    ASSERT_EQ(Get(d, &again), S_OK);
    EXPECT_EQ(gm, again);
    DMUS_OBJECTDESC got{};
    ASSERT_EQ(gm->GetDescriptor(&got), S_OK);
    EXPECT_EQ(os::Utf16ToUtf8(os::FieldView(got.wszFileName)), path);
    if (!real) {
        EXPECT_EQ(Of(gm)->content.substr(0, 4), "RIFF");
        // A RIFF file has its id at 0, its size at 4 and its form type at 8; "sfbk" is the form of
        // a SoundFont.
        EXPECT_EQ(Of(gm)->content.substr(8, 4), "sfbk");
        gm = again = nullptr;
        m_loader->ClearCache(GUID_DirectMusicAllTypes);
        com::UnregisterBuiltinClass(CLSID_DirectMusicCollection);
    }
}

}  // namespace
