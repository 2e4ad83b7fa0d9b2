/*
 * Puts the filter's mute on a check box and keeps the state to return to in m_bMute. SetObjects
 * supplies the filter, and Activate builds the dialog, whose init message reads the filter's mute
 * into m_bMute and the box, so the filter has to be set first for the box to show it. A click goes
 * straight to the filter and leaves m_bMute alone, Apply takes the box into m_bMute, and the
 * destroy message writes m_bMute back to the filter.
 */
#include "capture/PcmtapProp.h"

#include <cstring>

#include "capture/Dialog.h"
#include "capture/Module.h"
#include "capture/Resources.h"
#include "platform/dmo/MediaTypes.h"

namespace pcmtap {
namespace {

// Copies the text with a terminator into task memory, which the receiver frees: 6 characters take
// 14 bytes. An empty text still gives a string, so null means that the allocation failed.
LPWSTR TaskString(std::u16string_view text) {
    auto* p = static_cast<LPWSTR>(CoTaskMemAlloc((text.size() + 1) * sizeof(char16_t)));
    if (!p) return nullptr;
    std::memcpy(p, text.data(), text.size() * sizeof(char16_t));
    p[text.size()] = 0;
    return p;
}

}  // namespace

CPcmtapProp::CPcmtapProp() {
    ModuleAddRef();
    // The size comes from the template so that GetPageInfo has an answer before any window exists;
    // Activate replaces it with the real window's.
    const dlg::DialogTemplate& d = PropertyPageDialog();
    const RECT r = dlg::MapDialogRect(0, 0, d.cx, d.cy);
    m_size = SIZE{r.right - r.left, r.bottom - r.top};
}

CPcmtapProp::~CPcmtapProp() {
    // Goes while m_pFilter is still held, since the destroy message writes the mute back through
    // it.
    if (m_hwnd) dlg::DestroyWindow(m_hwnd);
    ModuleRelease();
}

HRESULT CPcmtapProp::SetPageSite(IPropertyPageSite* pPageSite) {
    m_pSite = pPageSite;
    return S_OK;
}

HRESULT CPcmtapProp::Activate(HWND hWndParent, const RECT* pRect, BOOL) {
    if (m_hwnd) return E_UNEXPECTED;
    m_hwnd = dlg::CreateDialogParamW(PropertyPageDialog(), hWndParent, &DialogProc,
                                     reinterpret_cast<LPARAM>(this));
    if (!m_hwnd) return E_OUTOFMEMORY;
    RECT r{};
    dlg::GetWindowRect(m_hwnd, &r);
    m_size = SIZE{r.right - r.left, r.bottom - r.top};
    // Only the corner of pRect is used; the page keeps its own size.
    if (pRect) dlg::MoveWindow(m_hwnd, pRect->left, pRect->top, m_size.cx, m_size.cy);
    return S_OK;
}

HRESULT CPcmtapProp::Deactivate() {
    if (!m_hwnd) return E_UNEXPECTED;
    HWND h = m_hwnd;
    dlg::DestroyWindow(h);
    m_hwnd = nullptr;
    return S_OK;
}

HRESULT CPcmtapProp::GetPageInfo(PROPPAGEINFO* pPageInfo) {
    if (!pPageInfo) return E_POINTER;
    PROPPAGEINFO info{};
    info.cb = sizeof info;
    info.size = m_size;
    info.pszTitle = TaskString(LoadResourceString(IDS_TITLEPcmtapProp));
    info.pszDocString = TaskString(LoadResourceString(IDS_DOCSTRINGPcmtapProp));
    info.pszHelpFile = TaskString(LoadResourceString(IDS_HELPFILEPcmtapProp));
    // The output is written only when all three texts exist. CoTaskMemFree accepts null, so it
    // does not matter which one failed.
    if (!info.pszTitle || !info.pszDocString || !info.pszHelpFile) {
        CoTaskMemFree(info.pszTitle);
        CoTaskMemFree(info.pszDocString);
        CoTaskMemFree(info.pszHelpFile);
        return E_OUTOFMEMORY;
    }
    *pPageInfo = info;
    return S_OK;
}

HRESULT CPcmtapProp::SetObjects(ULONG cObjects, IUnknown** ppUnk) {
    if (cObjects == 0) {
        m_pFilter = nullptr;  // the frame lets go of the objects
        return E_UNEXPECTED;
    }
    if (cObjects != 1 || !ppUnk || !ppUnk[0]) return E_UNEXPECTED;
    ComPtr<IPcmtap> filter;
    const HRESULT hr = ppUnk[0]->QueryInterface(
        IID_IPcmtap, reinterpret_cast<void**>(filter.ReleaseAndGetAddressOf()));
    // Assigned before the result is looked at, so an object without IPcmtap also drops the
    // previous filter, while a count above one leaves it in place.
    m_pFilter = filter;
    return hr;
}

HRESULT CPcmtapProp::Show(UINT nCmdShow) {
    if (!m_hwnd) return E_UNEXPECTED;
    dlg::ShowWindow(m_hwnd, static_cast<int>(nCmdShow));
    return S_OK;
}

HRESULT CPcmtapProp::Move(const RECT* pRect) {
    if (!pRect) return E_POINTER;
    if (!m_hwnd) return E_UNEXPECTED;
    dlg::MoveWindow(m_hwnd, pRect->left, pRect->top, pRect->right - pRect->left,
                    pRect->bottom - pRect->top);
    return S_OK;
}

HRESULT CPcmtapProp::IsPageDirty() {
    return m_bDirty ? S_OK : S_FALSE;
}

HRESULT CPcmtapProp::Apply() {
    if (!m_pFilter) return E_UNEXPECTED;
    if (m_hwnd) m_bMute = dlg::IsDlgButtonChecked(m_hwnd, IDC_MUTE) == dlg::BST_CHECKED;
    const HRESULT hr = m_pFilter->SetMute(&m_bMute);
    if (FAILED(hr)) return hr;
    m_bDirty = false;
    return S_OK;
}

HRESULT CPcmtapProp::Help(LPCWSTR) {
    return E_NOTIMPL;
}

HRESULT CPcmtapProp::TranslateAccelerator(MSG*) {
    return S_FALSE;
}

void CPcmtapProp::SetDirty() {
    // The site hears only the change from clean to dirty, not each further click before Apply.
    if (m_bDirty) return;
    m_bDirty = true;
    if (m_pSite) m_pSite->OnStatusChange(PROPPAGESTATUS_DIRTY);
}

LONG_PTR CPcmtapProp::DialogProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    auto* w = static_cast<dlg::Window*>(hwnd);
    if (msg == dlg::WM_INITDIALOG) w->user = lParam;
    auto* self = reinterpret_cast<CPcmtapProp*>(w->user);
    if (!self) return FALSE;
    // Set here because OnMessage needs the handle while CreateDialogParamW has not yet returned it
    // to Activate.
    if (msg == dlg::WM_INITDIALOG) self->m_hwnd = hwnd;
    const LONG_PTR handled = self->OnMessage(msg, wParam, lParam);
    if (msg == dlg::WM_DESTROY) {
        // Whoever destroyed it (the page or its frame), the page has no window now.
        w->user = 0;
        self->m_hwnd = nullptr;
    }
    return handled;
}

