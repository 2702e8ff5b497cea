/*
 * Opens, creates, reads and writes sound files through libsndfile, with samples passing as
 * interleaved doubles whatever the stored format. Opening and creating both fill in a Handle step
 * by step, and an exception on the way lets its destructor close the file. Reading, writing and
 * seeking share one frame position, kept in step with libsndfile's own. The first decoder failure
 * is remembered, and later reads then fail too. When a written AIFF file is closed, its header may
 * be patched on disk from the frame count kept in the Handle.
 */
#include "platform/files/SndFile.h"

#include "platform/files/MediaDecoder.h"
#include "platform/files/PCMCodec.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace platform {

// The extension is expected without its dot: "WAV" matches and ".wav" does not. The 0 for an
// unknown one has no container in majorFor, so create refuses it.
AudioFileTypeID audioFileTypeForExtension(const std::string& extension) {
    std::string ext = extension;
    // tolower is undefined for negative values, which a plain char above 127 can be, hence the
    // cast.
    for (auto& c : ext) c = char(std::tolower(static_cast<unsigned char>(c)));
    if (ext == "wav" || ext == "wave") return kAudioFileWAVEType;
    if (ext == "aif" || ext == "aiff") return kAudioFileAIFFType;
    if (ext == "aifc") return kAudioFileAIFCType;
    if (ext == "caf") return kAudioFileCAFType;
    return 0;
}

