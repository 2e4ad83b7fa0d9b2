// corvel scramble IN OUT: makes the scrambled form (".qvs") of an instrument
// collection, or the plain collection back from a scrambled one.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "document/DLSStream.h"
#include "platform/os/Files.h"
#include "tools/corvel/Command.h"

namespace {

// Fills `p` as far as the file goes; false on a read error.
bool ReadFully(int fd, BYTE* p, std::size_t n, std::size_t* got) {
    bool failed = false;
    *got = os::ReadAll(fd, p, n, &failed);
    return !failed;
}

int Fail(const char* what, const std::string& path) {
    std::fprintf(stderr, "corvel scramble: %s %s: %s\n", what, path.c_str(), std::strerror(errno));
    return 1;
}

int RunScramble(int argc, char** argv) {
    if (argc != 3) return corvel_tool::UsageError("scramble", "wants two files, IN and OUT");
    const std::string in = argv[1], out = argv[2];
    int fdIn = ::open(in.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    struct stat st {};
    if (fdIn < 0) return Fail("cannot read", in);
    if (::fstat(fdIn, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fdIn);
        std::fprintf(stderr, "corvel scramble: %s is not a file\n", in.c_str());
        return 1;
    }
    std::vector<BYTE> buf(1 << 16);
    std::size_t got = 0;
    if (!ReadFully(fdIn, buf.data(), buf.size(), &got)) {
        ::close(fdIn);
        return Fail("cannot read", in);
    }
    // A collection starts with its RIFF header; so does a scrambled one, unscrambled.
    BYTE head[4] = {};
    std::memcpy(head, buf.data(), std::min<std::size_t>(got, 4));
    const bool bPlain = got >= 4 && std::memcmp(head, "RIFF", 4) == 0;
    CDLSStream::Scramble(head, sizeof head);
    if (!bPlain && !(got >= 4 && std::memcmp(head, "RIFF", 4) == 0)) {
        ::close(fdIn);
        std::fprintf(stderr, "corvel scramble: %s is neither a collection nor a scrambled one\n",
                     in.c_str());
        return 1;
    }
    // Into a file beside OUT that takes its place when whole; OUT may be IN.
    std::string tmp = out + ".XXXXXX";
    int fdOut = ::mkostemp(tmp.data(), O_CLOEXEC);
    if (fdOut < 0) {
        ::close(fdIn);
        return Fail("cannot write", out);
    }
    bool ok = true;
    while (ok && got) {
        CDLSStream::Scramble(buf.data(), got);
        ok = os::WriteAll(fdOut, buf.data(), got) && ReadFully(fdIn, buf.data(), buf.size(), &got);
    }
    ::close(fdIn);
    ok = ok && ::fchmod(fdOut, 0644) == 0 && ::fsync(fdOut) == 0;
    ok = (::close(fdOut) == 0) && ok;
    if (!ok || ::rename(tmp.c_str(), out.c_str()) != 0) {
        int e = errno;
        ::unlink(tmp.c_str());
        errno = e;
        return Fail("cannot write", out);
    }
    std::printf("%s %s into %s\n", bPlain ? "scrambled" : "unscrambled", in.c_str(), out.c_str());
    return 0;
}

corvel_tool::CommandRegistrar reg(
    "scramble",
    {"scramble IN OUT", "scramble a collection (or unscramble)",
     "Writes OUT, every byte of IN combined with 0xA5: a DLS or SoundFont file becomes the\n"
     ".qvs file a program's DLS element with Encrypted=\"1\" names, and back.\n",
     "scramble Kit.dls Kit.qvs"},
    &RunScramble);

}  // namespace
