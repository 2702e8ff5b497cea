/*
 * Taps one output bus of a node and appends the delivered buffers to an audio file until a caller
 * stops it or the file reaches a set length. record() installs the tap, process() writes on the
 * tap thread, and both stop() and a reached limit end in stopRecording(), which removes the tap.
 * writeMutex_ covers writing and swapping the file, mutex_ the node, format and file pointer;
 * where both are held, writeMutex_ is taken first. Files created here are also listed process-wide
 * under a separate lock.
 */
#include "files/NodeRecorder.h"

#include <chrono>
#include <thread>

#include "engine/Log.h"
#include "engine/Settings.h"
#include "platform/foundation/Misc.h"

namespace tessaly {

using platform::AVAudioFile;
using platform::AVAudioPCMBuffer;
using platform::URL;

namespace {
std::mutex& filesMutex() {
    static std::mutex mutex;
    return mutex;
}
// Used only with filesMutex() held. Being a function-local static, the list is built on first use,
// so it is ready even for code that runs during static initialization.
std::vector<URL>& fileURLs() {
    static std::vector<URL> urls;
    return urls;
}
std::string describeURL(const URL& url) { return url.absoluteString(); }
}  // namespace

NodeRecorder::NodeRecorder(std::shared_ptr<Node> node, std::shared_ptr<AVAudioFile> file,
                           std::optional<URL> fileDirectoryURL, int64_t bus)
    : node_(std::move(node)),
      recordBufferDuration_(16384 / Settings::sampleRate()),
      fileDirectoryURL_(fileDirectoryURL ? *fileDirectoryURL : platform::FileManager::defaultManager().temporaryDirectory()) {
    // A supplied file is used as it is and stays out of the process-wide list, so
    // removeRecordedFiles() leaves it alone. If no file can be made, construction still completes
    // and the recorder has none.
    if (file) {
        internalAudioFile_ = std::move(file);
        bus_ = bus;
    } else if (auto made = createAudioFile(fileDirectoryURL_)) {
        internalAudioFile_ = std::move(made);
        bus_ = bus;
    } else {
        Log("Error, no file to write to");
    }
}

std::shared_ptr<Node> NodeRecorder::node() const {
    std::lock_guard guard(mutex_);
    return node_;
}

// stopRecording() removes the tap from the node held at that moment, so swap nodes only between
// recordings.
void NodeRecorder::setNode(std::shared_ptr<Node> node) {
    std::lock_guard guard(mutex_);
    node_ = std::move(node);
}

std::optional<platform::AVAudioFormat> NodeRecorder::recordFormat() const {
    std::lock_guard guard(mutex_);
    return recordFormat_;
}

void NodeRecorder::setRecordFormat(std::optional<platform::AVAudioFormat> format) {
    std::lock_guard guard(mutex_);
    recordFormat_ = std::move(format);
}

std::shared_ptr<AVAudioFile> NodeRecorder::file() const {
    std::lock_guard guard(mutex_);
    return internalAudioFile_;
}

void NodeRecorder::setFile(std::shared_ptr<AVAudioFile> file) {
    // Waits for a write in progress, so the file is not swapped in the middle of one. process()
    // takes the locks in the same order; reversing it here could deadlock with the tap thread.
    std::lock_guard writing(writeMutex_);
    std::lock_guard guard(mutex_);
    internalAudioFile_ = std::move(file);
}

double NodeRecorder::recordedDuration() const {
    auto f = file();
    if (!f || f->fileFormat().sampleRate() <= 0) return 0;
    // The tap thread may be extending the file, so its length is read under the write lock. 96,000
    // frames at 48,000 Hz give 2.0 seconds.
    std::lock_guard writing(writeMutex_);
    return double(f->length()) / f->fileFormat().sampleRate();
}

std::shared_ptr<AVAudioFile> NodeRecorder::audioFile() const {
    auto f = file();
    if (!f) return nullptr;
    try {
        return AVAudioFile::forReading(f->url());
    } catch (const platform::Error& error) {
        Log("Error, Cannot create internal audio file for reading: " + error.localizedDescription());
        return nullptr;
    }
}

std::shared_ptr<AVAudioFile> NodeRecorder::createAudioFile(const URL& fileDirectoryURL) {
    platform::DateFormatter formatter("yyyy-MM-dd HH-mm-ss.SSSS");
    std::string stem = formatter.string(std::chrono::system_clock::now());
    auto format = Settings::audioFormat();
    auto settings = format.settings();
    settings[platform::AVLinearPCMIsNonInterleaved] = 0.0;
    // Name and open under one lock: two files made in the same instant get different names.
    std::lock_guard guard(filesMutex());
    URL url = platform::FileManager::defaultManager().uniqueURL(fileDirectoryURL, stem, "caf");
    Log("Creating temp file at", describeURL(url));
    std::shared_ptr<AVAudioFile> file;
    try {
        file = AVAudioFile::forWriting(url, settings, platform::AVAudioCommonFormat::pcmFormatFloat32, true);
    } catch (const platform::Error&) {
        return nullptr;
    }
    // Listed only once it is open, so a failed creation leaves no entry behind.
    fileURLs().push_back(url);
    return file;
}

std::vector<URL> NodeRecorder::temporaryFileURLs() {
    std::lock_guard guard(filesMutex());
    return fileURLs();
}

void NodeRecorder::removeRecordedFiles() {
    std::lock_guard guard(filesMutex());
    // A file that can't be removed does not end the loop, and it is forgotten with the others when
    // the list is cleared.
    for (const auto& url : fileURLs()) {
        try {
            platform::FileManager::defaultManager().removeItem(url);
        } catch (const platform::Error&) {
        }
        Log("𝗫 Deleted tmp file at", describeURL(url));
    }
    fileURLs().clear();
}

void NodeRecorder::record() {
    if (isRecording()) {
        Log("Warning: already recording");
        return;
    }
    // A file that has vanished from disk since the last take, for example through
    // removeRecordedFiles(), is replaced by one with a new name.
    if (auto current = file(); current && !platform::FileManager::defaultManager().fileExists(current->url().path())) {
        if (auto made = createAudioFile(fileDirectoryURL_)) {
            auto settings = made->fileFormat().settings();
            auto url = made->url();
            // Lets go of the first writer before the same URL is opened for writing again.
            made.reset();
            setFile(AVAudioFile::forWriting(url, settings));  // throws to the caller
        }
    }
    uint32_t bufferSize = samplesCount(Settings::recordingBufferLength.load());
    {
        std::lock_guard writing(writeMutex_);
        // -1 means no buffer seen yet, so the first one counts as no loss whatever its time.
        expectedSampleTime_ = -1;
        lostFrames_.store(0);
    }
    // Set before the tap goes in: a first buffer that already reaches the limit calls
    // stopRecording(), which would leave the tap installed if it found the flag false.
    isRecording_.store(true);
    auto current = file();
    Log("⏺ Recording using format", current ? current->processingFormat().description() : std::string("nil"));
    auto recorded = node();
    auto avNode = recorded ? recorded->avAudioNode() : nullptr;
    if (avNode && avNode->engine()) {
        try {
            // The closure owns the recorder, which therefore outlives its callers' references
            // while the tap is installed. shared_from_this() throws if no shared_ptr owns the
            // recorder.
            avNode->installTap(platform::AVAudioNodeBus(bus_), bufferSize, recordFormat(),
                               [self = shared_from_this()](std::shared_ptr<AVAudioPCMBuffer> buffer,
                                                           platform::AVAudioTime time) { self->process(*buffer, time); });
        } catch (const platform::Error& error) {
            Log("🛑 Error:", error.localizedDescription());
            isRecording_.store(false);
        }
    } else {
        Log("🛑 Error: Error recording. Input node '" + (recorded ? recorded->typeName() : std::string("nil")) +
            "' has no engine.");
        isRecording_.store(false);
    }
}

void NodeRecorder::process(const AVAudioPCMBuffer& buffer, const platform::AVAudioTime& time) {
    bool reached = false;
    {
        std::lock_guard writing(writeMutex_);
        if (time.isSampleTimeValid()) {
            // Buffers carry true times: one that starts late follows frames the tap dropped.
            if (expectedSampleTime_ >= 0 && time.sampleTime() > expectedSampleTime_) {
                // If a buffer at 48,000 held 4,800 frames, the next is expected at 52,800; one
                // arriving at 57,600 adds 4,800 lost frames. The gap is counted but not filled
                // with silence.
                int64_t lost = time.sampleTime() - expectedSampleTime_;
                lostFrames_.fetch_add(lost);
                Log("Warning: the recording lost", lost, "frames: the tap fell behind");
            }
            expectedSampleTime_ = time.sampleTime() + int64_t(buffer.frameLength());
        }
        std::shared_ptr<AVAudioFile> f;
        {
            std::lock_guard guard(mutex_);
            f = internalAudioFile_;
        }
        if (!f) return;
        // Kept for stopRecording(), which may wait this long: 4,800 frames at 48,000 Hz give 0.1
        // seconds.
        recordBufferDuration_.store(buffer.frameLength() / Settings::sampleRate());
        try {
            f->write(buffer);
        } catch (const platform::Error& error) {
            Log("Write failed: error -> " + error.localizedDescription());
            return;
        }
        double limit = durationToRecord();
        double rate = f->fileFormat().sampleRate();
        // The limit is tested against the whole file, including earlier takes in it, and only
        // after a full buffer is written. With 5 seconds at 48,000 Hz and 4,096-frame buffers, an
        // empty file stops after 59 buffers, at 241,664 frames or about 5.03 seconds.
        reached = limit != 0 && rate > 0 && limit <= double(f->length()) / rate;
    }
    // Runs after writeMutex_ is released, so the tap is not removed while the write lock is held.
    if (reached) stopRecording(true);
}

void NodeRecorder::stop() { stopRecording(false); }

void NodeRecorder::stopRecording(bool fromTap) {
    // Only one of the caller and the tap thread stops a recording.
    if (!isRecording_.exchange(false)) {
        if (!fromTap) Log("Warning: Cannot stop recording, already stopped");
        return;
    }
    // A caller may stop in the middle of a buffer. Waiting one buffer length with the tap still
    // installed lets that audio arrive, and process() writes it because it does not look at
    // isRecording_. The tap thread skips the wait, as it has just written its buffer.
    if (Settings::fixTruncatedRecordings.load() && !fromTap)
        std::this_thread::sleep_for(std::chrono::microseconds(int64_t(recordBufferDuration_.load() * 1e6)));
    auto recorded = node();
    if (auto avNode = recorded ? recorded->avAudioNode() : nullptr) avNode->removeTap(platform::AVAudioNodeBus(bus_));
}

void NodeRecorder::reset() {
    if (isRecording()) stop();
    auto current = file();
    if (!current) return;
    // Settings and URL are taken from the old file object first, so the emptied file keeps its
    // format and place.
    auto settings = current->fileFormat().settings();
    URL url = current->url();
    if (auto reading = audioFile()) {
        try {
            platform::FileManager::defaultManager().removeItem(URL(reading->url().path()));
        } catch (const platform::Error& error) {
            auto again = audioFile();
            Log("Error: Can't delete" + (again ? again->url().lastPathComponent() : std::string("nil")) +
                error.localizedDescription());
        }
    }
    try {
        auto fresh = AVAudioFile::forWriting(url, settings);
        setFile(std::move(fresh));
        Log("File has been cleared");
    } catch (const platform::Error&) {
        Log("Error: Can't record to" + url.lastPathComponent());
        // The old file object points at a deleted file: keep nothing that would swallow writes.
        if (!platform::FileManager::defaultManager().fileExists(url.path())) setFile(nullptr);
        // The caller has to learn of the failure, since the recorder may now have no file and
        // process() would then drop its buffers.
        throw;
    }
}

void NodeRecorder::createNewFile() {
    if (isRecording()) stop();
    setFile(createAudioFile(fileDirectoryURL_));
}

}  // namespace tessaly
