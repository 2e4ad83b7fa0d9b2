/*
 * Defines the signed 32-bit status that the component code returns, with its tests, its constants
 * and the conversion from system error numbers. The top bit marks failure, so the sign alone
 * decides between success and failure.
 */
#pragma once
// Status codes with the values the platform gives them, so codes read from
// traces or compared by callers mean the same thing.
#include "platform/os/BaseTypes.h"

using HRESULT = std::int32_t;

// S_FALSE passes too, so a caller that must tell it from S_OK has to compare the value itself.
constexpr bool SUCCEEDED(HRESULT hr) {
    return hr >= 0;
}
constexpr bool FAILED(HRESULT hr) {
    return hr < 0;
}

// Failure codes exceed the positive range of the signed type, and the cast keeps their bits:
// 0x80004005 becomes -2147467259.
constexpr HRESULT MakeHresult(std::uint32_t v) {
    return static_cast<HRESULT>(v);
}

constexpr HRESULT S_OK = 0;
constexpr HRESULT S_FALSE = 1;
constexpr HRESULT E_NOTIMPL = MakeHresult(0x80004001u);
constexpr HRESULT E_NOINTERFACE = MakeHresult(0x80004002u);
constexpr HRESULT E_POINTER = MakeHresult(0x80004003u);
constexpr HRESULT E_ABORT = MakeHresult(0x80004004u);
constexpr HRESULT E_FAIL = MakeHresult(0x80004005u);
constexpr HRESULT E_UNEXPECTED = MakeHresult(0x8000FFFFu);
// These four equal what HRESULT_FROM_WIN32 gives for errors 5, 6, 14 and 87.
constexpr HRESULT E_ACCESSDENIED = MakeHresult(0x80070005u);
constexpr HRESULT E_HANDLE = MakeHresult(0x80070006u);
constexpr HRESULT E_OUTOFMEMORY = MakeHresult(0x8007000Eu);
constexpr HRESULT E_INVALIDARG = MakeHresult(0x80070057u);

constexpr HRESULT CLASS_E_NOAGGREGATION = MakeHresult(0x80040110u);
constexpr HRESULT CLASS_E_CLASSNOTAVAILABLE = MakeHresult(0x80040111u);
constexpr HRESULT REGDB_E_CLASSNOTREG = MakeHresult(0x80040154u);
constexpr HRESULT CO_E_NOTINITIALIZED = MakeHresult(0x800401F0u);
constexpr HRESULT SELFREG_E_CLASS = MakeHresult(0x80040201u);

constexpr HRESULT STG_E_FILENOTFOUND = MakeHresult(0x80030002u);
constexpr HRESULT STG_E_READFAULT = MakeHresult(0x8003001Eu);
constexpr HRESULT STG_E_WRITEFAULT = MakeHresult(0x8003001Du);
constexpr HRESULT STG_E_INVALIDFUNCTION = MakeHresult(0x80030001u);

// Same number as SELFREG_E_CLASS: codes starting 0x8004 can mean different things depending on the
// interface that returns them.
constexpr HRESULT DMO_E_INVALIDSTREAMINDEX = MakeHresult(0x80040201u);
constexpr HRESULT DMO_E_INVALIDTYPE = MakeHresult(0x80040202u);
constexpr HRESULT DMO_E_TYPE_NOT_SET = MakeHresult(0x80040203u);
constexpr HRESULT DMO_E_NOTACCEPTING = MakeHresult(0x80040204u);
constexpr HRESULT DMO_E_TYPE_NOT_ACCEPTED = MakeHresult(0x80040205u);
constexpr HRESULT DMO_E_NO_MORE_ITEMS = MakeHresult(0x80040206u);

// System error numbers folded into a status, as the platform does.
constexpr HRESULT HRESULT_FROM_WIN32(std::uint32_t err) {
    // Error 2 becomes 0x80070002. Zero stays S_OK, and a value with the top bit set is taken as a
    // finished status and passed through unchanged.
    return static_cast<std::int32_t>(err) <= 0 ? static_cast<HRESULT>(err)
                                               : MakeHresult((err & 0xFFFFu) | 0x80070000u);
}
