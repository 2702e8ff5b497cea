// deps: playback
// max_len: 8192 (a header and a few tracks; real songs only slow the walk)
// Standard MIDI Files from outside loaded into a music sequence, written out and loaded again.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/Log.h"
#include "playback/MusicSequence.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool quiet = [] {
        tessaly::logEnabled = false;
        return true;
    }();
    (void)quiet;
    if (size > (1u << 20)) return 0;
    using namespace tessaly;
    MusicSequence seq = nullptr;
    NewMusicSequence(&seq);
    if (MusicSequenceFileLoadData(seq, std::span<const uint8_t>(data, size), 0, 0) == platform::noErr) {
        std::vector<uint8_t> out;
        if (MusicSequenceFileCreateData(seq, kMusicSequenceFile_MIDIType, kMusicSequenceFileFlags_EraseFile, 480, &out) !=
            platform::noErr)
            __builtin_trap();
        MusicSequence again = nullptr;
        NewMusicSequence(&again);
        // What we write, we read.
        if (MusicSequenceFileLoadData(again, out, 0, 0) != platform::noErr) __builtin_trap();
        double seconds = 0;
        MusicSequenceGetSecondsForBeats(again, 16, &seconds);
        if (!(seconds >= 0)) __builtin_trap();
        DisposeMusicSequence(again);
    }
    DisposeMusicSequence(seq);
    return 0;
}
