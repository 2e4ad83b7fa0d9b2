/*
 * Answers lookups by identifier from constants built into the server, so nothing is allocated and
 * the returned views and reference stay valid as long as the module is loaded.
 */
#include "capture/Resources.h"

#include <iterator>

namespace pcmtap {
namespace {

// The registration code puts the module's path in place of %MODULE%. NoRemove protects the CLSID
// key, which all classes share, when the script is undone; ForceRemove clears the class's own key
// before writing it. The class identifier must equal CLSID_Pcmtap, which DllGetClassObject
// compares with.
constexpr std::string_view kFilterScript = R"(HKCR
{
    DMO.Pcmtap.1 = s 'CPcmtap Class'
    {
        CLSID = s '{8E3CED0B-672E-4F8E-93D7-B8620F11C80A}'
    }
    DMO.Pcmtap = s 'CPcmtap Class'
    {
        CLSID = s '{8E3CED0B-672E-4F8E-93D7-B8620F11C80A}'
        CurVer = s 'DMO.Pcmtap.1'
    }
    NoRemove CLSID
    {
        ForceRemove {8E3CED0B-672E-4F8E-93D7-B8620F11C80A} = s 'CPcmtap Class'
        {
            ProgID = s 'DMO.Pcmtap.1'
            VersionIndependentProgID = s 'DMO.Pcmtap'
            InprocServer32 = s '%MODULE%'
            {
                val ThreadingModel = s 'Both'
            }
        }
    }
}
)";

// Same layout for the property page; its identifier must equal CLSID_PcmtapProp.
constexpr std::string_view kPageScript = R"(HKCR
{
    DMO.PcmtapProp.1 = s 'CPcmtapProp Class'
    {
        CLSID = s '{8AA62AC1-E7FF-4B47-9C7C-CAA879A2CBC7}'
    }
    DMO.PcmtapProp = s 'CPcmtapProp Class'
    {
        CLSID = s '{8AA62AC1-E7FF-4B47-9C7C-CAA879A2CBC7}'
        CurVer = s 'DMO.PcmtapProp.1'
    }
    NoRemove CLSID
    {
        ForceRemove {8AA62AC1-E7FF-4B47-9C7C-CAA879A2CBC7} = s 'CPcmtapProp Class'
        {
            ProgID = s 'DMO.PcmtapProp.1'
            VersionIndependentProgID = s 'DMO.PcmtapProp'
            InprocServer32 = s '%MODULE%'
            {
                val ThreadingModel = s 'Both'
            }
        }
    }
}
)";

// In dialog units: the box ends at 46 across and 47 down, inside the 133 by 61 page. An automatic
// check box flips itself, so the page's command handler already reads the new state.
constexpr dlg::ControlTemplate kPageControls[] = {
    {IDC_MUTE, "Button", u"Mute", dlg::BS_AUTOCHECKBOX | dlg::WS_VISIBLE | dlg::WS_TABSTOP, 12, 39,
     34, 8},
};

constexpr dlg::DialogTemplate kPageDialog = {
    IDD_PCMTAPPROP, dlg::WS_CHILD | dlg::DS_CONTROL, 133, 61, u"MS Shell Dlg", 8,
    kPageControls,  std::size(kPageControls),
};

}  // namespace

std::u16string_view LoadResourceString(int id) {
    switch (id) {
        case IDS_PROJNAME:
        case IDS_TITLEPcmtapProp:
            return u"Pcmtap";
        case IDS_DOCSTRINGPcmtapProp:
        case IDS_HELPFILEPcmtapProp:
            return u"Pcmtap Property Page";
        default:
            return {};
    }
}

std::string_view LoadRegistryScript(int id) {
    if (id == IDR_PCMTAP) return kFilterScript;
    if (id == IDR_PCMTAPPROP) return kPageScript;
    return {};
}

const dlg::DialogTemplate& PropertyPageDialog() {
    return kPageDialog;
}

}  // namespace pcmtap
