/*
 * Finds units and takes one connection through open, exchange and close, showing a message box
 * when an open or an explicit close fails. Exchanges use the public buffers, so a caller fills
 * m_abOut before SendSpecialPacket and reads m_abIn after it returns 1.
 */
#include "hardware/UsbCode.h"

#include <cstring>
#include <string>

#include "platform/os/MessageBox.h"
#include "platform/os/Text.h"

namespace {

void ShowFailure(const char* caption, int error, const std::string& detail) {
    std::string text = os::SystemErrorText(error);
    if (!detail.empty()) text += ": " + detail;
    MessageBoxA(nullptr, text.c_str(), caption, MB_OK | MB_ICONERROR);
}

}  // namespace

CUsbCode::~CUsbCode() {
    m_hDevice.Close();
}

int CUsbCode::Scan(char (*apDevices)[kPathSize], int nMax) {
    if (!apDevices || nMax <= 0) return 0;
    std::vector<std::string> units = usb::ScanUnits();
    int n = 0;
    for (; n < nMax && n < static_cast<int>(units.size()); ++n) {
        os::CopyToField(apDevices[n], kPathSize, std::string_view(units[n]));
    }
    return n;
}

bool CUsbCode::Open(const char* pszDeviceName) {
    if (!pszDeviceName) return false;
    std::string detail;
    int err = m_hDevice.Open(pszDeviceName, &detail);
    if (err == 0) return true;
    ShowFailure(kOpenFailedCaption, err, detail);
    return false;
}

int CUsbCode::Close() {
    // Closing a slot that is not open gives 0 without a message, unlike a failed close.
    if (!m_hDevice.IsOpen()) return 0;
    int err = m_hDevice.Close();
    if (err == 0) return 1;
    ShowFailure(kCloseFailedCaption, err, {});
    return 0;
}

int CUsbCode::SendSpecialPacket() {
    if (!m_hDevice.IsOpen()) return 0;
    // Four bytes are set here; the rest of the request goes out as the caller left it.
    m_abOut[0] = 0x08;
    m_abOut[1] = 0x12;
    m_abOut[6] = static_cast<BYTE>(usb::kReportSize);
    m_abOut[7] = 0;
    return m_hDevice.Exchange(m_abOut, m_abIn) ? 1 : 0;
}
