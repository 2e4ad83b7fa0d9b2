// The property page and the server's registration, driven as a tool drives
// them: classes made through the registry, the page's dialog clicked.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <filesystem>

#include "capture/Dialog.h"
#include "capture/Resources.h"
#include "platform/com/Registry.h"
#include "platform/com/Stream.h"
#include "platform/dmo/DmoRegistry.h"
#include "platform/dmo/PropertyPage.h"
#include "tests/capture/PcmtapServer.h"

namespace {

// Resolves links and dot parts so that two spellings of one file compare equal. The error_code
// overload doesn't throw; on failure it gives an empty path.
std::string Canonical(const std::string& p) {
    std::error_code ec;
    return std::filesystem::weakly_canonical(p, ec).string();
}

using capture_test::CreateFilter;
using capture_test::ScratchRegistry;

// Stands in for the frame that hosts the page. It counts the dirty notices and ignores other
// status flags, so a test can tell how often the page reported a change.
class Site final : public com::ComObject<IPropertyPageSite> {
public:
    int dirtyCalls = 0;
    HRESULT OnStatusChange(DWORD flags) override {
        if (flags & PROPPAGESTATUS_DIRTY) ++dirtyCalls;
        return S_OK;
    }
    HRESULT GetLocaleID(DWORD* id) override {
        *id = 0;
        return S_OK;
    }
    HRESULT GetPageContainer(IUnknown**) override { return E_NOTIMPL; }
    HRESULT TranslateAccelerator(MSG*) override { return S_FALSE; }
};

class PropertyPageTest : public ::testing::Test {
protected:
    // Registration comes first because CoCreateInstance finds the page's class through the scratch
    // registry. If an ASSERT here fails, gtest skips the test body but still runs TearDown, where
    // m_frame is then null.
    void SetUp() override {
        ASSERT_EQ(m_registry.RegisterResult(), S_OK);
        ASSERT_EQ(CoCreateInstance(CLSID_PcmtapProp, nullptr, CLSCTX_INPROC, IID_IPropertyPage,
                                   m_page.ReleaseAndGetVoidAddress()),
                  S_OK);
        m_page->SetPageSite(m_site.Get());
        m_frame = dlg::CreateFrame(400, 300);
    }
    void TearDown() override { dlg::DestroyWindow(m_frame); }

    // The flag starts false, so a GetMute that writes nothing reads as not muted.
    bool Muted(IPcmtap* tap) {
        bool b = false;
        tap->GetMute(&b);
        return b;
    }
    // Looked up anew at each call, since Deactivate removes the dialog and a later Activate makes
    // another. A handle kept across the two would be stale; null means that no dialog is up.
    HWND Dialog() { return dlg::FindDialog(m_frame, pcmtap::IDD_PCMTAPPROP); }

    // Declared first and so destroyed last, after the page and the site are released.
    ScratchRegistry m_registry;
    ComPtr<IPropertyPage> m_page;
    ComPtr<Site> m_site = com::MakeCom<Site>();
    HWND m_frame = nullptr;
};

// A click changes the filter at once, but only Apply makes the change stay. Deactivate without
// Apply puts back the state from before the first click.
TEST_F(PropertyPageTest, ShowsTheFilterAndUndoesAToggleThatWasNotApplied) {
    ComPtr<IPcmtap> tap = CreateFilter(false);
    IUnknown* objects[] = {tap.Get()};
    ASSERT_EQ(m_page->SetObjects(1, objects), S_OK);
    const RECT where{10, 10, 0, 0};
    ASSERT_EQ(m_page->Activate(m_frame, &where, FALSE), S_OK);
    HWND dialog = Dialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dlg::IsDlgButtonChecked(dialog, pcmtap::IDC_MUTE), dlg::BST_UNCHECKED);
    PROPPAGEINFO info{};
    ASSERT_EQ(m_page->GetPageInfo(&info), S_OK);
    EXPECT_EQ(std::u16string(info.pszTitle), u"Pcmtap");
    EXPECT_EQ(info.size.cx, 133 * 6 / 4);  // the dialog's size
    // The strings of PROPPAGEINFO belong to the caller, who frees them with the COM task
    // allocator. Freeing a null one is allowed.
    CoTaskMemFree(info.pszTitle);
    CoTaskMemFree(info.pszDocString);
    CoTaskMemFree(info.pszHelpFile);

    dlg::ClickButton(dialog, pcmtap::IDC_MUTE);
    EXPECT_TRUE(Muted(tap.Get()));  // heard at once
    EXPECT_EQ(m_page->IsPageDirty(), S_OK);
    // Three clicks in all go muted, unmuted, muted. The filter is therefore muted just before
    // Deactivate, and the unmuted reading afterwards can only come from the undo.
    dlg::ClickButton(dialog, pcmtap::IDC_MUTE);
    dlg::ClickButton(dialog, pcmtap::IDC_MUTE);
    EXPECT_EQ(m_site->dirtyCalls, 1);  // told once
    ASSERT_EQ(m_page->Deactivate(), S_OK);
    EXPECT_FALSE(Muted(tap.Get()));
    EXPECT_EQ(Dialog(), nullptr);
}

