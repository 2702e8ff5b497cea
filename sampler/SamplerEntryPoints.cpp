/*
 * Turns WavPack data, from a file or from memory, into float samples stored channel after channel,
 * and carries sampler engines from their creation through loading to a kernel. Both decode
 * functions wrap their source in a table of reader callbacks and share one routine, which opens a
 * context, checks the header, unpacks chunk by chunk and closes the gap between the channels. The
 * load functions then describe the result to the engine and move the sample memory into it.
 * Decoding reports failure as false with a reason, which the file loading function prints before
 * it gives up.
 */
#include "sampler/SamplerEntryPoints.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <wavpack/wavpack.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "sampler/SamplerDSP.h"

namespace tessaly {

namespace {

// WavPack reads through these callbacks, from bytes in memory or from an open file.
struct MemoryStream {
    const uint8_t* data;
    int64_t size;
    int64_t position = 0;
    // One byte handed back by the library, or -1 for none. While it is held, position still counts
    // it as read.
    int pushedBack = -1;
};

// Serves the held byte first, then copies from position. Near the end it returns a short count,
// down to 0, which tells the library that the data is over.
int32_t memoryRead(void* id, void* out, int32_t count) {
    auto* s = static_cast<MemoryStream*>(id);
    if (count <= 0) return 0;
    auto* dst = static_cast<uint8_t*>(out);
    int32_t done = 0;
    if (s->pushedBack >= 0) {
        *dst++ = uint8_t(s->pushedBack);
        s->pushedBack = -1;
        ++done;
    }
    const int64_t left = s->size - s->position;
    // The held byte already fills part of the request: asked for 10 with one byte held and 4 left,
    // this copies 4 and the call returns 5.
    const int32_t n = int32_t(std::min<int64_t>(count - done, std::max<int64_t>(left, 0)));
    if (n > 0) {
        std::memcpy(dst, s->data + s->position, size_t(n));
        s->position += n;
        done += n;
    }
    return done;
}
int32_t noWrite(void*, void*, int32_t) { return 0; }
int64_t memoryPosition(void* id) {
    auto* s = static_cast<MemoryStream*>(id);
    // A held byte will be read again, so it counts as unread: position 5 with a byte held is
    // reported as 4.
    return s->pushedBack >= 0 ? s->position - 1 : s->position;
}
int memorySeek(void* id, int64_t position) {
    auto* s = static_cast<MemoryStream*>(id);
    if (position < 0 || position > s->size) return -1;
    s->position = position;
    // A byte held from the old place must not be served at the new one.
    s->pushedBack = -1;
    return 0;
}
int memorySeekRelative(void* id, int64_t delta, int mode) {
    auto* s = static_cast<MemoryStream*>(id);
    int64_t base = 0;
    if (mode == SEEK_CUR)
        base = memoryPosition(id);
    else if (mode == SEEK_END)
        base = s->size;
    else if (mode != SEEK_SET)
        return -1;
    // Bounding delta by the size first keeps base + delta from overflowing; memorySeek then checks
    // the sum itself.
    if (delta > s->size || delta < -s->size) return -1;
    return memorySeek(id, base + delta);
}
int memoryPushBack(void* id, int c) {
    auto* s = static_cast<MemoryStream*>(id);
    // There is room for one byte, and before the first read there is nothing to give back.
    if (s->pushedBack >= 0 || s->position == 0) return EOF;
    s->pushedBack = c;
    return c;
}
int64_t memoryLength(void* id) { return static_cast<MemoryStream*>(id)->size; }
int canSeek(void*) { return 1; }
int cannotTruncate(void*) { return -1; }
// The bytes or the FILE belong to the decode function that set them up, so closing the context
// leaves them alone.
int noClose(void*) { return 0; }

// The entries follow the field order of WavpackStreamReader64: read, write, position, absolute
// seek, relative seek, push back, length, can seek, truncate, close. Several share a signature, so
// two swapped entries would still compile.
WavpackStreamReader64 memoryReader{memoryRead,   noWrite,       memoryPosition, memorySeek, memorySeekRelative,
                                   memoryPushBack, memoryLength, canSeek,        cannotTruncate, noClose};

int32_t fileRead(void* id, void* out, int32_t count) {
    return count <= 0 ? 0 : int32_t(std::fread(out, 1, size_t(count), static_cast<FILE*>(id)));
}
int64_t filePosition(void* id) { return int64_t(ftello(static_cast<FILE*>(id))); }
int fileSeek(void* id, int64_t position) { return fseeko(static_cast<FILE*>(id), off_t(position), SEEK_SET); }
int fileSeekRelative(void* id, int64_t delta, int mode) { return fseeko(static_cast<FILE*>(id), off_t(delta), mode); }
int filePushBack(void* id, int c) { return std::ungetc(c, static_cast<FILE*>(id)); }
int64_t fileLength(void* id) {
    struct stat st {};
    return ::fstat(fileno(static_cast<FILE*>(id)), &st) == 0 ? int64_t(st.st_size) : -1;
}

WavpackStreamReader64 fileReader{fileRead,     noWrite,    filePosition, fileSeek, fileSeekRelative,
                                 filePushBack, fileLength, canSeek,      cannotTruncate, noClose};

// Closes the context on each way out of decodeFrom, early returns included.
struct ContextCloser {
    void operator()(WavpackContext* c) const { WavpackCloseFile(c); }
};

constexpr int32_t kDecodeChunkFrames = 4096;
// The frame count ends up in an int32_t, so a longer stream could not be described.
constexpr int64_t kMaximumFrames = int64_t(INT32_MAX) - 1;

// NaN and infinity become silence, since one such value would stay in a filter's state.
float finite(float x) { return std::isfinite(x) ? x : 0.0f; }

// Channel-major storage that grows only as frames actually decode.
struct Planar {
    int channels = 0;
    // Capacity is also the distance between channels: channel c starts at c * capacity.
    int64_t capacity = 0;
    int64_t frames = 0;
    std::unique_ptr<float[]> data;

