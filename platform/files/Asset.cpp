/*
 * Converts between audio settings, stream descriptions and sample buffers, and lists the audio
 * tracks of a media file. An asset probes its file on the first question about its tracks or its
 * open error, then answers from what that one probe stored. Sample buffers hold raw PCM bytes,
 * which are decoded to doubles and then mapped to the channel count the caller wants.
 */
#include "platform/files/Asset.h"

#include "platform/files/AssetSink.h"
#include "platform/files/MediaDecoder.h"
#include "platform/files/PCMCodec.h"

namespace platform {

std::optional<AudioStreamBasicDescription> pcmFromSettings(const AudioSettings& s) {
    // Settings that name no format count as linear PCM; a missing rate or channel count is refused
    // below instead of defaulted.
    auto id = settingNumber(s, AVFormatIDKey).value_or(kAudioFormatLinearPCM);
    if (uint32_t(id) != kAudioFormatLinearPCM) return std::nullopt;
    auto rate = settingNumber(s, AVSampleRateKey);
    auto channels = settingNumber(s, AVNumberOfChannelsKey);
    if (!rate || !channels || !(*rate > 0) || *channels < 1 || *channels > 1024) return std::nullopt;
    uint32_t bits = uint32_t(settingNumber(s, AVLinearPCMBitDepthKey).value_or(16));
    bool isFloat = settingNumber(s, AVLinearPCMIsFloatKey).value_or(0) != 0;
    bool big = settingNumber(s, AVLinearPCMIsBigEndianKey).value_or(0) != 0;
    auto a = pcm::makeDescription(*rate, uint32_t(*channels), bits, isFloat, big);
    if (!pcm::isSupported(a)) return std::nullopt;
    return a;
}

// Decodes at the source's own channel count into scratch, then maps into out, replacing what both
// held. 512 mono frames asked for as stereo take 512 doubles of scratch and 1024 of out.
void decodeBuffer(const CMSampleBuffer& buffer, uint32_t channels, std::vector<double>& scratch, std::vector<double>& out) {
    const auto& f = buffer.streamDescription();
    uint32_t frames = buffer.numSamples();
    auto list = pcm::singleBufferList(const_cast<uint8_t*>(buffer.data().data()), uint32_t(buffer.data().size()),
                                      f.mChannelsPerFrame);
    scratch.resize(size_t(frames) * f.mChannelsPerFrame);
    pcm::decode(f, list, 0, frames, scratch.data());
    out.resize(size_t(frames) * channels);
    pcm::mapChannels(scratch.data(), f.mChannelsPerFrame, out.data(), channels, frames);
}

// ---- descriptions and sample buffers


const AudioStreamBasicDescription* CMAudioFormatDescriptionGetStreamBasicDescription(const CMFormatDescriptionRef& d) {
    // The pointer is borrowed from the description and lasts only as long as it does.
    return d ? &d->streamDescription : nullptr;
}

std::optional<AVAudioFormat> makeAudioFormat(const CMFormatDescriptionRef& description) {
    if (!description) return std::nullopt;
    return AVAudioFormat::fromStreamDescription(description->streamDescription);
}

CMFormatDescriptionRef formatDescription(const AVAudioFormat& format) {
    if (!format.isValid()) return nullptr;
    return std::make_shared<CMAudioFormatDescription>(CMAudioFormatDescription{format.streamDescription()});
}

// A trailing partial frame is not counted: 1030 bytes at 4 a frame give 257 frames. The count
// reads data_ after the move, so data_ must stay declared before frames_.
CMSampleBuffer::CMSampleBuffer(const AudioStreamBasicDescription& format, std::vector<uint8_t> data, CMTime time)
    : format_(std::make_shared<CMAudioFormatDescription>(CMAudioFormatDescription{format})),
      data_(std::move(data)),
      frames_(format.mBytesPerFrame ? uint32_t(data_.size() / format.mBytesPerFrame) : 0),
      time_(time) {}

// ---- assets

void AVURLAsset::load() const {
    // Concurrent first callers wait here until the tracks are filled in; a failed open is kept
    // too, not retried.
    std::call_once(loaded_, [this] {
        std::string error;
        auto streams = media::probeAudioStreams(url_.path(), &error);
        // A readable file without audio is no error: it leaves both the track list and the error
        // empty.
        if (streams.empty() && error != "no audio stream") error_ = error.empty() ? "cannot open" : error;
        for (const auto& s : streams) {
            auto track = std::make_shared<AVAssetTrack>();
            track->url_ = url_;
            track->mediaType_ = AVMediaTypeAudio;
            track->streamIndex_ = s.index;
            track->frames_ = s.frames;
            track->descriptions_.push_back(std::make_shared<CMAudioFormatDescription>(CMAudioFormatDescription{s.format}));
            tracks_.push_back(track);
        }
    });
}

std::vector<AVAssetTrackPtr> AVURLAsset::tracks(const AVMediaType& mediaType) const {
    load();
    std::vector<AVAssetTrackPtr> out;
    for (const auto& t : tracks_)
        if (t->mediaType() == mediaType) out.push_back(t);
    return out;
}

std::string AVURLAsset::openError() const {
    load();
    return error_;
}

}  // namespace platform