// Apply makes the current state the one that Deactivate leaves alone. It also clears the page's
// own dirty flag, while the filter's IPersistStream reports S_OK from IsDirty, meaning it has
// changes to save.
TEST_F(PropertyPageTest, ApplyKeepsTheStateAndDirtiesTheFilter) {
    ComPtr<IPcmtap> tap = CreateFilter(false);
    ComPtr<IPersistStream> persist;
    tap.As(&persist);
    IUnknown* objects[] = {tap.Get()};
    ASSERT_EQ(m_page->SetObjects(1, objects), S_OK);
    ASSERT_EQ(m_page->Activate(m_frame, nullptr, FALSE), S_OK);
    dlg::ClickButton(Dialog(), pcmtap::IDC_MUTE);
    ASSERT_EQ(m_page->Apply(), S_OK);
    EXPECT_EQ(m_page->IsPageDirty(), S_FALSE);
    ASSERT_EQ(m_page->Deactivate(), S_OK);
    EXPECT_TRUE(Muted(tap.Get()));
    EXPECT_EQ(persist->IsDirty(), S_OK);
    // The page keeps the control-parent style whatever a frame sets.
    ASSERT_EQ(m_page->Activate(m_frame, nullptr, FALSE), S_OK);
    // Zero asks for the removal of every extended style, yet the control-parent bit reads back.
    // With that style the Tab key can move from the frame into the page's controls.
    dlg::SetWindowLongPtrW(Dialog(), dlg::GWL_EXSTYLE, 0);
    EXPECT_EQ(dlg::GetWindowLongPtrW(Dialog(), dlg::GWL_EXSTYLE), dlg::WS_EX_CONTROLPARENT);
    // SetObjects was not called again: the page still holds the filter and shows its muted state
    // in the new dialog.
    EXPECT_EQ(dlg::IsDlgButtonChecked(Dialog(), pcmtap::IDC_MUTE), dlg::BST_CHECKED);
}

// The page edits one filter, so two objects are refused and it is left with none. It can still be
// shown, clicked and closed, Apply reports E_UNEXPECTED, and neither of the two filters changes.
TEST_F(PropertyPageTest, APageWithoutAFilterDoesNothing) {
    ComPtr<IPcmtap> a = CreateFilter(false), b = CreateFilter(false);
    IUnknown* two[] = {a.Get(), b.Get()};
    EXPECT_EQ(m_page->SetObjects(2, two), E_UNEXPECTED);
    ASSERT_EQ(m_page->Activate(m_frame, nullptr, FALSE), S_OK);
    EXPECT_EQ(dlg::IsDlgButtonChecked(Dialog(), pcmtap::IDC_MUTE), dlg::BST_UNCHECKED);
    dlg::ClickButton(Dialog(), pcmtap::IDC_MUTE);  // no filter to call
    EXPECT_EQ(m_page->Apply(), E_UNEXPECTED);
    EXPECT_EQ(m_page->Deactivate(), S_OK);
    EXPECT_FALSE(Muted(a.Get()));
    EXPECT_FALSE(Muted(b.Get()));
}

// Checks one sample of each kind of entry after registering, then that unregistering removes the
// keys of the filter and of the page while leaving the shared parent key.
TEST(Registration, RegisterThenUnregisterLeavesNoKeysOfEitherClass) {
    ScratchRegistry registry;
    ASSERT_EQ(registry.RegisterResult(), S_OK);
    const std::string filter = "HKCR\\CLSID\\" + com::FormatGuid(CLSID_Pcmtap);
    std::string value;
    // "Both" lets the object be made directly in either kind of COM apartment, without a proxy.
    ASSERT_EQ(com::reg::GetValue(filter + "\\InprocServer32", "ThreadingModel", &value), S_OK);
    EXPECT_EQ(value, "Both");
    // An empty value name reads the key's default value. CurVer, read the same way below, leads
    // from the unversioned name to the versioned one.
    ASSERT_EQ(com::reg::GetValue("HKCR\\DMO.Pcmtap", "", &value), S_OK);
    EXPECT_EQ(value, "CPcmtap Class");
    ASSERT_EQ(com::reg::GetValue("HKCR\\DMO.PcmtapProp\\CurVer", "", &value), S_OK);
    EXPECT_EQ(value, "DMO.PcmtapProp.1");
    const auto effects = dmo::RegisteredObjects(DMOCATEGORY_AUDIO_EFFECT);
    // Exactly one entry: the property page is a COM class but must not be listed as an audio
    // effect.
    ASSERT_EQ(effects.size(), 1u);
    EXPECT_EQ(effects[0].name, "Pcmtap");
    ASSERT_EQ(effects[0].inTypes.size(), 1u);
    EXPECT_EQ(effects[0].inTypes[0].subtype, MEDIASUBTYPE_PCM);

    // False takes the entries out again; the same call with true writes them.
    ASSERT_EQ(com::RegisterServer(CORVEL_PCMTAP_PATH, false), S_OK);
    for (const char* key : {"HKCR\\DMO.Pcmtap", "HKCR\\DMO.Pcmtap.1", "HKCR\\DMO.PcmtapProp",
                            "HKCR\\DMO.PcmtapProp.1"})
        EXPECT_FALSE(com::reg::KeyExists(key)) << key;
    EXPECT_FALSE(com::reg::KeyExists(filter));
    EXPECT_FALSE(com::reg::KeyExists("HKCR\\CLSID\\" + com::FormatGuid(CLSID_PcmtapProp)));
    EXPECT_TRUE(com::reg::KeyExists("HKCR\\CLSID"));  // never removed
    EXPECT_TRUE(dmo::RegisteredObjects(DMOCATEGORY_AUDIO_EFFECT).empty());
    ComPtr<IUnknown> none;
    EXPECT_EQ(CoCreateInstance(CLSID_Pcmtap, nullptr, CLSCTX_INPROC, IID_IUnknown,
                               none.ReleaseAndGetVoidAddress()),
              REGDB_E_CLASSNOTREG);
}

