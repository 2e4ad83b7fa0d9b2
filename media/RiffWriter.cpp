/*
 * Streams RIFF chunks to disk through one buffer and goes back to fill in each size once the
 * chunk's length is known. Create comes first, CreateChunk and Write append at m_pos, Ascend
 * patches a size, and Close sends out what is left. Bytes before m_flushed are on disk and the
 * next m_used bytes sit in m_buffer, so m_pos equals m_flushed + m_used.
 */
#include "media/RiffWriter.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace media {

CRiffWriter::~CRiffWriter() {
    Close();
}

bool CRiffWriter::Create(const char* path) {
    Close();
    if (!path || !*path) return false;
    m_fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    m_bFailed = false;
    m_pos = m_flushed = 0;
    m_used = 0;
    return m_fd >= 0;
}

bool CRiffWriter::Flush() {
    std::size_t done = 0;
    while (done < m_used) {
        const ssize_t n =
            ::pwrite(m_fd, m_buffer + done, m_used - done, static_cast<off_t>(m_flushed + done));
        // m_bFailed stays set until the next Create, so Write refuses everything after a failed
        // flush.
        if (n <= 0) {
            m_bFailed = true;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    m_flushed += m_used;
    m_used = 0;
    return true;
}

bool CRiffWriter::WriteAt(ULONGLONG offset, const void* data, std::size_t size) {
    // Still in the buffer: patch it there.
    if (offset >= m_flushed) {
        std::memcpy(m_buffer + (offset - m_flushed), data, size);
        return true;
    }
    // A field may begin on disk and end in the buffer. Flushing first keeps its old buffered bytes
    // from overwriting the patch later.
    if (!Flush()) return false;
    return ::pwrite(m_fd, data, size, static_cast<off_t>(offset)) == static_cast<ssize_t>(size);
}

LONG CRiffWriter::Write(const void* data, LONG size) {
    if (m_fd < 0 || m_bFailed || size < 0 || (!data && size)) return -1;
    const auto* p = static_cast<const BYTE*>(data);
    LONG done = 0;
    while (done < size) {
        if (m_used == sizeof m_buffer && !Flush()) return done;
        const std::size_t n =
            std::min(sizeof m_buffer - m_used, static_cast<std::size_t>(size - done));
        std::memcpy(m_buffer + m_used, p + done, n);
        m_used += n;
        m_pos += n;
        done += static_cast<LONG>(n);
    }
    return done;
}

bool CRiffWriter::CreateChunk(MMCKINFO* ck, bool riff) {
    if (!ck || m_fd < 0) return false;
    if (riff) ck->ckid = MakeFourCC('R', 'I', 'F', 'F');
    const DWORD header[2] = {ck->ckid, ck->cksize};  // as given until the chunk is ascended
    if (Write(header, sizeof header) != sizeof header) return false;
    if (riff && Write(&ck->fccType, 4) != 4) return false;
    // The form type belongs to the RIFF chunk's data.
    ck->dwDataOffset = m_pos - (riff ? 4 : 0);
    return true;
}

bool CRiffWriter::Ascend(MMCKINFO* ck) {
    if (!ck || m_fd < 0 || m_pos < ck->dwDataOffset) return false;
    const ULONGLONG size = m_pos - ck->dwDataOffset;
    if (size > kMaxChunkSize) return false;  // no size field can say it
    // The pad byte is left out of this chunk's size but moves m_pos, so an enclosing chunk counts
    // it: 5 data bytes store size 5 and take 6. Inner chunks are therefore ascended before outer
    // ones.
    if (size & 1) {
        const BYTE pad = 0;
        if (Write(&pad, 1) != 1) return false;
    }
    ck->cksize = static_cast<DWORD>(size);
    // The size field is the four bytes before the data. A RIFF chunk at offset 0 has its data at
    // 12 - 4 = 8 and its size at 4.
    return WriteAt(ck->dwDataOffset - 4, &ck->cksize, 4);
}

bool CRiffWriter::Close() {
    if (m_fd < 0) return false;
    // An earlier failed flush makes the result false even when this one succeeds.
    bool ok = Flush() && !m_bFailed;
    if (::close(m_fd) != 0) ok = false;
    m_fd = -1;
    return ok;
}

}  // namespace media
