/*
 * Reverses blocks of bytes in a file, in place, at offsets spaced out by a table of steps.
 * ScrambleVideoFile checks the scheme, then reads, reverses and writes one block at a time, so a
 * failure midway leaves the earlier blocks already reversed. DemungeVideo runs the same walk with
 * the built-in scheme.
 */
#include "media/VideoScramble.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

namespace {

constexpr std::int32_t kSteps[] = {1024, 1536, 4096, 2048, 3072, 8192, 1280, 6144};

// Whole reads and writes at 64-bit positions.
bool ReadAt(int fd, unsigned char* p, std::size_t n, off_t pos) {
    while (n > 0) {
        const ssize_t r = pread(fd, p, n, pos);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        p += r;
        n -= static_cast<std::size_t>(r);
        pos += r;
    }
    return true;
}

bool WriteAt(int fd, const unsigned char* p, std::size_t n, off_t pos) {
    while (n > 0) {
        const ssize_t r = pwrite(fd, p, n, pos);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        p += r;
        n -= static_cast<std::size_t>(r);
        pos += r;
    }
    return true;
}

}  // namespace

const VideoScrambleScheme kVideoScrambleScheme{1024, kSteps};

bool IsValidScrambleScheme(const VideoScrambleScheme& scheme) {
    if (scheme.dwBlockLength == 0 || scheme.steps.empty()) return false;
    return std::all_of(scheme.steps.begin(), scheme.steps.end(), [&](std::int32_t s) {
        // The sign is tested before the cast, since a negative step would turn into a large
        // unsigned number and pass.
        return s > 0 && static_cast<std::uint32_t>(s) >= scheme.dwBlockLength;
    });
}

bool ScrambleVideoFile(const char* pszFile, const VideoScrambleScheme& scheme) {
    if (!pszFile || !IsValidScrambleScheme(scheme)) return false;
    const int fd = open(pszFile, O_RDWR | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st {};
    bool ok = fstat(fd, &st) == 0;
    std::vector<unsigned char> block(scheme.dwBlockLength);
    std::size_t index = 0;
    // The step is added before index moves on. With the built-in table the blocks start at 0,
    // 1024, 2560 and 6656, and the bytes from 2048 to 2559 stay as they are. In a 2500-byte file
    // the walk ends at 2560, where the signed remainder is -60.
    for (off_t pos = 0; ok && st.st_size - pos >= static_cast<off_t>(block.size());
         pos += scheme.steps[index], index = (index + 1) % scheme.steps.size()) {
        ok = ReadAt(fd, block.data(), block.size(), pos);
        std::reverse(block.begin(), block.end());
        ok = ok && WriteAt(fd, block.data(), block.size(), pos);
    }
    // close comes first in the expression so that it runs even when ok is false.
    return close(fd) == 0 && ok;
}

void DemungeVideo(const char* strFile) {
    ScrambleVideoFile(strFile, kVideoScrambleScheme);
}
