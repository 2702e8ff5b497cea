#pragma once
// libsndfile handles for the PCM containers (WAVE, AIFF, CAF), shared by the file services.
#include <sndfile.h>

#include <cstdint>
#include <memory>
#include <string>

#include "platform/audio/Format.h"
#include "platform/files/AudioFileTypes.h"

namespace platform::snd {

class Handle {
public:
    ~Handle();
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;

    // Both throw platform::Error with an OSStatus code and a readable description.
    static std::unique_ptr<Handle> openForReading(const std::string& path);
    // The description must be packed linear PCM the container can hold.
    static std::unique_ptr<Handle> create(const std::string& path, AudioFileTypeID type,
                                          const AudioStreamBasicDescription& format);

    // The stored format as a stream description (interleaved, packed).
    const AudioStreamBasicDescription& dataFormat() const { return format_; }
    int64_t frames() const { return frames_; }
    bool writable() const { return writable_; }
    int64_t seek(int64_t frame);
    // Interleaved doubles at full scale 1.0; returns frames read or written, -1 when the data
    // cannot be decoded or written (lastError() says why). 0 is the end of the file.
    int64_t read(double* out, int64_t frames);
    int64_t write(const double* in, int64_t frames);
    // Writes the header so that readers see the frames written so far.
    void sync();
    // Closes the file (the destructor does it too); false when the last of a written file
    // could not be put on disk.
    bool close();
    std::string lastError() const;

private:
    Handle() = default;
    void repairAIFFHeader();
    std::string path_;
    int major_ = 0;
    SNDFILE* file_ = nullptr;
    SF_INFO info_{};
    AudioStreamBasicDescription format_{};
    int64_t frames_ = 0;
    int64_t position_ = 0;
    bool writable_ = false;
    bool isFloat_ = false;
    uint32_t bits_ = 0;
    // Set once the decoder failed (or could not seek): every later read fails too.
    std::string failure_;
    std::unique_ptr<int32_t[]> scratch_;
    size_t scratchSize_ = 0;
};

// The status for a path that cannot be opened for reading: missing, unreadable or not a valid file.
OSStatus statusForUnopenable(const std::string& path);

// The most frames a file of `bytes` bytes can hold: every frame stored as such for PCM
// (`bytesPerFrame` > 0), else the densest a compressed stream gets (silence in FLAC frames or
// Vorbis packets of a few bytes each). A header claiming more is lying.
int64_t plausibleFrames(int64_t bytes, uint32_t bytesPerFrame);

}  // namespace platform::snd
