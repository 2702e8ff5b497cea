// The PCM path: any file the extended audio file service opens, into integer PCM in WAVE, AIFF or CAF.
#include <memory>
#include <vector>

#include "engine/Log.h"
#include "files/FileNames.h"
#include "files/FormatConverter.h"
#include "platform/files/AudioFile.h"
#include "platform/files/ExtAudioFile.h"

namespace tessaly {

using namespace platform;

namespace {
const char* const kConvertToPCM = "convertToPCM(completionHandler:)";
// Size of the copy buffer in convertToPCM; readsCleanly derives its frame count from it.
constexpr uint32_t kBufferBytes = 32768;

// Whether the file reads to its end, without an error, through the reader that will read its
// copy: a malformed file must not come out of the shortcut as if it had been converted.
bool readsCleanly(const URL& url) {
    try {
        auto file = AVAudioFile::forReading(url);
        // 32768 / 4 gives 8192 frames for each read.
        auto buffer = AVAudioPCMBuffer::make(file->processingFormat(), kBufferBytes / 4);
        if (!buffer) return false;
        AVAudioFramePosition total = 0;
        // An empty buffer marks the end of the data. Comparing the sum with the declared length
        // then catches a file that stops early without raising an error.
        do {
            file->read(*buffer);
            total += buffer->frameLength();
        } while (buffer->frameLength() > 0);
        return total == file->length();
    } catch (const Error&) {
        return false;
    }
}
}  // namespace

// Runs to the end on the calling thread, so the handler is called before this returns. Both files
// get the same client format, which leaves decoding and rate or channel changes to the read side;
// the loop only moves finished frames from one file to the other.
void FormatConverter::convertToPCM(CompletionHandler completionHandler) {
    auto fail = [&](const std::string& message) {
        if (completionHandler) completionHandler(makeError(message));
    };
    if (!inputURL) return fail("Input file can't be nil.");
    if (!outputURL) return fail("Output file can't be nil.");
    if (!options || !options->format) return fail("Options can't be nil.");
    if (!workingURL_) return fail("Output file can't be nil.");

    AudioFileTypeID fileType = 0;
    const std::string& format = *options->format;
    if (format == "aif") fileType = kAudioFileAIFFType;
    else if (format == "wav") fileType = kAudioFileWAVEType;
    else if (format == "caf") fileType = kAudioFileCAFType;
    else return fail("Output file must be caf, wav or aif.");

    ExtAudioFileRef input = nullptr;
    ExtAudioFileRef output = nullptr;
    // False when the output's last frames (a rate converter's tail, written as it closes) did
    // not reach the disk.
    auto closeFiles = [&] {
        // Each reference is set to null after its disposal, so a second call does nothing. The
        // error paths rely on this, since failAndDelete may follow a closeFiles that has already
        // run.
        if (input && ExtAudioFileDispose(input) != noErr)
            Log("Error disposing input file, could have a memory leak", logAt("closeFiles()"));
        input = nullptr;
        bool written = true;
        if (output && ExtAudioFileDispose(output) != noErr) {
            Log("Error disposing output file, could have a memory leak", logAt("closeFiles()"));
            written = false;
        }
        output = nullptr;
        return written;
    };

    if (ExtAudioFileOpenURL(*inputURL, &input) != noErr || !input) {
        closeFiles();
        return fail("Unable to open the input file.");
    }
    AudioStreamBasicDescription source{};
    uint32_t size = sizeof source;
    if (ExtAudioFileGetProperty(input, kExtAudioFileProperty_FileDataFormat, &size, &source) != noErr) {
        closeFiles();
        return fail("Unable to get the input file data format.");
    }

    AudioStreamBasicDescription destination{};
    // Rate and channel count follow the source unless the options set them.
    destination.mSampleRate = options->sampleRate.value_or(source.mSampleRate);
    destination.mFormatID = kAudioFormatLinearPCM;
    destination.mFramesPerPacket = 1;
    destination.mChannelsPerFrame = options->channels.value_or(source.mChannelsPerFrame);
    uint32_t bits = options->bitDepth.value_or(source.mBitsPerChannel);
    // The rule only lowers the depth: asking for 24 from a 16-bit source gives 16, asking for 16
    // from a 24-bit source gives 16 too.
    if (options->bitDepthRule == BitDepthRule::lessThanOrEqual) bits = std::min(bits, source.mBitsPerChannel);
    // Compressed sources carry no depth of their own.
    if (bits == 0) bits = 16;
    // Multiplied in 64 bits so that a huge channel count or depth cannot wrap into a plausible
    // small frame size. Two channels of 24 bits make 48 bits, hence 6 bytes per frame.
    uint64_t frameBits = uint64_t(destination.mChannelsPerFrame) * bits;
    destination.mBitsPerChannel = bits;
    destination.mBytesPerFrame = frameBits <= UINT32_MAX ? uint32_t(frameBits / 8) : 0;
    // Packed PCM: a packet is one frame, whatever the source's packets were.
    destination.mBytesPerPacket = destination.mBytesPerFrame;
    if (fileType == kAudioFileAIFFType) destination.mFormatFlags = 14;
    else if (fileType == kAudioFileWAVEType && bits == 8) destination.mFormatFlags = 8;
    else destination.mFormatFlags = 12;

    // The shortcut wants the extension, rate, channels and depth all equal. Case is ignored, so
    // WAV matches wav, but aiff does not match aif and is converted. readsCleanly stands last
    // because it reads the whole file, and && skips it when a cheaper test has failed.
    if (lowercased(inputURL->pathExtension()) == format && source.mSampleRate == destination.mSampleRate &&
        source.mChannelsPerFrame == destination.mChannelsPerFrame &&
        source.mBitsPerChannel == destination.mBitsPerChannel && readsCleanly(*inputURL)) {
        Log("No conversion is needed, formats are the same. Copying to", outputURL->absoluteString(),
            logAt(kConvertToPCM));
        // Stays empty when the copy succeeds, so the same handler call below serves both outcomes.
        std::optional<Error> copyError;
        try {
            // The working file was only reserved; the copy takes its place.
            FileManager::defaultManager().removeItem(*workingURL_);
            FileManager::defaultManager().copyItem(*inputURL, *workingURL_);
        } catch (const Error& e) {
            Log(e, logAt(kConvertToPCM));
            copyError = e;
        }
        closeFiles();
        if (completionHandler) completionHandler(copyError);
        return;
    }

    // From here on an output file may exist, so errors go through completionProxy instead of
    // straight to the handler.
    auto failAndDelete = [&](const std::string& message) {
        completionProxy(makeError(message), true, completionHandler);
        closeFiles();
    };
    if (ExtAudioFileCreateWithURL(*workingURL_, fileType, &destination, nullptr, kAudioFileFlags_EraseFile, &output) !=
        noErr)
        return failAndDelete("Unable to create output file at " + outputURL->path() + ". " + "dstFormat " +
                             platform::describe(destination));
    if (!output) return failAndDelete("Output file is nil.");
    // With the client format set here, ExtAudioFileRead delivers frames already in the
    // destination's layout, and the byte counts in the loop hold for both files.
    if (ExtAudioFileSetProperty(input, kExtAudioFileProperty_ClientDataFormat, sizeof destination, &destination) !=
        noErr)
        return failAndDelete("Unable to set data format on input file.");
    if (ExtAudioFileSetProperty(output, kExtAudioFileProperty_ClientDataFormat, sizeof destination, &destination) !=
        noErr)
        return failAndDelete("Unable to set the output file data format.");

    // One block of memory serves all rounds; each write is done with it before the next read fills
    // it.
    std::vector<uint8_t> buffer(kBufferBytes, 0);
    for (;;) {
        // Set anew each round because the read replaces it with the number of frames delivered. At
        // 6 bytes per frame the request is 32768 / 6 = 5461 frames, which fill 32766 bytes.
        uint32_t frames = destination.mBytesPerFrame ? kBufferBytes / destination.mBytesPerFrame : 0;
        AudioBufferList list;
        list.mNumberBuffers = 1;
        list.mBuffers[0].mNumberChannels = destination.mChannelsPerFrame;
        // Also restored each round: the read may lower it to the bytes it used, and the next read
        // needs the full capacity.
        list.mBuffers[0].mDataByteSize = kBufferBytes;
        list.mBuffers[0].mData = buffer.data();
        if (ExtAudioFileRead(input, &frames, &list) != noErr) return failAndDelete("Error reading from the input file.");
        // No frames together with noErr is how the service signals the end of the file.
        if (frames == 0) break;
        if (ExtAudioFileWrite(output, frames, &list) != noErr)
            return failAndDelete("Error reading from the output file.");
    }
    // Closing comes before success is reported, because disposal can still write frames and fail.
    // The handler then finds a finished file.
    if (!closeFiles()) return failAndDelete("Error writing the last frames to the output file.");
    if (completionHandler) completionHandler(std::nullopt);
}

}  // namespace tessaly
