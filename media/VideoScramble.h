#pragma once
// The scramble of companion videos stored scrambled: the byte order of
// fixed-length blocks is reversed at positions that advance through a table of
// steps. Applying it twice gives the file back, so the same walk scrambles
// (corvel munge-video) and restores (DemungeVideo).
#include <cstdint>
#include <span>

struct VideoScrambleScheme {
    std::uint32_t dwBlockLength;
    std::span<const std::int32_t> steps;
};

// The scheme scrambled videos are made with.
extern const VideoScrambleScheme kVideoScrambleScheme;

// Every step must be at least one block long: a step of 0 would walk on the
// spot for ever, and overlapping blocks would no longer undo themselves.
bool IsValidScrambleScheme(const VideoScrambleScheme& scheme);

// Walks the file in place, stopping at the first block the file does not hold
// whole. False when the file cannot be opened, read or written, or the scheme is
// not valid (the file is then untouched).
bool ScrambleVideoFile(const char* pszFile, const VideoScrambleScheme& scheme);

// Restores a video stored scrambled, in place; does nothing to a file it cannot open.
void DemungeVideo(const char* strFile);
