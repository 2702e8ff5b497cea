/*
 * Moves audio between a file and the caller's buffers through interleaved doubles, in chunks of at
 * most 4096 frames. Reading pulls from libsndfile or the media decoder, maps channels, resamples
 * if the rates differ, then encodes into the client layout; writing runs decode, map, resample and
 * store. One handle carries the formats, the converter and leftover data between calls, so it must
 * not be used by two calls at once. Set the client format before transferring frames, and end with
 * ExtAudioFileDispose, which writes out the resampler's tail and frees the handle.
 */
#include "platform/files/ExtAudioFile.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/files/MediaDecoder.h"
#include "platform/files/PCMCodec.h"
#include "platform/files/RateConverter.h"
#include "platform/files/SndFile.h"

namespace platform {

namespace {
// Bounds the scratch memory of a call whatever frame count is asked for, and is also the level to
// which a reading converter's input is topped up.
constexpr int64_t kConversionChunk = 4096;
}  // namespace

// The state behind an ExtAudioFileRef. Once opened, exactly one of snd and decoder is set, and
// code picks the source by testing snd; a handle for writing has only snd.
struct OpaqueExtAudioFile {
    std::unique_ptr<snd::Handle> snd;
    std::unique_ptr<media::Decoder> decoder;
    std::string path;
    // fileFormat describes what the source stores and clientFormat the caller's buffers. Both are
    // filled in before a handle is given out, and only clientFormat changes later.
    AudioStreamBasicDescription fileFormat{};
    AudioStreamBasicDescription clientFormat{};
    bool writing = false;

    // Reading: decoded frames not handed out yet (file channels, interleaved doubles).
    std::vector<uint8_t> decoded;
    // Counted in bytes, not frames. Everything before it in decoded has already been handed out.
    size_t decodedOffset = 0;
    // Set by pullSource when the decoder runs dry and by pullClient when a pull yields nothing. It
    // also tells the converter to release its tail.
    bool sourceEnded = false;
    std::unique_ptr<RateConverter> converter;
    // Scratch space for pullClient, kept here so that repeated reads can reuse the allocation.
    std::vector<double> fileFrames, clientFrames;

    uint32_t fileChannels() const { return fileFormat.mChannelsPerFrame; }
    uint32_t clientChannels() const { return clientFormat.mChannelsPerFrame; }

    // Rebuilds the converter for the current pair of formats. With equal rates there is none, and
    // a null converter is what sends reads and writes down the direct path.
    void resetConversion() {
        converter.reset();
        if (clientFormat.mSampleRate > 0 && fileFormat.mSampleRate > 0 &&
            clientFormat.mSampleRate != fileFormat.mSampleRate) {
            // The ratio is output frames per input frame, so it flips with direction. For a 44100
            // Hz file and a 48000 Hz client, reading uses 48000/44100, about 1.088, and writing
            // 44100/48000, about 0.919.
            double ratio = writing ? fileFormat.mSampleRate / clientFormat.mSampleRate
                                   : clientFormat.mSampleRate / fileFormat.mSampleRate;
            // Channels are mapped before resampling in both directions, so the converter runs on
            // the channel count of the destination: the client's when reading, the file's when
            // writing.
            converter = std::make_unique<RateConverter>(ratio, writing ? fileChannels() : clientChannels());
        }
    }

    // Up to `frames` frames of the file, in file channels.
    int64_t pullSource(double* out, int64_t frames) {
        if (snd) return snd->read(out, frames);
        // The decoder was set to float64 with the stream's own channel count, so a stereo frame
        // takes 16 bytes.
        size_t bpf = sizeof(double) * fileChannels();
        // One decode may deliver fewer or more frames than asked for, so decoding repeats until
        // the request is covered or the stream ends; the surplus waits for the next call.
        while (decoded.size() - decodedOffset < size_t(frames) * bpf && !sourceEnded) {
            // Dropping the consumed prefix before appending keeps the buffer from growing with the
            // length of the file.
            if (decodedOffset > 0) {
                decoded.erase(decoded.begin(), decoded.begin() + long(decodedOffset));
                decodedOffset = 0;
            }
            int64_t got = decoder->decode(decoded);
            if (got < 0) return -1;
            if (got == 0) sourceEnded = true;
        }
        // At the end of the stream this may be less than the request, giving one short read before
        // the 0 that marks the end.
        int64_t available = int64_t((decoded.size() - decodedOffset) / bpf);
        int64_t n = std::min(available, frames);
        if (n <= 0) return 0;
        std::memcpy(out, decoded.data() + decodedOffset, size_t(n) * bpf);
        decodedOffset += size_t(n) * bpf;
        return n;
    }

