#pragma once
// The stream an instrument collection is read through when its file may be
// scrambled (".qvs"): every byte of a scrambled file is the plain byte
// combined with one fixed byte by exclusive or. Plain or scrambled is decided
// at the first read: a plain collection starts with 'R' (its RIFF header).
#include <atomic>
#include <cstddef>

#include "document/ReadStream.h"
#include "platform/com/ComPtr.h"
#include "platform/music/DMusicLoader.h"

class CDLSStream final : public CReadStream {
public:
    static constexpr BYTE kScrambleByte = 0xA5;

    CDLSStream() = default;
    CDLSStream(const CDLSStream&) = delete;
    CDLSStream& operator=(const CDLSStream&) = delete;

    // Keeps the path and opens the file; E_FAIL when it is no readable regular file.
    HRESULT Open(const char* pszPath);
    // Reads another stream from its start instead (a file inside a bundle).
    HRESULT Open(IStream* pSource);

    // Combines every byte with the scramble byte: scrambles a plain buffer and
    // unscrambles a scrambled one.
    static void Scramble(BYTE* pb, std::size_t cb);

    ULONG AddRef() override;
    ULONG Release() override;

    HRESULT Read(void* pv, ULONG cb, ULONG* pcbRead) override;
    HRESULT Seek(LARGE_INTEGER dlibMove, DWORD dwOrigin, ULARGE_INTEGER* plibNewPosition) override;
    HRESULT Stat(STATSTG* pstatstg, DWORD grfStatFlag) override;
    // A new stream from the start, deciding again at its first read.
    HRESULT Clone(IStream** ppstm) override;

    // A collection needs no loader: none is given.
    HRESULT GetLoader(IDirectMusicLoader** ppLoader) override;

    bool IsScrambled() const { return m_bScrambled; }
    const char* GetPath() const { return m_szPath; }

private:
    ~CDLSStream();

    // Thread notes:
    //   m_lRefCount         atomic; any thread.
    //   every other field   the one thread reading from the stream at a time (a
    //                       loader's load).
    ULONGLONG m_ullBytesRead = 0;  // since opening
    bool m_bScrambled = false;
    char m_szPath[MAX_PATH] = {};
    int m_pFile = -1;
    ComPtr<IStream> m_pSource;
    std::atomic<LONG> m_lRefCount{1};
};
