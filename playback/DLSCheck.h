#pragma once
// DLS banks play through FluidSynth's instrument-patch reader, which accepts a truncated bank or
// one whose chunk sizes disagree and plays whatever it finds. The loader walks the RIFF chunk tree
// first (headers and tables only, never the sample data) and refuses a bank whose chunks do not
// nest or whose tables point outside what is there.
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>

namespace tessaly {

// Reads `n` bytes at `offset` into `out`; false when they are not all there.
using ByteReader = std::function<bool(uint64_t offset, uint8_t* out, size_t n)>;

// True when the first twelve bytes name a DLS bank (a RIFF of form 'DLS ').
bool isDLSHeader(std::span<const uint8_t> head);

// Why the bank of `size` bytes is not whole, or nothing when every chunk lies within its parent,
// the RIFF size within the file, the bank's collection header, instruments, pool table and wave
// pool are there, and every table the library's reader indexes holds what it claims: the pool
// table's cues and each cue a wave of the pool, the sample loops and articulation blocks within
// their chunks, each region's wave link a cue, the instrument and region counts present.
std::optional<std::string> dlsStructureFault(const ByteReader& read, uint64_t size);
std::optional<std::string> dlsStructureFault(std::span<const uint8_t> bytes);
// The same of a file; a file that cannot be read is a fault too.
std::optional<std::string> dlsFileFault(const std::string& path);

}  // namespace tessaly