    // A larger capacity moves the start of each later channel, so the frames are copied channel by
    // channel. The member capacity changes last because the source offsets still need the old
    // value.
    void reserve(int64_t want) {
        if (want <= capacity) return;
        std::unique_ptr<float[]> bigger(new float[size_t(want) * size_t(channels)]);
        if (data && frames > 0)
            for (int c = 0; c < channels; ++c)
                std::memcpy(bigger.get() + size_t(c) * size_t(want), data.get() + size_t(c) * size_t(capacity),
                            size_t(frames) * sizeof(float));
        data = std::move(bigger);
        capacity = want;
    }
    float* channel(int c) { return data.get() + size_t(c) * size_t(capacity); }
    // Closes the gap between channel blocks when fewer frames decoded than were room for.
    void compact() {
        // With two channels, room for 1000 frames and 600 decoded, the second channel moves from
        // offset 1000 to 600. The ranges overlap, hence memmove. Capacity keeps its old value, so
        // channel() no longer fits the packed data.
        for (int c = 1; c < channels && frames > 0 && frames < capacity; ++c)
            std::memmove(data.get() + size_t(c) * size_t(frames), channel(c), size_t(frames) * sizeof(float));
    }
};

// The byte size serves just to judge the first allocation. The output is cleared at the start, so
// a failed decode leaves no samples from an earlier one.
bool decodeFrom(WavpackStreamReader64* reader, void* id, int64_t byteSize, DecodedSamples& out, std::string& reason) {
    out = DecodedSamples{};
    char error[128] = {};
    // At most two channels, no correction file, no normalisation offset.
    std::unique_ptr<WavpackContext, ContextCloser> context(
        WavpackOpenFileInputEx64(reader, id, nullptr, error, OPEN_2CH_MAX, 0));
    if (!context) {
        reason = error[0] ? error : "cannot open file";
        return false;
    }
    WavpackContext* wpc = context.get();
    const uint32_t rate = WavpackGetSampleRate(wpc);
    // The reduced count is what the library unpacks and interleaves under OPEN_2CH_MAX; the stored
    // count is what the file itself holds.
    const int channels = WavpackGetReducedChannels(wpc);
    const int64_t declared = WavpackGetNumSamples64(wpc);
    const bool isFloat = (WavpackGetMode(wpc) & MODE_FLOAT) != 0;
    const int bits = WavpackGetBitsPerSample(wpc);
    const int storedChannels = WavpackGetNumChannels(wpc);
    if (rate == 0 || rate > 10000000) {
        reason = "unusable sample rate " + std::to_string(rate);
        return false;
    }
    if (channels < 1 || channels > 2 || storedChannels < channels) {
        reason = "unusable channel count " + std::to_string(channels);
        return false;
    }
    if (!isFloat && (bits < 1 || bits > 32)) {
        reason = "unusable sample size " + std::to_string(bits);
        return false;
    }
    if (declared > kMaximumFrames) {
        reason = "too many frames (" + std::to_string(declared) + ")";
        return false;
    }
    // An unknown length decodes to the end of the data. Room is made for the declared length
    // only where the file could plausibly hold it; memory otherwise follows what decodes.
    const int64_t limit = declared < 0 ? kMaximumFrames : declared;
    // A byte is taken to yield at most 64 frames, with a floor of 1048576. A 100000-byte file
    // declaring two billion frames thus starts with room for 6.4 million.
    const int64_t plausible = std::max<int64_t>(1 << 20, byteSize * 64);
    // For 16 bits the factor is 1 / 32768, so -32768 becomes -1 and 32767 lands just below 1.
    const float scale = isFloat ? 1.0f : float(std::ldexp(1.0, -(bits - 1)));
    std::vector<int32_t> chunk(size_t(kDecodeChunkFrames) * size_t(std::max(storedChannels, channels)));
    Planar planar;
    planar.channels = channels;
    try {
        planar.reserve(std::min(limit, plausible));
        while (planar.frames < limit) {
            const uint32_t want = uint32_t(std::min<int64_t>(kDecodeChunkFrames, limit - planar.frames));
            const uint32_t got = WavpackUnpackSamples(wpc, chunk.data(), want);
            // Zero means the stream has ended or cannot go on, and the frames so far are kept. A
            // count above the request is refused, since the copy below would run past the chunk.
            if (got == 0 || got > want) break;
            // Doubling keeps regrowth rare. The cap still leaves room for this chunk, because got
            // never exceeds limit - frames.
            if (planar.frames + got > planar.capacity)
                planar.reserve(std::min(limit, std::max(planar.capacity * 2, planar.frames + int64_t(got))));
            for (int c = 0; c < channels; ++c) {
                // Taken after reserve, which may have replaced the whole block.
                float* dst = planar.channel(c) + planar.frames;
                const int32_t* src = chunk.data() + c;
                if (isFloat) {
                    for (uint32_t i = 0; i < got; ++i) {
                        float f;
                        // For float streams the integer slots hold the bits of floats, so they are
                        // copied as bits rather than converted.
                        std::memcpy(&f, src + size_t(i) * size_t(channels), sizeof f);
                        dst[i] = finite(f);
                    }
                } else {
                    for (uint32_t i = 0; i < got; ++i) dst[i] = float(src[size_t(i) * size_t(channels)]) * scale;
                }
            }
            planar.frames += got;
        }
    } catch (const std::bad_alloc&) {
        reason = "not enough memory";
        return false;
    }
    planar.compact();
    out.sampleRate = float(rate);
    out.channelCount = channels;
    out.frameCount = int32_t(planar.frames);
    out.samples = std::move(planar.data);
    return true;
}

}  // namespace

bool decodeWavPack(const uint8_t* bytes, size_t size, DecodedSamples& out, std::string& reason) {
    MemoryStream stream{bytes, int64_t(size)};
    return decodeFrom(&memoryReader, &stream, int64_t(size), out, reason);
}

bool decodeWavPackFile(const std::string& path, DecodedSamples& out, std::string& reason) {
    out = DecodedSamples{};
    // Non-blocking, so that a FIFO or device named as a sample never waits; only regular files are read.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        reason = std::string("cannot open file (") + std::strerror(errno) + ")";
        return false;
    }
    struct stat st {};
    // The test is made on the open descriptor, not on the path, so the file checked is the file
    // read.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        reason = "not a regular file";
        return false;
    }
    // On success the FILE owns the descriptor and fclose closes both; on failure the descriptor
    // still has to be closed here.
    FILE* file = ::fdopen(fd, "rb");
    if (!file) {
        ::close(fd);
        reason = "cannot open file";
        return false;
    }
    const bool ok = decodeFrom(&fileReader, file, int64_t(st.st_size), out, reason);
    // The context was closed inside decodeFrom, so the library no longer uses the FILE.
    std::fclose(file);
    return ok;
}

