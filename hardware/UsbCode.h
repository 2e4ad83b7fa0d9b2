#pragma once
// One unit slot: finds the attached units, opens one exclusively and makes the
// 16-byte request / 8-byte report exchange with it.
#include "platform/os/BaseTypes.h"
#include "platform/usb/UnitSocket.h"

class CUsbCode {
public:
    static constexpr int kPathSize = MAX_PATH;
    static constexpr const char* kOpenFailedCaption = "Failed to open Device";
    static constexpr const char* kCloseFailedCaption = "Failed to close Device";

    CUsbCode() = default;
    ~CUsbCode();
    CUsbCode(const CUsbCode&) = delete;
    CUsbCode& operator=(const CUsbCode&) = delete;

    // Writes the paths of up to nMax units, in their stable order, into apDevices
    // (cut to 259 bytes, always terminated); returns how many it wrote.
    int Scan(char (*apDevices)[kPathSize], int nMax);
    // Exclusive open; on failure the message box "Failed to open Device" says why.
    bool Open(const char* pszDeviceName);
    // 1 when an open unit was closed cleanly, else 0; the slot is closed after.
    int Close();
    // One exchange of m_abOut and m_abIn; 1 when exactly 8 report bytes came back.
    int SendSpecialPacket();
    bool IsOpen() const { return m_hDevice.IsOpen(); }

    // Thread notes: a slot has no lock of its own; its owner serialises every
    // call and every access to the buffers (CGlobal: its device lock).
    //   m_abOut          filled by the owner before an exchange, sent by it.
    //   m_abIn           written by an exchange, read by the owner after it.
    //   m_hDevice        opened, closed and used by the calls above.
    BYTE m_abOut[usb::kRequestSize] = {};
    BYTE m_abIn[usb::kReportSize] = {};

private:
    usb::UnitConnection m_hDevice;
};
