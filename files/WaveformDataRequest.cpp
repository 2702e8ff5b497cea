/*
 * Splits an audio file into equal runs of frames and computes one RMS level per run and channel.
 * getData() reads on the calling thread and getDataAsync() on a queue, both through read(). Each
 * request carries the epoch number current when it was made; cancel() raises the number, and
 * read() gives up once the two differ. The running and queued counts tell cancel() whether there
 * is anything to abort and finished() when the abort flag can be cleared.
 */
#include "files/WaveformDataRequest.h"

#include <algorithm>

#include "engine/Log.h"
#include "files/BufferProcessing.h"
#include "platform/foundation/Error.h"
#include "platform/dsp/VectorOps.h"

namespace tessaly {

WaveformDataRequest::WaveformDataRequest(platform::AVAudioFilePtr file)
    : audioFile(std::move(file)),
      abortWaveformDataQueue_(platform::DispatchQueue::makeConcurrent("WaveformDataRequest.abortWaveformDataQueue")) {}

WaveformDataRequest::WaveformDataRequest(const platform::URL& url)
    : WaveformDataRequest(platform::AVAudioFile::forReading(url)) {}

WaveformDataRequest::~WaveformDataRequest() {
    Log("* { WaveformDataRequest }");
    audioFile.reset();
}

void WaveformDataRequest::setAbortGetWaveformData(bool value) {
    if (value)
        cancel();
    else
        abort_.store(false);
}

void WaveformDataRequest::cancel() {
    // A queued request counts as well as a running one: it is aborted when its turn comes.
    if (running_.load() == 0 && queued_.load() == 0) return;
    // The flag only reports the cancellation; the epoch change is what ends the reads. Clearing
    // the flag therefore does not revive a cancelled request.
    abort_.store(true);
    epoch_.fetch_add(1);
}

void WaveformDataRequest::finished() {
    if (running_.load() == 0 && queued_.load() == 0) abort_.store(false);
}

std::optional<WaveformDataRequest::Levels> WaveformDataRequest::getData(int64_t samplesPerChannel,
                                                                       std::optional<int64_t> offset,
                                                                       std::optional<uint64_t> length) {
    return read(samplesPerChannel, offset, length, epoch_.load());
}

std::optional<WaveformDataRequest::Levels> WaveformDataRequest::read(int64_t samplesPerChannel,
                                                                    std::optional<int64_t> offset,
                                                                    std::optional<uint64_t> length, uint64_t epoch) {
    auto file = audioFile;
    if (!file) return std::nullopt;
    ++running_;
    // Lowers the count on every way out, early returns and exceptions included, and lets the last
    // request clear the abort flag.
    struct Running {
        WaveformDataRequest& request;
        ~Running() {
            --request.running_;
            request.finished();
        }
    } running{*this};

    const int64_t n = std::max<int64_t>(samplesPerChannel, 64);
    const int64_t p0 = file->framePosition();
    const int64_t total = file->length();
    // Frame counts are 32 bits wide, so longer files are refused and the later cast of chunk loses
    // nothing.
    if (total <= 0 || total > int64_t(UINT32_MAX) || n > int64_t(UINT32_MAX)) return std::nullopt;
    // A file shorter than the number of values gives one frame per value and zeros after its end.
    int64_t chunk = std::max<int64_t>(total / n, 1);

    auto buffer = makeFileBuffer(file->processingFormat(), chunk);
    if (!buffer) return std::nullopt;
    uint32_t channels = file->processingFormat().channelCount();
    Levels result(channels, std::vector<float>(size_t(n), 0.0f));

    int64_t start;
    if (!offset)
        start = std::max<int64_t>(p0 / chunk, 0);
    else if (*offset >= 0)
        start = *offset;
    else
        start = std::max<int64_t>(p0 / chunk + *offset, 0);
    // Checked before it is multiplied: a start past the values is refused, not overflowed.
    if (start > n) {
        Log("offset is larger than total length.");
        return std::nullopt;
    }
    int64_t position = offset ? start * chunk : p0;
    int64_t end = n;
    // With 100 values and start 10, a length of 20 ends at 30 and a length of 200 ends at 100.
    if (length) end = std::min<int64_t>(n, uint64_t(start) + *length > uint64_t(INT64_MAX) ? n : start + int64_t(*length));
    if (end < start) {
        Log("offset is larger than total length.");
        return std::nullopt;
    }
    // A length of 0, or a start equal to the number of values, gives all zeros without touching
    // the file.
    if (end == start) return result;

    for (int64_t i = start; i < end; ++i) {
        // Checked before each run, so a cancel takes effect at the next value and the levels
        // computed so far are discarded.
        if (epoch_.load() != epoch) {
            file->setFramePosition(p0);
            Log("* Aborting waveform data get *", platform::OSLogType::error);
            return std::nullopt;
        }
        try {
            file->setFramePosition(position);
            file->read(*buffer, platform::AVAudioFrameCount(chunk));
        } catch (const platform::Error& error) {
            Log("Error: Couldn't read into buffer. " + error.description(), LogCategory::fileHandling,
                platform::OSLogType::error);
            return std::nullopt;
        }
        for (uint32_t c = 0; c < channels; ++c) {
            float rms = 0;
            // The mean covers only the frames actually read; when there are none the level stays
            // 0.
            if (buffer->frameLength() > 0) platform::vDSP_rmsqv(buffer->floatChannelData()[c], 1, &rms, buffer->frameLength());
            result[c][size_t(i)] = rms;
        }
        position += chunk;
        if (position + chunk > total) {
            if (position >= total) break;
            // The last run can be short when reading began between run boundaries. With 48,000
            // frames, runs of 480 and a start at frame 100, value 99 begins at 47,620 and gets 380
            // frames.
            chunk = total - position;
        }
    }
    file->setFramePosition(p0);
    return result;
}

void WaveformDataRequest::getDataAsync(int64_t samplesPerChannel, std::optional<int64_t> offset,
                                       std::optional<uint64_t> length, std::shared_ptr<platform::DispatchQueue> queue,
                                       std::function<void(std::optional<Levels>)> completionHandler) {
    auto self = shared_from_this();
    // The request belongs to the moment it is made, not to the moment the queue gets to it.
    uint64_t epoch = epoch_.load();
    // Counted before it is handed over, so a cancel() that comes before the queue starts it still
    // finds a request to abort.
    ++queued_;
    queue->async([self, samplesPerChannel, offset, length, completionHandler, epoch] {
        // Raised before queued_ drops, so the request never looks absent in between. read() counts
        // itself once more, which leaves clearing the flag to the finished() call below, ahead of
        // the handler.
        ++self->running_;
        --self->queued_;
        auto result = self->read(samplesPerChannel, offset, length, epoch);
        --self->running_;
        self->finished();
        if (completionHandler) completionHandler(std::move(result));
    });
}

}  // namespace tessaly
