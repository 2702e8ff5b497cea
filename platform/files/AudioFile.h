#pragma once
// Audio files in the PCM containers (WAVE, AIFF, CAF), read and written through PCM buffers.
#include <memory>

#include "platform/audio/Buffer.h"
#include "platform/audio/Format.h"
#include "platform/foundation/FileManager.h"

namespace platform {

namespace snd {
class Handle;
}

class AVAudioFile {
public:
    // All three throw platform::Error (OSStatus domain). The container follows the extension
    // (wav/wave, aif/aiff/aifc, caf). The processing format is de-interleaved float32 at the file's
    // rate and channel count, or the common format and layout asked for.
    static std::shared_ptr<AVAudioFile> forReading(const URL& url);
    static std::shared_ptr<AVAudioFile> forReading(const URL& url, AVAudioCommonFormat commonFormat, bool interleaved);
    static std::shared_ptr<AVAudioFile> forWriting(const URL& url, const AudioSettings& settings);
    static std::shared_ptr<AVAudioFile> forWriting(const URL& url, const AudioSettings& settings,
                                                   AVAudioCommonFormat commonFormat, bool interleaved);

    // Closes the file; a written file's header is final from then on.
    ~AVAudioFile();
    AVAudioFile(const AVAudioFile&) = delete;
    AVAudioFile& operator=(const AVAudioFile&) = delete;

    const URL& url() const { return url_; }
    // Frames in the file; grows with writes.
    AVAudioFramePosition length() const;
    const AVAudioFormat& fileFormat() const { return fileFormat_; }
    const AVAudioFormat& processingFormat() const { return processingFormat_; }
    AVAudioFramePosition framePosition() const { return position_; }
    // Clamped to 0...length.
    void setFramePosition(AVAudioFramePosition position);

    // Reads up to the buffer's capacity (or frameCount) from framePosition and sets the buffer's
    // frameLength (0 at the end of the file). The buffer must match the processing format's rate and
    // channel count; any PCM layout is accepted. Throws on a write-only file or a mismatched buffer.
    void read(AVAudioPCMBuffer& buffer);
    void read(AVAudioPCMBuffer& buffer, AVAudioFrameCount frameCount);
    // Writes the buffer's frameLength frames at framePosition, converting to the file's encoding and
    // layout. Throws when the file was opened for reading, the buffer does not match, or the write fails.
    void write(const AVAudioPCMBuffer& buffer);

private:
    AVAudioFile() = default;
    static std::shared_ptr<AVAudioFile> open(const URL& url, std::optional<AVAudioFormat> processing);
    void checkBuffer(const AVAudioPCMBuffer& buffer) const;

    URL url_;
    std::unique_ptr<snd::Handle> handle_;
    AVAudioFormat fileFormat_;
    AVAudioFormat processingFormat_;
    AVAudioFramePosition position_ = 0;
};

using AVAudioFilePtr = std::shared_ptr<AVAudioFile>;

}  // namespace platform