LONG_PTR CPcmtapProp::OnMessage(UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
        case dlg::WM_INITDIALOG:
            // Without a filter (objects refused) the box stays unset.
            if (m_pFilter && SUCCEEDED(m_pFilter->GetMute(&m_bMute)))
                dlg::CheckDlgButton(m_hwnd, IDC_MUTE,
                                    m_bMute ? dlg::BST_CHECKED : dlg::BST_UNCHECKED);
            return TRUE;
        case dlg::WM_COMMAND: {
            if (dlg::CommandId(wParam) != IDC_MUTE || !m_pFilter) return FALSE;
            // A local, not m_bMute, which must keep the state that WM_DESTROY puts back.
            bool mute = dlg::IsDlgButtonChecked(m_hwnd, IDC_MUTE) == dlg::BST_CHECKED;
            SetDirty();
            // Heard at once, before Apply.
            m_pFilter->SetMute(&mute);
            return TRUE;
        }
        case dlg::WM_DESTROY:
            // A state tried here but not applied is undone.
            if (m_pFilter) m_pFilter->SetMute(&m_bMute);
            return TRUE;
        case dlg::WM_STYLECHANGING:
            // Keeps the control-parent style through changes of the extended style, so that Tab in
            // the frame's dialog can reach the check box.
            if (static_cast<int>(wParam) == dlg::GWL_EXSTYLE)
                reinterpret_cast<dlg::STYLESTRUCT*>(lParam)->styleNew |= dlg::WS_EX_CONTROLPARENT;
            return TRUE;
        default:
            return FALSE;
    }
}

}  // namespace pcmtap
