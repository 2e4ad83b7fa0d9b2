#pragma once
// The server's resources, kept as data: texts, the property page's dialog and
// the registry scripts of its two classes.
#include <string_view>

#include "capture/Dialog.h"

namespace pcmtap {

constexpr int IDS_PROJNAME = 100;
constexpr int IDS_TITLEPcmtapProp = 101;
constexpr int IDS_DOCSTRINGPcmtapProp = 102;
constexpr int IDS_HELPFILEPcmtapProp = 103;
constexpr int IDR_PCMTAP = 104;
constexpr int IDR_PCMTAPPROP = 105;
constexpr int IDD_PCMTAPPROP = 106;
constexpr int IDC_MUTE = 204;

// A text of the string table; empty for an unknown identifier.
std::u16string_view LoadResourceString(int id);
// A registry script; empty for an unknown identifier.
std::string_view LoadRegistryScript(int id);
const dlg::DialogTemplate& PropertyPageDialog();

}  // namespace pcmtap
