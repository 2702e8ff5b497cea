/*
 * Splits the buffers of an input node's tap into single channels and hands each channel to its own
 * file writer. prepare applies the channel map, builds the formats, creates the writers and
 * installs the tap, in that order; record and stop then open and close a take. The tap's callback
 * runs through process and processChannels, which pick a writer by way of a route table kept
 * together with the files in writers_. stateMutex_ guards the settings, while takeMutex_ keeps the
 * start or end of a take from falling in the middle of a buffer.
 */
#include "files/MultiChannelInputNodeTap.h"

#include <cstring>

#include "engine/Log.h"
#include "platform/units/RawAPI.h"

namespace tessaly {

using platform::AVAudioFormat;
using platform::AVAudioPCMBuffer;
using platform::AVAudioTime;
using platform::URL;

namespace {
std::string describeFormat(const std::optional<AVAudioFormat>& format) {
    return format ? format->description() : std::string("nil");
}
}  // namespace

MultiChannelInputNodeTap::MultiChannelInputNodeTap(std::shared_ptr<platform::AVAudioInputNode> inputNode)
    : inputNode_(std::move(inputNode)) {
    if (inputNode_) {
        auto format = inputNode_->outputFormat(0);
        // Both createRecordFormat and initFormats build on this rate. Without a node the member
        // keeps its initial value.
        sampleRate_ = format.sampleRate();
        Log("inputNode", format.channelCount(), "channels at", sampleRate_, "kHz");
    }
}

MultiChannelInputNodeTap::~MultiChannelInputNodeTap() {
    Log("* { MultiChannelInputNodeTap }");
    std::lock_guard guard(stateMutex_);
    delegate_.reset();
    writers_.setWrappedValue(Writers{});
    inputNode_.reset();
}

// Turns the weak reference into a strong one under the lock, so the delegate stays alive during a
// callback. Null when none is set or it has gone.
std::shared_ptr<MultiChannelInputNodeTapDelegate> MultiChannelInputNodeTap::delegate() const {
    std::lock_guard guard(stateMutex_);
    return delegate_.lock();
}

void MultiChannelInputNodeTap::setDelegate(std::weak_ptr<MultiChannelInputNodeTapDelegate> delegate) {
    std::lock_guard guard(stateMutex_);
    delegate_ = std::move(delegate);
}

std::optional<std::vector<MultiChannelInputNodeTap::FileChannel>> MultiChannelInputNodeTap::fileChannels() const {
    std::lock_guard guard(stateMutex_);
    return fileChannels_;
}

// The inner scope ends the lock before updateChannelMap, which takes stateMutex_ itself. An empty
// optional clears the list but leaves the channel map as it was.
void MultiChannelInputNodeTap::setFileChannels(std::optional<std::vector<FileChannel>> channels) {
    {
        std::lock_guard guard(stateMutex_);
        fileChannels_ = channels;
    }
    if (channels) updateChannelMap(*channels);
}

// Returns a snapshot: the list may be replaced afterwards, but the writers in it stay alive
// through their shared pointers.
std::vector<std::shared_ptr<WriteableFile>> MultiChannelInputNodeTap::files() const {
    return writers_.wrappedValue().files;
}

// Buffer channel i goes to file i here, so three files give the route 0, 1, 2. The route is built
// first because the list is moved away after it.
void MultiChannelInputNodeTap::setFiles(std::vector<std::shared_ptr<WriteableFile>> files) {
    Writers writers;
    for (size_t i = 0; i < files.size(); ++i) writers.route.push_back(int(i));
    writers.files = std::move(files);
    writers_.setWrappedValue(std::move(writers));
}

std::shared_ptr<platform::AVAudioInputNode> MultiChannelInputNodeTap::inputNode() const {
    std::lock_guard guard(stateMutex_);
    return inputNode_;
}

std::string MultiChannelInputNodeTap::recordFileType() const {
    std::lock_guard guard(stateMutex_);
    return recordFileType_;
}

void MultiChannelInputNodeTap::setRecordFileType(std::string type) {
    std::lock_guard guard(stateMutex_);
    recordFileType_ = std::move(type);
}

std::optional<AVAudioFormat> MultiChannelInputNodeTap::recordFormat() const {
    std::lock_guard guard(stateMutex_);
    return recordFormat_;
}

std::optional<AVAudioFormat> MultiChannelInputNodeTap::bufferFormat() const {
    std::lock_guard guard(stateMutex_);
    return bufferFormat_;
}

std::optional<AVAudioFormat> MultiChannelInputNodeTap::fileFormat() const {
    std::lock_guard guard(stateMutex_);
    return fileFormat_;
}

// Only stores the request. It takes effect when setRecordEnabled next installs a tap.
void MultiChannelInputNodeTap::setBufferSize(uint32_t frames) {
    bufferSize_.store(frames);
    Log("Attempting to set bufferSize to", frames, "The implementation may choose another size.");
}

std::optional<URL> MultiChannelInputNodeTap::directory() const {
    std::lock_guard guard(stateMutex_);
    return directory_;
}

void MultiChannelInputNodeTap::setDirectory(std::optional<URL> directory) {
    std::lock_guard guard(stateMutex_);
    directory_ = std::move(directory);
}

std::optional<AVAudioTime> MultiChannelInputNodeTap::startedAtTime() const {
    std::lock_guard guard(stateMutex_);
    return startedAtTime_;
}

std::optional<AVAudioTime> MultiChannelInputNodeTap::stoppedAtTime() const {
    std::lock_guard guard(stateMutex_);
    return stoppedAtTime_;
}

// Host times are clock ticks, so each is converted to seconds before the subtraction. There is no
// value until both a start and a stop have been noted.
std::optional<double> MultiChannelInputNodeTap::durationRecorded() const {
    std::lock_guard guard(stateMutex_);
    if (!startedAtTime_ || !stoppedAtTime_) return std::nullopt;
    return AVAudioTime::secondsForHostTime(stoppedAtTime_->hostTime()) -
           AVAudioTime::secondsForHostTime(startedAtTime_->hostTime());
}

// Applies the map to the audio unit first and stores it only if that worked, so a failed attempt
// is tried again on the next call. Channels 2 and 5 give the map {2, 5}: the position is the
// buffer channel, the value the hardware channel.
void MultiChannelInputNodeTap::updateChannelMap(const std::vector<FileChannel>& channels) {
    std::vector<int32_t> map;
    for (const auto& c : channels) map.push_back(c.channel);
    {
        std::lock_guard guard(stateMutex_);
        // An unchanged map ends here, which leaves an installed tap running.
        if (map == channelMap_) return;
    }
    Log("Attempting to update channelMap to", map);
    // Called without the lock held, since inputNode() takes stateMutex_.
    auto input = inputNode();
    if (!input || !input->audioUnit()) {
        Log("inputNode.audioUnit is nil");
        return;
    }
    platform::OSStatus status = platform::AudioUnitSetProperty(input->audioUnit(), platform::kAudioOutputUnitProperty_ChannelMap,
                                                     platform::kAudioUnitScope_Output, 1, map.empty() ? nullptr : map.data(),
                                                     uint32_t(map.size() * sizeof(int32_t)));
    if (status != platform::noErr) {
        Log("Failed setting channel map");
        return;
    }
    auto format = createRecordFormat(map);
    {
        std::lock_guard guard(stateMutex_);
        // Map and format change under one lock, so createFiles never sees a new map beside the old
        // format.
        channelMap_ = map;
        recordFormat_ = format;
    }
    Log("Updated channelMap to", map);
    // A tap already installed was given the old format. It is taken out here, and prepare puts in
    // a new one at its end.
    setRecordEnabled(false);
}

std::optional<AVAudioFormat> MultiChannelInputNodeTap::createRecordFormat(const std::vector<int32_t>& channelMap) {
    if (channelMap.empty()) {
        Log("You must specify a valid channel map");
        return std::nullopt;
    }
    // The low bits of a layout tag carry the channel count, so a map of two entries gives the tag
    // combined with 2.
    auto layout = platform::AVAudioChannelLayout::make(platform::kAudioChannelLayoutTag_DiscreteInOrder |
                                                       uint32_t(channelMap.size()));
    if (!layout) {
        Log("Failed creating AVAudioChannelLayout");
        return std::nullopt;
    }
    auto format = AVAudioFormat::standard(sampleRate_, *layout);
    Log("recordFormat", describeFormat(format));
    return format;
}

// Builds two formats: the standard float one for the per-channel buffers in processChannels, and a
// packed signed integer one handed to each WriteableFile.
void MultiChannelInputNodeTap::initFormats() {
    auto buffer = AVAudioFormat::standard(sampleRate_, channels_);
    Log("bufferFormat", describeFormat(buffer));
    platform::AudioStreamBasicDescription d;
    d.mSampleRate = sampleRate_;
    d.mFormatID = platform::kAudioFormatLinearPCM;
    d.mFormatFlags = platform::kAudioFormatFlagIsSignedInteger | platform::kAudioFormatFlagIsPacked;
    // Packed data has one frame per packet, so both sizes agree. One channel at 24 bits, for
    // example, gives 24 / 8 = 3 bytes.
    d.mBytesPerPacket = d.mBytesPerFrame = (channels_ * bitsPerChannel_) / 8;
    d.mFramesPerPacket = 1;
    d.mChannelsPerFrame = channels_;
    d.mBitsPerChannel = bitsPerChannel_;
    d.mReserved = 0;
    auto file = AVAudioFormat::fromStreamDescription(d);
    Log("fileFormat", describeFormat(file));
    // Locked only to store the results; building and logging are done outside.
    std::lock_guard guard(stateMutex_);
    bufferFormat_ = buffer;
    fileFormat_ = file;
}

// Tries name #n upwards from startIndex and returns the first path not in use, such as "Audio 1
// #3" plus the extension. It only looks and reserves nothing. No value comes back when all numbers
// up to 10000 are taken or startIndex is already above that.
std::optional<URL> MultiChannelInputNodeTap::nextFreeFileURL(const URL& directory, const std::string& name,
                                                            int64_t startIndex) const {
    URL candidate = directory.appendingPathComponent(name).appendingPathExtension(recordFileType());
    std::string ext = candidate.pathExtension();
    std::string base = candidate.deletingPathExtension().lastPathComponent();
    auto& manager = platform::FileManager::defaultManager();
    for (int64_t n = startIndex; n <= 10000; ++n) {
        URL test = directory.appendingPathComponent(base + " #" + std::to_string(n));
        if (!ext.empty()) test = test.appendingPathExtension(ext);
        if (!manager.fileExists(test.path())) return test;
    }
    return std::nullopt;
}

// False means that a precondition was missing. True can still mean that some channels got no file:
// filesReady_ records whether all of them did, and record tries again if not.
bool MultiChannelInputNodeTap::createFiles() {
    std::optional<URL> dir;
    std::optional<AVAudioFormat> file, record;
    std::optional<std::vector<FileChannel>> channels;
    size_t mapCount;
    {
        std::lock_guard guard(stateMutex_);
        dir = directory_;
        file = fileFormat_;
        record = recordFormat_;
        channels = fileChannels_;
        mapCount = channelMap_.size();
    }
    if (!dir || !file || !record || !channels) {
        Log("File Format is nil");
        return false;
    }
    if (record->channelCount() != mapCount) {
        Log("Channel count mismatch", record->channelCount(), "vs", mapCount);
        return false;
    }
    // The old writers are withdrawn before new ones are made, so buffers arriving meanwhile no
    // longer find them.
    writers_.setWrappedValue(Writers{});
    Writers made;
    auto& manager = platform::FileManager::defaultManager();
    for (const auto& entry : *channels) {
        auto url = nextFreeFileURL(*dir, entry.name, recordCounter());
        if (!url) {
            Log("Failed to create URL in", dir->absoluteString(), "with name", entry.name);
            made.route.push_back(-1);  // this channel is skipped, the others keep their own files
            continue;
        }
        if (manager.fileExists(url->path())) {
            Log("Warning, deleting existing record file at", url->absoluteString());
            try {
                manager.removeItem(*url);
            } catch (const platform::Error&) {
            }
        }
        Log("Creating destination:", url->path());
        // The route holds the index the next file will get, so it must be noted before the push.
        // If the second of three channels fails, the route is {0, -1, 1} with two files.
        made.route.push_back(int(made.files.size()));
        made.files.push_back(std::make_shared<WriteableFile>(*url, *file, entry.channel, ioLatency()));
    }
    std::vector<std::string> descriptions;
    for (const auto& w : made.files) descriptions.push_back(w->description());
    Log("Created", descriptions, "latency in frames", ioLatency());
    // Counted before the move below empties made.
    bool ready = made.files.size() == channels->size();
    writers_.setWrappedValue(std::move(made));
    {
        std::lock_guard guard(stateMutex_);
        filesReady_ = ready;
    }
    // Raised once per set, not per file, so all channels of a take begin their search at the same
    // number.
    setRecordCounter(recordCounter() + 1);
    return true;
}

// Does nothing without a record format or when the state already matches, so repeated calls cannot
// install a second tap or remove one twice.
void MultiChannelInputNodeTap::setRecordEnabled(bool enabled) {
    std::optional<AVAudioFormat> format = recordFormat();
    if (!format || enabled == recordEnabled_.load()) return;
    recordEnabled_.store(enabled);
    auto input = inputNode();
    if (enabled) {
        Log("🚰 Installing Tap with format", describeFormat(format), "requested bufferSize", bufferSize());
        if (input) {
            try {
                // The block holds a shared pointer to this object, which therefore lives at least
                // as long as the installed tap. Removing the tap is what lets go of it.
                input->installTap(0, bufferSize(), format,
                                  [self = shared_from_this()](std::shared_ptr<AVAudioPCMBuffer> buffer, AVAudioTime time) {
                                      self->process(*buffer, time);
                                  });
            } catch (const platform::Error& error) {
                Log("🛑 Error:", error.localizedDescription());
            }
        }
        if (auto d = delegate()) d->didInstallTap(*this);
    } else {
        Log("🚰 Removing Tap");
        if (input) input->removeTap(0);
        if (auto d = delegate()) d->didRemoveTap(*this);
    }
}

// record and stop both call this with takeMutex_ held, so the flag cannot change while
// processChannels is working through a buffer.
void MultiChannelInputNodeTap::setIsRecording(bool recording) {
    isRecording_.store(recording);
    AVAudioTime now(platform::mach_absolute_time());
    auto writers = files();
    if (recording) {
        {
            std::lock_guard guard(stateMutex_);
            startedAtTime_ = now;
        }
        Log("⏺", writers.size(), " to record", describeAudioTime(now));
        // Each writer is told to create its file at the start of the take, before the lock is
        // released and the first recorded buffer can arrive.
        for (auto& w : writers) w->createFile();
    } else {
        {
            std::lock_guard guard(stateMutex_);
            stoppedAtTime_ = now;
        }
        Log("⏹", writers.size(), "recorded", describeAudioTime(now));
    }
}

void MultiChannelInputNodeTap::prepare(const std::vector<int32_t>& channelMap) {
    std::vector<FileChannel> channels;
    // Names count from one: channel 0 becomes "Audio 1". The sum is done in 64 bits so the largest
    // channel number cannot overflow.
    for (int32_t c : channelMap) channels.push_back({"Audio " + std::to_string(int64_t(c) + 1), c});
    prepare(channels);
}

// The order matters. setFileChannels sets the record format and may take out the old tap,
// initFormats supplies the file format, createFiles refuses to work without both, and the tap goes
// in last so that its first buffers meet finished writers.
void MultiChannelInputNodeTap::prepare(const std::vector<FileChannel>& fileChannels) {
    setFileChannels(fileChannels);
    initFormats();
    createFiles();
    setRecordEnabled(true);
}

void MultiChannelInputNodeTap::record() {
    if (isRecording()) {
        Log("Already recording");
        return;
    }
    bool ready;
    {
        std::lock_guard guard(stateMutex_);
        ready = filesReady_;
    }
    // A take without writers of its own is refused: the old writers would overwrite the last take.
    if (!ready && !createFiles()) return;
    // createFiles also returns true when no channel got a file; such a take is not started.
    if (files().empty()) return;
    {
        // The lock covers only the switch to recording. Installing the tap below happens outside
        // it, since the tap's callback needs the same mutex.
        std::lock_guard take(takeMutex_);
        setIsRecording(true);
    }
    if (!recordEnabled()) setRecordEnabled(true);
    Log("⏺ Recording " + std::to_string(files().size()) + " files using format", describeFormat(recordFormat()));
}

void MultiChannelInputNodeTap::stop() {
    if (!isRecording()) {
        Log("Not Recording");
        return;
    }
    // Waits for a buffer in progress. The lock is then held until the writers are closed, so no
    // buffer can reach a writer between the change of flag and its close.
    std::lock_guard take(takeMutex_);
    setIsRecording(false);
    {
        std::lock_guard guard(stateMutex_);
        // Makes the next record call create a fresh set of files.
        filesReady_ = false;
    }
    for (auto& w : files()) w->close();
}

// Entry point from the tap. The delegate hears of a buffer only if its channels were processed
// without an early exit and the tap is still meant to be on.
void MultiChannelInputNodeTap::process(const AVAudioPCMBuffer& buffer, const AVAudioTime& time) {
    auto format = bufferFormat();
    if (!format) {
        Log("bufferFormat is nil");
        return;
    }
    if (!buffer.floatChannelData()) {
        Log("buffer.floatChannelData is nil");
        return;
    }
    uint32_t frames = buffer.frameLength();
    if (!processChannels(buffer, *format, time)) return;
    if (recordEnabled())
        if (auto d = delegate()) d->didProcessBuffer(*this, frames, time);
}

bool MultiChannelInputNodeTap::processChannels(const AVAudioPCMBuffer& buffer, const platform::AVAudioFormat& format,
                                               const AVAudioTime& time) {
    float* const* data = buffer.floatChannelData();
    uint32_t frames = buffer.frameLength();
    uint32_t channelCount = buffer.format().channelCount();
    bool interleaved = buffer.format().isInterleaved();
    // Held for the whole buffer, so stop cannot close a writer halfway through the channels.
    std::lock_guard take(takeMutex_);
    // Read once, so all channels of this buffer are treated alike.
    const bool recording = isRecording();
    // Buffer channel i goes to the writer made for map entry i (read lock).
    const Writers writers = writers_.wrappedValue();
    for (uint32_t i = 0; i < channelCount; ++i) {
        auto mono = AVAudioPCMBuffer::make(format, frames);
        if (!mono) {
            Log("Failed creating channelBuffer");
            return false;
        }
        float* out = mono->floatChannelData()[0];
        // Interleaved samples all lie in data[0], at frame times channel count plus channel: of
        // two channels, frame 3 of channel 1 is at 3 * 2 + 1 = 7. Otherwise each channel has an
        // array of its own.
        if (interleaved)
            for (uint32_t f = 0; f < frames; ++f) out[f] = data[0][size_t(f) * channelCount + i];
        else
            std::memcpy(out, data[i], size_t(frames) * sizeof(float));
        // A new buffer has capacity but a length of zero; without this the writer would see no
        // frames.
        mono->setFrameLength(frames);
        // More buffer channels than route entries ends the pass. Channels before this one have
        // already gone to their writers.
        if (i >= writers.route.size()) {
            Log("Count mismatch");
            return false;
        }
        std::shared_ptr<WriteableFile> writer;
        // The sign is tested first, because -1 cast to size_t would become a huge index.
        if (writers.route[i] >= 0 && size_t(writers.route[i]) < writers.files.size())
            writer = writers.files[size_t(writers.route[i])];
        if (!writer) continue;  // this channel got no file
        try {
            // Called outside a take as well, with the flag telling the writer which case it is. An
            // error is caught per channel, so the remaining channels still get their data.
            writer->process(*mono, time, recording);
        } catch (const platform::Error& error) {
            Log("Write failed", error);
        }
    }
    return true;
}

}  // namespace tessaly