CoreSamplerRef tyCoreSamplerCreate() { return new CoreSampler(); }

void tyCoreSamplerLoadData(CoreSamplerRef engine, SampleDataDescriptor* descriptor) {
    if (engine && descriptor) engine->loadSampleData(*descriptor);
}

void tyCoreSamplerLoadCompressedFile(CoreSamplerRef engine, SampleFileDescriptor* d) {
    if (!engine || !d) return;
    // Neither the std::string parameter nor printf may be given a null pointer.
    const char* path = d->path ? d->path : "";
    DecodedSamples decoded;
    std::string reason;
    if (!decodeWavPackFile(path, decoded, reason)) {
        std::printf("Wavpack error loading %s: %s\n", path, reason.c_str());
        std::fflush(stdout);
        return;
    }
    loadDecodedSamples(engine, d->sampleDescriptor, std::move(decoded), path);
}

void loadDecodedSamples(CoreSamplerRef engine, const SampleDescriptor& descriptor, DecodedSamples&& decoded,
                        const char* path) {
    if (!engine) return;
    SampleDataDescriptor data;
    data.sampleDescriptor = descriptor;
    data.sampleRate = decoded.sampleRate;
    data.channelCount = decoded.channelCount;
    data.sampleCount = decoded.frameCount;
    data.isInterleaved = decoded.channelCount > 1;
    // Decoded straight into the layout the engine keeps; handed over without a copy.
    if (!engine->adoptSampleData(data, std::move(decoded.samples))) {
        std::printf("Wavpack error loading %s: %s\n", path, "not enough memory");
        std::fflush(stdout);
    }
}

void tyCoreSamplerBuildSimpleKeyMap(CoreSamplerRef engine) {
    if (engine) engine->buildSimpleKeyMap();
}

void tyCoreSamplerBuildKeyMap(CoreSamplerRef engine) {
    if (engine) engine->buildKeyMap();
}

void tySamplerUpdateCoreSampler(DSPRef kernel, CoreSamplerRef engine) {
    // Ownership is taken before the cast, so the early return frees the engine. A null kernel
    // takes that return too, because the cast of null gives null.
    std::unique_ptr<CoreSampler> owned(engine);
    auto* sampler = dynamic_cast<SamplerDSP*>(kernel);
    if (!sampler) {
        std::printf("tySamplerUpdateCoreSampler: not a sampler kernel\n");
        std::fflush(stdout);
        return;
    }
    sampler->updateCoreSampler(std::move(owned));
}

}  // namespace tessaly
