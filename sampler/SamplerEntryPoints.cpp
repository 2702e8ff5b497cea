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

// WavPack reads through these callbacks from bytes already in memory.
struct MemoryStream {
    const uint8_t* data;
    int64_t size;
    int64_t position = 0;
    int pushedBack = -1;
};

int32_t readBytes(void* id, void* out, int32_t count) {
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
    const int32_t n = int32_t(std::min<int64_t>(count - done, std::max<int64_t>(left, 0)));
    if (n > 0) {
        std::memcpy(dst, s->data + s->position, size_t(n));
        s->position += n;
        done += n;
    }
    return done;
}
int32_t writeBytes(void*, void*, int32_t) { return 0; }
int64_t getPosition(void* id) {
    auto* s = static_cast<MemoryStream*>(id);
    return s->pushedBack >= 0 ? s->position - 1 : s->position;
}
int setPositionAbsolute(void* id, int64_t position) {
    auto* s = static_cast<MemoryStream*>(id);
    if (position < 0 || position > s->size) return -1;
    s->position = position;
    s->pushedBack = -1;
    return 0;
}
int setPositionRelative(void* id, int64_t delta, int mode) {
    auto* s = static_cast<MemoryStream*>(id);
    int64_t base = 0;
    if (mode == SEEK_CUR)
        base = getPosition(id);
    else if (mode == SEEK_END)
        base = s->size;
    else if (mode != SEEK_SET)
        return -1;
    if (delta > s->size || delta < -s->size) return -1;
    return setPositionAbsolute(id, base + delta);
}
int pushBackByte(void* id, int c) {
    auto* s = static_cast<MemoryStream*>(id);
    if (s->pushedBack >= 0 || s->position == 0) return EOF;
    s->pushedBack = c;
    return c;
}
int64_t getLength(void* id) { return static_cast<MemoryStream*>(id)->size; }
int canSeek(void*) { return 1; }
int truncateHere(void*) { return -1; }
int closeStream(void*) { return 0; }

WavpackStreamReader64 memoryReader{readBytes,   writeBytes,   getPosition, setPositionAbsolute, setPositionRelative,
                                   pushBackByte, getLength,   canSeek,     truncateHere,        closeStream};

struct ContextCloser {
    void operator()(WavpackContext* c) const { WavpackCloseFile(c); }
};

constexpr int32_t kDecodeChunkFrames = 4096;

}  // namespace

bool decodeWavPack(const uint8_t* bytes, size_t size, DecodedSamples& out, std::string& reason) {
    out = DecodedSamples{};
    MemoryStream stream{bytes, int64_t(size)};
    char error[128] = {};
    // At most two channels, no correction file, no normalisation offset.
    std::unique_ptr<WavpackContext, ContextCloser> context(
        WavpackOpenFileInputEx64(&memoryReader, &stream, nullptr, error, OPEN_2CH_MAX, 0));
    if (!context) {
        reason = error[0] ? error : "cannot open file";
        return false;
    }
    WavpackContext* wpc = context.get();
    const uint32_t rate = WavpackGetSampleRate(wpc);
    const int channels = WavpackGetReducedChannels(wpc);
    const int64_t declared = WavpackGetNumSamples64(wpc);
    const int mode = WavpackGetMode(wpc);
    const bool isFloat = (mode & MODE_FLOAT) != 0;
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
    if (declared > int64_t(INT32_MAX) - 1) {
        reason = "too many frames (" + std::to_string(declared) + ")";
        return false;
    }
    // An unknown length decodes to the end of the data; either way, memory follows what decodes.
    const int64_t limit = declared < 0 ? int64_t(INT32_MAX) - 1 : declared;
    const float scale = isFloat ? 1.0f : float(std::ldexp(1.0, -(bits - 1)));
    // Unpacking writes stored channels per frame before reduction; room for that.
    std::vector<int32_t> chunk(size_t(kDecodeChunkFrames) * size_t(std::max(storedChannels, channels)));
    try {
        if (declared > 0) out.samples.reserve(size_t(std::min<int64_t>(declared, 1 << 22)) * size_t(channels));
        int64_t frames = 0;
        while (frames < limit) {
            const uint32_t want = uint32_t(std::min<int64_t>(kDecodeChunkFrames, limit - frames));
            const uint32_t got = WavpackUnpackSamples(wpc, chunk.data(), want);
            if (got == 0 || got > want) break;
            const size_t values = size_t(got) * size_t(channels);
            const size_t base = out.samples.size();
            out.samples.resize(base + values);
            float* dst = out.samples.data() + base;
            if (isFloat) {
                for (size_t i = 0; i < values; ++i) {
                    float f;
                    std::memcpy(&f, &chunk[i], sizeof f);
                    dst[i] = f;
                }
            } else {
                for (size_t i = 0; i < values; ++i) dst[i] = float(chunk[i]) * scale;
            }
            frames += got;
        }
        out.frameCount = int32_t(frames);
    } catch (const std::bad_alloc&) {
        out = DecodedSamples{};
        reason = "not enough memory";
        return false;
    }
    out.sampleRate = float(rate);
    out.channelCount = channels;
    return true;
}

bool decodeWavPackFile(const std::string& path, DecodedSamples& out, std::string& reason) {
    // Non-blocking, so that a FIFO or device named as a sample never waits; only regular files are read.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        reason = std::string("cannot open file (") + std::strerror(errno) + ")";
        return false;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        reason = "not a regular file";
        return false;
    }
    std::vector<uint8_t> bytes;
    try {
        bytes.resize(size_t(st.st_size));
    } catch (const std::bad_alloc&) {
        ::close(fd);
        reason = "not enough memory";
        return false;
    }
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += size_t(n);
    }
    ::close(fd);
    return decodeWavPack(bytes.data(), done, out, reason);
}

CoreSamplerRef tyCoreSamplerCreate() { return new CoreSampler(); }

void tyCoreSamplerLoadData(CoreSamplerRef engine, SampleDataDescriptor* descriptor) {
    if (engine && descriptor) engine->loadSampleData(*descriptor);
}

void tyCoreSamplerLoadCompressedFile(CoreSamplerRef engine, SampleFileDescriptor* d) {
    if (!engine || !d) return;
    const char* path = d->path ? d->path : "";
    DecodedSamples decoded;
    std::string reason;
    if (!decodeWavPackFile(path, decoded, reason)) {
        std::printf("Wavpack error loading %s: %s\n", path, reason.c_str());
        std::fflush(stdout);
        return;
    }
    SampleDataDescriptor data;
    data.sampleDescriptor = d->sampleDescriptor;
    data.sampleRate = decoded.sampleRate;
    data.channelCount = decoded.channelCount;
    data.sampleCount = decoded.frameCount;
    data.isInterleaved = decoded.channelCount > 1;
    data.data = decoded.samples.data();
    if (!engine->loadSampleData(data)) {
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
