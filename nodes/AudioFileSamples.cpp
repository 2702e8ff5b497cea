/*
 * Reads a whole sound file into memory in one call, letting ExtAudioFile do the conversion to mono
 * float at the engine's rate. The order matters: the file's own format supplies the channel count
 * and rate, the client format must be set before reading so that samples arrive converted, and the
 * length scaled by the two rates sizes the buffer. Each step that fails logs its reason and ends
 * the read without a result.
 */
#include "nodes/AudioFileSamples.h"

#include <cstdint>
#include <limits>

#include "engine/Settings.h"

namespace tessaly {

std::optional<std::vector<float>> readMonoSamplesAtEngineRate(const platform::URL& url, const LogLocation& where,
                                                              const char* tooLongText) {
    using namespace platform;
    ExtAudioFileRef file = nullptr;
    OSStatus status = ExtAudioFileOpenURL(url, &file);
    // Returns before the closer below exists, so a file that did not open is not disposed.
    if (status != noErr) {
        Log("ExtAudioFileOpenURL FAILED, Error =", status, where);
        return std::nullopt;
    }
    // The file is closed on every path out.
    struct Closer {
        ExtAudioFileRef f;
        ~Closer() { ExtAudioFileDispose(f); }
    } closer{file};

    AudioStreamBasicDescription fileFormat;
    uint32_t size = sizeof(fileFormat);
    status = ExtAudioFileGetProperty(file, kExtAudioFileProperty_FileDataFormat, &size, &fileFormat);
    if (status != noErr) {
        Log("ExtAudioFileGetProperty(kExtAudioFileProperty_FileDataFormat) FAILED, Error =", status, where);
        return std::nullopt;
    }
    if (fileFormat.mChannelsPerFrame > 2) {
        Log("Unsupported Format, channel count is greater than stereo", where);
        return std::nullopt;
    }

    AudioStreamBasicDescription client;
    client.mSampleRate = Settings::sampleRate();
    client.mFormatID = kAudioFormatLinearPCM;
    client.mFormatFlags = kAudioFormatFlagIsFloat | kAudioFormatFlagIsPacked;
    // These sizes must agree: 32 bits in one channel make 4 bytes a frame, and a packet of linear
    // PCM is one frame.
    client.mBitsPerChannel = 32;
    client.mChannelsPerFrame = 1;
    client.mBytesPerFrame = 4;
    client.mBytesPerPacket = 4;
    client.mFramesPerPacket = 1;
    status = ExtAudioFileSetProperty(file, kExtAudioFileProperty_ClientDataFormat, sizeof(client), &client);
    if (status != noErr) {
        Log("ExtAudioFileSetProperty(kExtAudioFileProperty_ClientDataFormat) FAILED, Error =", status, where);
        return std::nullopt;
    }

    int64_t frames = 0;
    size = sizeof(frames);
    status = ExtAudioFileGetProperty(file, kExtAudioFileProperty_FileLengthFrames, &size, &frames);
    if (status != noErr) {
        Log("ExtAudioFileGetProperty(kExtAudioFileProperty_FileLengthFrames) FAILED, Error =", status, where);
        return std::nullopt;
    }
    // The length is in the file's rate; the client rate may make it longer. A sound whose byte
    // size does not fit 32 bits is refused rather than ending the program.
    const double rateRatio = fileFormat.mSampleRate > 0 ? client.mSampleRate / fileFormat.mSampleRate : 1.0;
    // The extra frame leaves room for rounding in the converter. For example, 1000 frames at 22050
    // Hz read at 44100 Hz give 2001. It also keeps the buffer from being empty when the file has
    // no frames.
    const double clientFrames = double(frames) * rateRatio + 1.0;
    // Written as a negated comparison so that NaN is refused too. It must precede the cast to
    // uint32_t, which is undefined for values out of range.
    if (frames < 0 || !(clientFrames * 4.0 <= double(std::numeric_limits<uint32_t>::max()))) {
        Log(tooLongText, frames, "frames", where);
        return std::nullopt;
    }
    const auto capacity = uint32_t(clientFrames);
    std::vector<float> samples(capacity);
    AudioBufferList list;
    list.mNumberBuffers = 1;
    list.mBuffers[0].mNumberChannels = 1;
    list.mBuffers[0].mDataByteSize = capacity * 4;
    list.mBuffers[0].mData = samples.data();
    // Goes in as the room available and comes back as the frames delivered, so the resize below
    // cuts off the unused tail. A count of 0 gives an empty vector, not nullopt.
    uint32_t read = capacity;
    status = ExtAudioFileRead(file, &read, &list);
    if (status != noErr) {
        Log("Error =", status, where);
        return std::nullopt;
    }
    samples.resize(read);
    return samples;
}

}  // namespace tessaly
