#pragma once
// What the fuzz targets share: a scratch folder of this process, and one program
// with its audio system on the simulated clock (null output), made at first use.
// A target leaves the process as it found it: what an input made is released
// before the next input, and the clock moves on so that nothing waits for it.
#include <cstddef>
#include <cstdint>
#include <string>

class CProgram;

namespace fuzz {

// The folder, removed at exit.
const std::string& ScratchDir();
// Writes the bytes to a file of the scratch folder and returns its path.
std::string WriteScratch(const std::string& name, const std::uint8_t* data, std::size_t size);
// The simulated clock and a null sound output, and in the scratch folder the
// demo's media and a collection, so that program text may name them; once.
void UseScratchMedia();
// A program with its audio system, for the process (after UseScratchMedia).
CProgram& AudioProgram();
// Lets `ms` milliseconds of simulated time pass (timers, the engine's work, blocks).
void Advance(std::uint32_t ms);

}  // namespace fuzz