TEST(Registration, TheBuildRegistersItsOwnServerForTheTests) {
    // ctest points CORVEL_REGISTRY at the build's registry.
    if (!std::getenv("CORVEL_REGISTRY")) GTEST_SKIP() << "run through ctest";
    // The registry may spell the path differently from the build's definition, so both go through
    // Canonical. There is no ScratchRegistry here because the registry under test is the one the
    // environment names.
    EXPECT_EQ(Canonical(com::RegisteredServerPath(CLSID_Pcmtap)), Canonical(CORVEL_PCMTAP_PATH));
    ComPtr<IPcmtap> tap;
    EXPECT_EQ(CoCreateInstance(CLSID_Pcmtap, nullptr, CLSCTX_INPROC, IID_IPcmtap,
                               tap.ReleaseAndGetVoidAddress()),
              S_OK);
}

// The path must come back from the registry character for character and still be loadable. The
// test registers a copy of the server itself, so the odd path is the one that gets written.
TEST(Registration, AServerPathWithQuotesAndSpacesRegisters) {
    ScratchRegistry registry(false);
    namespace fs = std::filesystem;
    const fs::path odd = fs::path(registry.Dir().path()) / "it's a dir" / "lib Pcmtap.so";
    fs::create_directories(odd.parent_path());
    fs::copy_file(CORVEL_PCMTAP_PATH, odd);
    ASSERT_EQ(com::RegisterServer(odd.string(), true), S_OK);
    EXPECT_EQ(com::RegisteredServerPath(CLSID_Pcmtap), odd.string());
    ComPtr<IPcmtap> tap;
    ASSERT_EQ(CoCreateInstance(CLSID_Pcmtap, nullptr, CLSCTX_INPROC, IID_IPcmtap,
                               tap.ReleaseAndGetVoidAddress()),
              S_OK);
}

// Live objects and LockServer both hold the server in memory. A held class factory does not: the
// first answer is S_OK while the factory is still referenced.
TEST(Registration, ServerCanUnloadOnlyWithoutObjects) {
    ScratchRegistry registry;
    ASSERT_EQ(registry.RegisterResult(), S_OK);
    ComPtr<IClassFactory> factory;
    ASSERT_EQ(CoGetClassObject(CLSID_Pcmtap, CLSCTX_INPROC, nullptr, IID_IClassFactory,
                               factory.ReleaseAndGetVoidAddress()),
              S_OK);
    // RTLD_NOLOAD loads nothing and gives the handle of the library that CoGetClassObject has
    // already brought in, so the function asked is the one that sees this factory's objects.
    auto canUnload = reinterpret_cast<HRESULT (*)()>(
        ::dlsym(::dlopen(CORVEL_PCMTAP_PATH, RTLD_NOW | RTLD_NOLOAD), "DllCanUnloadNow"));
    ASSERT_NE(canUnload, nullptr);
    EXPECT_EQ(canUnload(), S_OK);
    ComPtr<IPcmtap> tap;
    factory->CreateInstance(nullptr, IID_IPcmtap, tap.ReleaseAndGetVoidAddress());
    EXPECT_EQ(canUnload(), S_FALSE);
    tap = nullptr;
    // With the object gone, the lock alone must keep the server loaded. TRUE and FALSE have to be
    // paired.
    factory->LockServer(TRUE);
    EXPECT_EQ(canUnload(), S_FALSE);
    factory->LockServer(FALSE);
    EXPECT_EQ(canUnload(), S_OK);
}

}  // namespace
