#pragma once
// The capture filter's property page: one "Mute" check box. A toggle is heard
// at once; Apply makes it the state to keep, and closing the page without
// Apply puts back the state the page last read or applied.
#include "capture/IPcmtap.h"
#include "platform/com/ComObject.h"
#include "platform/dmo/PropertyPage.h"

namespace pcmtap {

class CPcmtapProp final : public com::ComObject<IPropertyPage> {
public:
    CPcmtapProp();
    ~CPcmtapProp() override;

    HRESULT SetPageSite(IPropertyPageSite* pPageSite) override;
    HRESULT Activate(HWND hWndParent, const RECT* pRect, BOOL bModal) override;
    HRESULT Deactivate() override;
    HRESULT GetPageInfo(PROPPAGEINFO* pPageInfo) override;
    HRESULT SetObjects(ULONG cObjects, IUnknown** ppUnk) override;
    HRESULT Show(UINT nCmdShow) override;
    HRESULT Move(const RECT* pRect) override;
    HRESULT IsPageDirty() override;
    HRESULT Apply() override;
    HRESULT Help(LPCWSTR pszHelpDir) override;
    HRESULT TranslateAccelerator(MSG* pMsg) override;

private:
    static LONG_PTR DialogProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
    LONG_PTR OnMessage(UINT msg, WPARAM wParam, LPARAM lParam);
    void SetDirty();

    ComPtr<IPropertyPageSite> m_pSite;
    HWND m_hwnd = nullptr;
    bool m_bDirty = false;
    SIZE m_size{};
    ComPtr<IPcmtap> m_pFilter;
    bool m_bMute = false;
};

}  // namespace pcmtap