    // Up to `frames` frames in client rate and channels.
    int64_t pullClient(double* out, int64_t frames) {
        if (!converter) {
            fileFrames.resize(size_t(frames) * fileChannels());
            int64_t got = pullSource(fileFrames.data(), frames);
            if (got > 0) pcm::mapChannels(fileFrames.data(), fileChannels(), out, clientChannels(), uint32_t(got));
            return got;
        }
        for (;;) {
            // Tops up only when less than one chunk is waiting, so input does not pile up when the
            // caller reads in small pieces.
            if (converter->pending() < size_t(kConversionChunk) && !sourceEnded) {
                fileFrames.resize(size_t(kConversionChunk) * fileChannels());
                clientFrames.resize(size_t(kConversionChunk) * clientChannels());
                int64_t got = pullSource(fileFrames.data(), kConversionChunk);
                if (got < 0) return -1;
                if (got == 0) sourceEnded = true;
                pcm::mapChannels(fileFrames.data(), fileChannels(), clientFrames.data(), clientChannels(), uint32_t(got));
                converter->push(clientFrames.data(), got);
            }
            int64_t made = converter->pull(out, frames, sourceEnded);
            // A resampler can take input without yielding output yet. Returning 0 then would look
            // like the end of the file, so the loop feeds it more until frames appear or the
            // source has ended.
            if (made != 0 || sourceEnded) return made;
        }
    }
};

namespace {
OSStatus checkClient(const AudioStreamBasicDescription& f) {
    if (f.mFormatID != kAudioFormatLinearPCM) return kExtAudioFileError_NonPCMClientFormat;
    // Writing the rate test as a negated comparison rejects NaN as well as zero and negative
    // rates.
    if (!pcm::isSupported(f) || !(f.mSampleRate > 0) || f.mChannelsPerFrame > kAudioBufferListMaxBuffers * 16)
        return kExtAudioFileError_InvalidDataFormat;
    return noErr;
}
}  // namespace

// Tries libsndfile first, then the media decoder for anything that is not linear PCM. On failure
// *out stays null and the unique_ptr frees the half-built handle; on success the caller owns it.
OSStatus ExtAudioFileOpenURL(const URL& url, ExtAudioFileRef* out) {
    if (!out) return kAudio_ParamError;
    *out = nullptr;
    auto file = std::make_unique<OpaqueExtAudioFile>();
    file->path = url.path();
    OSStatus status = noErr;
    try {
        file->snd = snd::Handle::openForReading(url.path());
        file->fileFormat = file->snd->dataFormat();
    } catch (const Error& e) {
        status = OSStatus(e.code());
    }
    // A missing or forbidden file would fail in the decoder too, so the precise status is returned
    // at once.
    if (status == kAudioFileFileNotFoundError || status == kAudioFilePermissionsError) return status;
    // Compressed streams go through FFmpeg even where libsndfile could decode them: it follows a
    // stream that changes its format (joined files) and tells damaged data from the end.
    if (!file->snd || file->fileFormat.mFormatID != kAudioFormatLinearPCM) {
        if (auto decoder = media::Decoder::open(url.path(), -1, nullptr)) {
            // The libsndfile handle must go once the decoder takes over, because pullSource
            // prefers snd whenever it is set. If no decoder opens, a working snd stays in use.
            file->snd.reset();
            file->decoder = std::move(decoder);
            file->decoder->setOutput(media::SampleKind::float64, 0, 0);
            file->fileFormat = file->decoder->stream().format;
        } else if (!file->snd) {
            return status;
        }
    }
    // The client format starts as the file's own for PCM. A compressed format cannot describe the
    // caller's buffers, so those files start with 32-bit float at the same rate and channel count.
    if (file->fileFormat.mFormatID == kAudioFormatLinearPCM)
        file->clientFormat = file->fileFormat;
    else
        file->clientFormat =
            pcm::makeDescription(file->fileFormat.mSampleRate, file->fileFormat.mChannelsPerFrame, 32, true);
    *out = file.release();
    return noErr;
}

OSStatus ExtAudioFileCreateWithURL(const URL& url, AudioFileTypeID fileType, const AudioStreamBasicDescription* desc,
                                   const AVAudioChannelLayout* layout, AudioFileFlags flags, ExtAudioFileRef* out) {
    if (!out || !desc) return kAudio_ParamError;
    *out = nullptr;
    // The layout is only checked against the channel count; one that reports 0 channels passes, as
    // does null.
    if (layout && layout->channelCount() != 0 && layout->channelCount() != desc->mChannelsPerFrame)
        return kAudio_ParamError;
    if (!(flags & kAudioFileFlags_EraseFile) && FileManager::defaultManager().fileExists(url.path()))
        return kAudioFilePermissionsError;
    // Samples in the file are interleaved, so a planar description is refused here. A planar
    // client format can still be set afterwards.
    if (desc->mFormatID != kAudioFormatLinearPCM || pcm::isNonInterleaved(*desc))
        return kAudioFileUnsupportedDataFormatError;
    auto file = std::make_unique<OpaqueExtAudioFile>();
    file->path = url.path();
    try {
        file->snd = snd::Handle::create(url.path(), fileType, *desc);
    } catch (const Error& e) {
        return OSStatus(e.code());
    }
    file->writing = true;
    // Taken back from the opened handle rather than from desc, so later conversion follows the
    // format the handle reports.
    file->fileFormat = file->snd->dataFormat();
    file->clientFormat = file->fileFormat;
    *out = file.release();
    return noErr;
}

// On entry *ioSize is the room in outData; on success it becomes the number of bytes written.
OSStatus ExtAudioFileGetProperty(ExtAudioFileRef file, ExtAudioFilePropertyID id, uint32_t* ioSize, void* outData) {
    if (!file || !ioSize || !outData) return kAudio_ParamError;
    switch (id) {
        case kExtAudioFileProperty_FileDataFormat:
        case kExtAudioFileProperty_ClientDataFormat: {
            if (*ioSize < sizeof(AudioStreamBasicDescription)) return kExtAudioFileError_InvalidPropertySize;
            const auto& f = id == kExtAudioFileProperty_FileDataFormat ? file->fileFormat : file->clientFormat;
            std::memcpy(outData, &f, sizeof f);
            *ioSize = sizeof f;
            return noErr;
        }
        case kExtAudioFileProperty_FileLengthFrames: {
            if (*ioSize < sizeof(int64_t)) return kExtAudioFileError_InvalidPropertySize;
            // For a decoded stream this is an estimate from the container's duration, and 0 when
            // that is unknown.
            int64_t frames = file->snd ? file->snd->frames() : file->decoder->stream().frames;
            std::memcpy(outData, &frames, sizeof frames);
            *ioSize = sizeof frames;
            return noErr;
        }
        default: return kExtAudioFileError_InvalidProperty;
    }
}

OSStatus ExtAudioFileSetProperty(ExtAudioFileRef file, ExtAudioFilePropertyID id, uint32_t size, const void* data) {
    if (!file || !data) return kAudio_ParamError;
    if (id != kExtAudioFileProperty_ClientDataFormat) return kExtAudioFileError_InvalidProperty;
    // Setting needs the exact size, whereas getting accepts a larger buffer.
    if (size != sizeof(AudioStreamBasicDescription)) return kExtAudioFileError_InvalidPropertySize;
    AudioStreamBasicDescription f;
    std::memcpy(&f, data, sizeof f);
    if (OSStatus status = checkClient(f)) return status;
    file->clientFormat = f;
    file->resetConversion();
    if (file->converter && !file->converter->valid()) return kExtAudioFileError_InvalidDataFormat;
    return noErr;
}

// Fills the list from its start with up to *ioFrames client frames. Reaching the end is not an
// error: it gives noErr with a short or zero count.
OSStatus ExtAudioFileRead(ExtAudioFileRef file, uint32_t* ioFrames, AudioBufferList* list) {
    if (!file || !ioFrames || !list) return kAudio_ParamError;
    if (file->writing) return kAudioFileOperationNotSupportedError;
    const auto& client = file->clientFormat;
    uint32_t want = std::min(*ioFrames, pcm::frameCapacity(client, *list));
    *ioFrames = 0;
    std::vector<double> out(size_t(std::min<uint32_t>(want, kConversionChunk)) * client.mChannelsPerFrame);
    uint32_t done = 0;
    while (done < want) {
        int64_t chunk = std::min<int64_t>(want - done, kConversionChunk);
        int64_t got = file->pullClient(out.data(), chunk);
        // *ioFrames was zeroed earlier, so an error reports no frames even if earlier chunks
        // already reached the buffers.
        if (got < 0) return kAudioFileInvalidFileError;
        if (got == 0) break;
        pcm::encode(client, out.data(), uint32_t(got), *list, done);
        done += uint32_t(got);
    }
    uint32_t buffers = pcm::isNonInterleaved(client) ? client.mChannelsPerFrame : 1;
    // The byte sizes shrink to what was read. A caller reusing the list must restore them before
    // the next read, since frameCapacity takes the available room from them.
    for (uint32_t b = 0; b < buffers && b < list->mNumberBuffers; ++b)
        list->mBuffers[b].mDataByteSize = done * client.mBytesPerFrame;
    *ioFrames = done;
    return noErr;
}

OSStatus ExtAudioFileWrite(ExtAudioFileRef file, uint32_t frames, const AudioBufferList* list) {
    if (!file || !list) return kAudio_ParamError;
    if (!file->writing) return kAudioFileOperationNotSupportedError;
    const auto& client = file->clientFormat;
    // Asking for more frames than the buffers hold is an error here, while a read simply clamps.
    if (frames > pcm::frameCapacity(client, *list)) return kAudio_ParamError;
    uint32_t done = 0;
    std::vector<double> in, mapped, resampled;
    while (done < frames) {
        uint32_t chunk = uint32_t(std::min<int64_t>(frames - done, kConversionChunk));
        in.resize(size_t(chunk) * client.mChannelsPerFrame);
        mapped.resize(size_t(chunk) * file->fileChannels());
        pcm::decode(client, *list, done, chunk, in.data());
        pcm::mapChannels(in.data(), client.mChannelsPerFrame, mapped.data(), file->fileChannels(), chunk);
        if (!file->converter) {
            if (file->snd->write(mapped.data(), chunk) != chunk) return kAudioFileUnspecifiedError;
        } else {
            file->converter->push(mapped.data(), chunk);
            resampled.resize(size_t(kConversionChunk) * file->fileChannels());
            int64_t made;
            // Drains all output that is ready after each push. The false argument says more input
            // may follow, so the converter can hold back a tail until ExtAudioFileDispose.
            while ((made = file->converter->pull(resampled.data(), kConversionChunk, false)) > 0)
                if (file->snd->write(resampled.data(), made) != made) return kAudioFileUnspecifiedError;
            if (made < 0) return kAudioFileUnspecifiedError;
        }
        done += chunk;
    }
    file->snd->sync();
    return noErr;
}

OSStatus ExtAudioFileSeek(ExtAudioFileRef file, int64_t frameOffset) {
    if (!file || frameOffset < 0) return kAudio_ParamError;
    // Only libsndfile sources opened for reading can seek; the Decoder interface has no call for
    // it.
    if (!file->snd || file->writing) return kAudioFileOperationNotSupportedError;
    // Turns client frames into file frames: offset 48000 at a 48000 Hz client rate lands on frame
    // 44100 of a 44100 Hz file.
    double ratio = file->fileFormat.mSampleRate / file->clientFormat.mSampleRate;
    file->snd->seek(int64_t(std::llround(double(frameOffset) * ratio)));
    // After an earlier end of file, pullClient would otherwise stop fetching input. The converter
    // is reset too, because what it buffered belongs to the old position.
    file->sourceEnded = false;
    if (file->converter) file->converter->reset();
    return noErr;
}

// Frees the handle whatever the status, so the caller must not use it again even after an error.
OSStatus ExtAudioFileDispose(ExtAudioFileRef file) {
    if (!file) return kAudio_ParamError;
    OSStatus status = noErr;
    if (file->writing && file->converter) {
        std::vector<double> rest(size_t(kConversionChunk) * file->fileChannels());
        int64_t made;
        // The true argument marks the end of input and releases the resampled tail, which has to
        // be written before the file is closed.
        while ((made = file->converter->pull(rest.data(), kConversionChunk, true)) > 0)
            if (file->snd->write(rest.data(), made) != made) status = kAudioFileUnspecifiedError;
        if (made < 0) status = kAudioFileUnspecifiedError;
    }
    // A written file is closed here, so a failure to put its last bytes on disk is told.
    if (file->writing && file->snd && !file->snd->close()) status = kAudioFileUnspecifiedError;
    delete file;
    return status;
}

}  // namespace platform