namespace snd {

// For example, 1000 bytes at 4 bytes per frame give 250 frames, and a trailing part of a frame is
// not counted. With bytesPerFrame 0 the same 1000 bytes allow 8192000.
int64_t plausibleFrames(int64_t bytes, uint32_t bytesPerFrame) {
    constexpr int64_t kCompressedFramesPerByte = 8192;
    if (bytes <= 0) return 0;
    if (bytesPerFrame > 0) return bytes / bytesPerFrame;
    // Dividing before multiplying keeps the product from overflowing; a huge size gives INT64_MAX
    // instead.
    return bytes > INT64_MAX / kCompressedFramesPerByte ? INT64_MAX : bytes * kCompressedFramesPerByte;
}

// The order matters: a folder can be readable, so it is ruled out before the access check. The
// last line is reached by a readable file whose contents were rejected.
OSStatus statusForUnopenable(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return kAudioFileFileNotFoundError;
    if (S_ISDIR(st.st_mode)) return kAudioFileInvalidFileError;
    if (::access(path.c_str(), R_OK) != 0) return kAudioFilePermissionsError;
    return kAudioFileInvalidFileError;
}

Handle::~Handle() { close(); }

// A second call finds file_ null and returns true without repairing again. The repair has to
// follow sf_close, which still writes to the file and its header.
bool Handle::close() {
    if (!file_) return true;
    const bool closed = sf_close(file_) == 0;
    file_ = nullptr;
    if (writable_ && major_ == SF_FORMAT_AIFF) repairAIFFHeader();
    return closed;
}

// libsndfile counts the pad byte of an odd-sized sound chunk as data: 8-bit mono files gain a
// frame. The chunk sizes and the frame count are set to what was written.
void Handle::repairAIFFHeader() {
    // Five frames of 8-bit mono make 5 bytes, which is odd, so the header is repaired. Frames of
    // 16-bit samples always add up to an even size and leave here. The upper limit keeps dataBytes
    // + 8 within the 32-bit chunk size.
    int64_t dataBytes = frames_ * int64_t(format_.mBytesPerFrame);
    if (dataBytes % 2 == 0 || dataBytes > int64_t(UINT32_MAX) - 8) return;
    FILE* f = std::fopen(path_.c_str(), "r+b");
    if (!f) return;
    // AIFF header fields are big-endian even when the samples are not.
    auto be32 = [](const unsigned char* p) {
        return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
    };
    // The seek also separates a read from the write after it, which C requires on a stream opened
    // for update.
    auto put32 = [f](long at, uint32_t v) {
        const unsigned char b[4] = {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
        return std::fseek(f, at, SEEK_SET) == 0 && std::fwrite(b, 1, 4, f) == 4;
    };
    unsigned char header[12];
    // The chunks start after 12 bytes: the FORM id, its size and the form type.
    long at = 12;
    if (std::fread(header, 1, 12, f) == 12 && std::memcmp(header, "FORM", 4) == 0) {
        unsigned char chunk[8];
        while (std::fseek(f, at, SEEK_SET) == 0 && std::fread(chunk, 1, 8, f) == 8) {
            uint32_t size = be32(chunk + 4);
            // The frame count follows the 8-byte chunk header and the 2-byte channel count, hence
            // the 10.
            if (std::memcmp(chunk, "COMM", 4) == 0) put32(at + 10, uint32_t(frames_));
            if (std::memcmp(chunk, "SSND", 4) == 0) {
                // The chunk size includes the 8 bytes of offset and block size ahead of the
                // samples: 5 data bytes are stored as 13.
                put32(at + 4, uint32_t(dataBytes + 8));
                break;
            }
            // Chunks start at even offsets, so an odd size is followed by a pad byte its size
            // leaves out: a size of 13 moves on by 8 + 13 + 1 = 22.
            at += 8 + long(size) + long(size & 1);
        }
    }
    std::fclose(f);
}

std::unique_ptr<Handle> Handle::openForReading(const std::string& path) {
    std::unique_ptr<Handle> h(new Handle);
    h->path_ = path;
    // info_ must be zeroed before a file is opened for reading, which its member initialiser does.
    h->file_ = sf_open(path.c_str(), SFM_READ, &h->info_);
    if (!h->file_) {
        // There is no handle to ask after a failed open, so the null argument fetches the
        // library's last open error.
        std::string why = sf_strerror(nullptr);
        throw Error::osStatus(statusForUnopenable(path), "Cannot open " + path + " for reading: " + why);
    }
    const SF_INFO& info = h->info_;
    if (info.channels <= 0 || info.samplerate <= 0) {
        throw Error::osStatus(kAudioFileInvalidFileError, "Invalid audio data in " + path);
    }
    int subtype = info.format & SF_FORMAT_SUBMASK;
    uint32_t bits = 0;
    bool isFloat = false, isUnsigned = false, pcm = true;
    switch (subtype) {
        case SF_FORMAT_PCM_U8: bits = 8; isUnsigned = true; break;
        case SF_FORMAT_PCM_S8: bits = 8; break;
        case SF_FORMAT_PCM_16: bits = 16; break;
        case SF_FORMAT_PCM_24: bits = 24; break;
        case SF_FORMAT_PCM_32: bits = 32; break;
        case SF_FORMAT_FLOAT: bits = 32; isFloat = true; break;
        case SF_FORMAT_DOUBLE: bits = 64; isFloat = true; break;
        default: pcm = false; break;
    }
    int major = info.format & SF_FORMAT_TYPEMASK;
    // FLAC also reports subtypes such as SF_FORMAT_PCM_16 although its data is compressed. Only
    // these containers store the samples as such, so others lose the PCM mark here.
    bool container = major == SF_FORMAT_WAV || major == SF_FORMAT_AIFF || major == SF_FORMAT_CAF ||
                     major == SF_FORMAT_WAVEX || major == SF_FORMAT_W64 || major == SF_FORMAT_RF64 ||
                     major == SF_FORMAT_AU || major == SF_FORMAT_RAW;
    if (!container) pcm = false;
    // The command tells whether the file's byte order differs from the processor's, which means
    // big-endian on a little-endian machine.
    bool bigEndian = sf_command(h->file_, SFC_RAW_DATA_NEEDS_ENDSWAP, nullptr, 0) == SF_TRUE;
    if (pcm) {
        // Byte order means nothing for 8-bit samples; AIFF still calls them big-endian.
        bool big = bits > 8 ? bigEndian : (info.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_AIFF;
        h->format_ = pcm::makeDescription(info.samplerate, uint32_t(info.channels), bits, isFloat, big, false, isUnsigned);
    } else {
        // Compressed data that libsndfile decodes itself (FLAC, Vorbis, MPEG, ADPCM, ...).
        AudioStreamBasicDescription a;
        a.mSampleRate = info.samplerate;
        a.mChannelsPerFrame = uint32_t(info.channels);
        if (major == SF_FORMAT_FLAC) a.mFormatID = kAudioFormatFLAC;
        else if (subtype == SF_FORMAT_MPEG_LAYER_III) a.mFormatID = kAudioFormatMPEGLayer3;
        else a.mFormatID = fourCharCode("sndf");
        h->format_ = a;
    }
    h->isFloat_ = isFloat;
    h->bits_ = bits;
    h->major_ = major;
    h->frames_ = info.frames < 0 ? 0 : info.frames;
    // Compressed streams take their length from the header: one that the file cannot hold would
    // make every whole-file read ask for memory the audio never fills.
    struct stat st {};
    // The file size includes the header, so the bound is slightly generous: a 4044-byte file of
    // 16-bit mono passes with up to 2022 frames. Passing 0 selects the limit for compressed data.
    if (::stat(path.c_str(), &st) == 0 && h->frames_ > plausibleFrames(st.st_size, pcm ? h->format_.mBytesPerFrame : 0))
        throw Error::osStatus(kAudioFileInvalidFileError, "The header of " + path + " claims " +
                                                              std::to_string(h->frames_) + " frames, more than the file holds");
    // libsndfile reads a file whose sound data is missing as an empty one; the header knows better.
    if (pcm && h->frames_ == 0) {
        auto streams = media::probeAudioStreams(path);
        if (!streams.empty() && streams.front().frames > 0)
            throw Error::osStatus(kAudioFileInvalidFileError, "The header of " + path + " states " +
                                                                  std::to_string(streams.front().frames) +
                                                                  " frames but the file holds none");
    }
    return h;
}

namespace {
int majorFor(AudioFileTypeID type) {
    if (type == kAudioFileWAVEType) return SF_FORMAT_WAV;
    if (type == kAudioFileAIFFType || type == kAudioFileAIFCType) return SF_FORMAT_AIFF;
    if (type == kAudioFileCAFType) return SF_FORMAT_CAF;
    return 0;
}
}  // namespace

std::unique_ptr<Handle> Handle::create(const std::string& path, AudioFileTypeID type,
                                       const AudioStreamBasicDescription& f) {
    int major = majorFor(type);
    if (!major) throw Error::osStatus(kAudioFileUnsupportedFileTypeError, "Unsupported file type for " + path);
    // The upper limits keep the later conversions of rate and channel count to int in range.
    if (!pcm::isSupported(f) || f.mSampleRate < 1 || f.mSampleRate > 1e7 || f.mChannelsPerFrame > 1024)
        throw Error::osStatus(kAudioFileUnsupportedDataFormatError, "Unsupported data format " + describe(f));
    bool isFloat = f.mFormatFlags & kAudioFormatFlagIsFloat;
    bool bigEndian = f.mFormatFlags & kAudioFormatFlagIsBigEndian;
    uint32_t bits = f.mBitsPerChannel;
    int subtype = 0;
    // WAVE stores 8-bit samples unsigned, the other containers here signed. The sign the caller
    // asked for is not used; format_ reports the stored one.
    if (isFloat) subtype = bits == 64 ? SF_FORMAT_DOUBLE : SF_FORMAT_FLOAT;
    else if (bits == 8) subtype = major == SF_FORMAT_WAV ? SF_FORMAT_PCM_U8 : SF_FORMAT_PCM_S8;
    else if (bits == 16) subtype = SF_FORMAT_PCM_16;
    else if (bits == 24) subtype = SF_FORMAT_PCM_24;
    else subtype = SF_FORMAT_PCM_32;

    std::unique_ptr<Handle> h(new Handle);
    h->path_ = path;
    h->major_ = major;
    SF_INFO& info = h->info_;
    info.samplerate = int(std::lround(f.mSampleRate));
    info.channels = int(f.mChannelsPerFrame);
    // WAVE stays little-endian; AIFF and CAF store the byte order asked for.
    int endian = major == SF_FORMAT_WAV ? SF_ENDIAN_FILE : (bigEndian ? SF_ENDIAN_BIG : SF_ENDIAN_LITTLE);
    info.format = major | subtype | endian;
    if (!sf_format_check(&info)) {
        // Some encodings refuse an explicit byte order, so the check is repeated with the
        // container's default before giving up.
        info.format = major | subtype;
        if (!sf_format_check(&info))
            throw Error::osStatus(kAudioFileUnsupportedDataFormatError, "Unsupported data format " + describe(f));
    }
    h->file_ = sf_open(path.c_str(), SFM_WRITE, &h->info_);
    if (!h->file_) {
        std::string why = sf_strerror(nullptr);
        throw Error::osStatus(kAudioFilePermissionsError, "Cannot create " + path + ": " + why);
    }
    // The byte order is asked of the open file, because the fallback above may have dropped the
    // requested one.
    bool storedBigEndian = sf_command(h->file_, SFC_RAW_DATA_NEEDS_ENDSWAP, nullptr, 0) == SF_TRUE;
    h->format_ = pcm::makeDescription(info.samplerate, uint32_t(info.channels), bits, isFloat,
                                      bits > 8 ? storedBigEndian : major == SF_FORMAT_AIFF, false,
                                      subtype == SF_FORMAT_PCM_U8);
    // The file gets a whole-number rate, while the description keeps the exact one: 44100.4 is
    // stored as 44100 but still reported as 44100.4.
    h->format_.mSampleRate = f.mSampleRate;
    h->writable_ = true;
    h->isFloat_ = isFloat;
    h->bits_ = bits;
    return h;
}

// The target is held between 0 and frames_: with 1000 frames, 5000 becomes 1000. The result is the
// position actually in force, so after a failed seek it is the old one.
int64_t Handle::seek(int64_t frame) {
    if (frame < 0) frame = 0;
    if (!writable_ && frame > frames_) frame = frames_;
    if (writable_ && frame > frames_) frame = frames_;
    sf_count_t at = sf_seek(file_, frame, SEEK_SET);
    if (at >= 0) {
        position_ = at;
    } else if (!writable_ && failure_.empty()) {
        // A decoder that cannot reposition reads nothing more: that is a failure, not the end.
        failure_ = "Cannot seek to frame " + std::to_string(frame) + ": " + sf_strerror(file_);
    }
    return position_;
}

// A writable handle reads nothing and returns 0. Once failure_ is set the decoder is not called
// again.
int64_t Handle::read(double* out, int64_t frames) {
    if (frames <= 0 || writable_) return 0;
    if (!failure_.empty()) return -1;
    sf_count_t got = sf_readf_double(file_, out, frames);
    // A decoder that loses its way returns short (or nothing) like the end of the file; only its
    // error state tells the two apart.
    if (got < 0 || (got < frames && sf_error(file_) != SF_ERR_NO_ERROR)) {
        failure_ = sf_strerror(file_);
        return -1;
    }
    position_ += got;
    return got;
}

int64_t Handle::write(const double* in, int64_t frames) {
    if (!writable_) return -1;
    if (frames <= 0) return 0;
    sf_count_t done;
    if (isFloat_) {
        done = sf_writef_double(file_, in, frames);
    } else {
        // Round to the stored depth here: libsndfile truncates the low bits of a 32-bit value.
        size_t n = size_t(frames) * size_t(info_.channels);
        // The buffer only grows and is reused between writes. Its contents start undefined, which
        // is fine because the loop below fills all n values.
        if (scratchSize_ < n) {
            scratch_.reset(new int32_t[n]);
            scratchSize_ = n;
        }
        // At 16 bits full is 32768 and shift is 16, so 0.5 becomes 16384 before the shift.
        double full = std::ldexp(1.0, int(bits_ - 1));
        int shift = 32 - int(bits_);
        for (size_t i = 0; i < n; ++i) {
            double q = std::nearbyint(in[i] * full);
            // The negated test also catches NaN, which fails every comparison and would make the
            // integer conversion undefined; it becomes the lowest value.
            if (!(q >= -full)) q = -full;
            // The positive side has one step less: at 16 bits 1.0 scales to 32768 and is clipped
            // to 32767.
            if (q > full - 1) q = full - 1;
            // sf_writef_int takes samples that fill all 32 bits, so shallower ones move to the
            // top. Shifting as unsigned keeps negative values well defined: -1 at 16 bits becomes
            // 0xFFFF0000.
            scratch_[i] = int32_t(uint32_t(int64_t(q)) << shift);
        }
        done = sf_writef_int(file_, scratch_.get(), frames);
    }
    // A short write counts as a failure, and position_ and frames_ stay as they were.
    if (done != frames) return -1;
    position_ += done;
    // Overwriting does not shorten the file: after a seek to 0 in 1000 frames, writing 100 leaves
    // frames_ at 1000 and position_ at 100.
    frames_ = std::max(frames_, position_);
    return done;
}

void Handle::sync() {
    if (writable_) sf_command(file_, SFC_UPDATE_HEADER_NOW, nullptr, 0);
}

// The stored reason comes first, since libsndfile's own error state can change with later calls.
std::string Handle::lastError() const { return failure_.empty() ? sf_strerror(file_) : failure_; }

}  // namespace snd
}  // namespace platform
