#include "platform/engine/Tap.h"

#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <new>
#include <string>
#include <thread>

#include "platform/audio/ChannelView.h"
#include "platform/foundation/OSLog.h"

namespace platform {

namespace {
const OSLog& tapLog() {
    static const OSLog log("io.tessaly.platform", "taps");
    return log;
}
}  // namespace

// A buffer handed out is owned through a control block that lives in its entry: the allocator
// shared_ptr is given hands out that room, and its deallocate, the last thing done when the last
// holder lets go, marks the entry free (after the holder's reads of the buffer).
struct TapBufferPool::Entry {
    static constexpr size_t kControlBytes = 96;
    std::shared_ptr<AVAudioPCMBuffer> buffer;
    alignas(std::max_align_t) unsigned char control[kControlBytes];
    std::atomic<bool> held{false};
};

template <typename T>
struct TapBufferPool::Returning {
    using value_type = T;
    std::shared_ptr<TapBufferPool> pool;  // the entry outlives the last holder, the slot or not
    Entry* entry;

    Returning(std::shared_ptr<TapBufferPool> p, Entry* e) noexcept : pool(std::move(p)), entry(e) {}
    template <typename U>
    Returning(const Returning<U>& other) noexcept : pool(other.pool), entry(other.entry) {}
    T* allocate(size_t n) {
        static_assert(sizeof(T) <= Entry::kControlBytes && alignof(T) <= alignof(std::max_align_t));
        if (n != 1) throw std::bad_alloc();
        return reinterpret_cast<T*>(entry->control);
    }
    void deallocate(T*, size_t) noexcept { entry->held.store(false, std::memory_order_release); }
    template <typename U>
    bool operator==(const Returning<U>& other) const noexcept {
        return entry == other.entry;
    }
};

TapBufferPool::TapBufferPool(const AVAudioFormat& format, AVAudioFrameCount capacity)
    : format_(format), capacity_(capacity) {
    entries_.reserve(kMaxBuffers);
}

std::shared_ptr<AVAudioPCMBuffer> TapBufferPool::take() {
    Entry* free = nullptr;
    for (size_t i = 0; i < entries_.size() && !free; ++i) {
        Entry* e = entries_[(next_ + i) % entries_.size()].get();
        if (!e->held.load(std::memory_order_acquire)) {
            free = e;
            next_ = (next_ + i + 1) % entries_.size();
        }
    }
    if (!free) {
        if (entries_.size() >= kMaxBuffers) return nullptr;
        auto entry = std::make_unique<Entry>();
        entry->buffer = AVAudioPCMBuffer::make(format_, capacity_);
        if (!entry->buffer) return nullptr;
        free = entries_.emplace_back(std::move(entry)).get();
        made_.store(entries_.size(), std::memory_order_relaxed);
    }
    free->held.store(true, std::memory_order_relaxed);
    return std::shared_ptr<AVAudioPCMBuffer>(free->buffer.get(), [](AVAudioPCMBuffer*) noexcept {},
                                             Returning<AVAudioPCMBuffer>(shared_from_this(), free));
}

TapSlot::TapSlot(AVAudioFrameCount bufferSize, const AVAudioFormat& format, AVAudioNodeTapBlock block)
    : bufferSize_(std::max<AVAudioFrameCount>(bufferSize, 1)),
      format_(format),
      block_(std::move(block)),
      channels_(format.channelCount()),
      capacity_(std::max<size_t>(size_t(bufferSize_) * 8, 1 << 17)),
      pool_(std::make_shared<TapBufferPool>(format, bufferSize_)),
      markers_(kMarkers) {
    ring_.assign(channels_, std::vector<float>(capacity_, 0.0f));
}

TapSlot::~TapSlot() {
    closed_.store(true);
    stop_.store(true);
    wakeup_.interrupt();
    if (thread_.joinable()) {
        if (thread_.get_id() == std::this_thread::get_id())
            thread_.detach();
        else
            thread_.join();
    }
}

void TapSlot::start() {
    if (thread_.joinable()) return;
    // The thread keeps the slot alive until it ends, so stopping from inside the block is safe.
    auto self = shared_from_this();
    running_.store(true);
    thread_ = std::thread([self] {
        pthread_setname_np(pthread_self(), "tessaly-tap");
        self->run();
        self->running_.store(false);
    });
}

void TapSlot::close() noexcept { closed_.store(true); }

void TapSlot::stop() {
    close();
    if (!thread_.joinable()) {
        stop_.store(true);
        return;
    }
    if (thread_.get_id() == std::this_thread::get_id()) {
        // A block removing its own tap while another thread drains and joins: that one ends it.
        if (drain_.load()) return;
        stop_.store(true);
        thread_.detach();
        return;
    }
    // What the render thread handed over before the close still reaches the block.
    drain_.store(true);
    stop_.store(true);
    wakeup_.interrupt();
    thread_.join();
}

void TapSlot::wakeIfReady(uint64_t written, bool marker) noexcept {
    if (!wakeup_.asleep()) {
        // A thread napping while rendering runs ahead is hurried once a sixteenth of the ring waits.
        if (written - read_.load(std::memory_order_acquire) >= capacity_ / 16 && !urged_.load(std::memory_order_relaxed) &&
            !urged_.exchange(true, std::memory_order_acq_rel))
            wakeup_.interrupt();
        return;
    }
    // A whole buffer, or the end of a segment (a marker), is what the thread delivers.
    if (marker || written - read_.load(std::memory_order_acquire) >= bufferSize_) wakeup_.wake();
}

void TapSlot::drop(uint32_t frames) noexcept {
    dropped_.fetch_add(frames, std::memory_order_relaxed);
    // The frames after a gap start a new segment with their own time.
    continuous_ = false;
}

bool TapSlot::waitForRoom(uint64_t needed, size_t markers) const noexcept {
    // Only offline rendering waits, and never for a tap that is closing or whose thread is gone.
    for (;;) {
        uint64_t used = written_.load(std::memory_order_relaxed) - read_.load(std::memory_order_acquire);
        uint64_t markersUsed = markersWritten_.load(std::memory_order_relaxed) - markersRead_.load(std::memory_order_acquire);
        if (used + needed <= capacity_ && markersUsed + markers <= kMarkers) return true;
        if (!waitsForRoom_.load(std::memory_order_relaxed) || closed_.load(std::memory_order_relaxed) ||
            !running_.load(std::memory_order_relaxed))
            return false;
        std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
}

void TapSlot::push(const AudioBufferList* list, uint32_t frames, int64_t sampleTime, double sampleRate) noexcept {
    if (closed_.load(std::memory_order_relaxed) || channels_ == 0 || frames == 0) return;
    if (paused_.load(std::memory_order_relaxed)) {
        continuous_ = false;
        return;
    }
    if (frames > capacity_) return drop(frames);
    const bool marker = !continuous_ || sampleTime != expectedTime_ || sampleRate != expectedRate_;
    if (!waitForRoom(frames, marker ? 1 : 0)) {
        // Frames refused by a closing tap were never going to be delivered: not a loss.
        if (!closed_.load(std::memory_order_relaxed)) drop(frames);
        return;
    }
    const uint64_t w = written_.load(std::memory_order_relaxed);
    if (marker) {
        const uint64_t m = markersWritten_.load(std::memory_order_relaxed);
        markers_[m % kMarkers] = Marker{w, sampleTime, sampleRate};
        markersWritten_.store(m + 1, std::memory_order_release);
    }
    const ChannelView source(list);
    const uint32_t sourceChannels = source.count();
    // The ring's frames from `at` to its end, then from its start.
    const size_t at = size_t(w % capacity_), first = std::min<size_t>(frames, capacity_ - at);
    for (uint32_t c = 0; c < channels_; ++c) {
        const float* src = c < sourceChannels ? source[c] : sourceChannels == 1 ? source[0] : nullptr;
        float* dst = ring_[c].data();
        if (src) {
            std::memcpy(dst + at, src, first * sizeof(float));
            std::memcpy(dst, src + first, (frames - first) * sizeof(float));
        } else {
            std::fill_n(dst + at, first, 0.0f);
            std::fill_n(dst, frames - first, 0.0f);
        }
    }
    written_.store(w + frames, std::memory_order_release);
    expectedTime_ = sampleTime + int64_t(frames);
    expectedRate_ = sampleRate;
    continuous_ = true;
    wakeIfReady(w + frames, marker);
}

bool TapSlot::deliver(bool partialAllowed) {
    const uint64_t w = written_.load(std::memory_order_acquire);
    const uint64_t r = read_.load(std::memory_order_relaxed);
    // Take on every marker the next frame has reached; the one after it bounds this buffer.
    uint64_t limit = bufferSize_;
    for (uint64_t m = markersRead_.load(std::memory_order_relaxed); m < markersWritten_.load(std::memory_order_acquire);
         ++m) {
        const Marker& next = markers_[m % kMarkers];
        if (next.position > r) {
            limit = std::min<uint64_t>(limit, next.position - r);
            break;
        }
        segment_ = next;
        markersRead_.store(m + 1, std::memory_order_release);
    }
    const uint64_t available = w - r;
    // A buffer is full, or ends at a gap, or is the last of a drain.
    const uint64_t frames = std::min(limit, available);
    if (frames == 0 || (frames < limit && !partialAllowed)) return false;
    auto buffer = pool_->take();
    if (!buffer) {
        // The consumer holds every buffer: offline rendering waits for one, real time loses the
        // frames (as when this thread falls behind).
        if (waitsForRoom_.load(std::memory_order_relaxed) && !stop_.load() && !closed_.load()) {
            std::this_thread::sleep_for(std::chrono::microseconds(50));
            return true;
        }
        dropped_.fetch_add(frames, std::memory_order_relaxed);
        read_.store(r + frames, std::memory_order_release);
        return true;
    }
    buffer->setFrameLength(AVAudioFrameCount(frames));
    const size_t at = size_t(r % capacity_), first = std::min<size_t>(frames, capacity_ - at);
    for (uint32_t c = 0; c < channels_; ++c) {
        float* dst = buffer->floatChannelData()[c];
        const float* src = ring_[c].data();
        std::memcpy(dst, src + at, first * sizeof(float));
        std::memcpy(dst + first, src, (frames - first) * sizeof(float));
    }
    read_.store(r + frames, std::memory_order_release);
    AVAudioTime when(mach_absolute_time(), segment_.sampleTime + int64_t(r - segment_.position), segment_.sampleRate);
    reportDrops();
    block_(buffer, when);
    return true;
}

void TapSlot::reportDrops() {
    uint64_t dropped = dropped_.load(std::memory_order_relaxed);
    if (dropped == dropsReported_) return;
    os_log(OSLogType::error, tapLog(),
           "Tap dropped " + std::to_string(dropped - dropsReported_) + " frames: the tap or its consumer fell behind (" +
               std::to_string(dropped) + " in all)");
    dropsReported_ = dropped;
}

std::chrono::nanoseconds TapSlot::bufferDuration() const noexcept {
    const double rate = segment_.sampleRate > 0 ? segment_.sampleRate : format_.sampleRate();
    return std::chrono::nanoseconds(rate > 0 ? int64_t(1e9 * double(bufferSize_) / rate) : 0);
}

bool TapSlot::napped() noexcept {
    using namespace std::chrono;
    const nanoseconds longest = std::min<nanoseconds>(bufferDuration() / 2, milliseconds(2));
    if (nap_ <= nanoseconds(0) || nap_ > longest) nap_ = std::min<nanoseconds>(longest, microseconds(250));
    const uint64_t before = written_.load(std::memory_order_acquire);
    wakeup_.nap(nap_.count());
    const uint64_t arrived = written_.load(std::memory_order_acquire) - before;
    const bool urged = urged_.exchange(false, std::memory_order_acq_rel);
    // About a thirty-second of the ring a nap: the pool and the consumer's queue take a batch
    // whole, and a faster stretch of rendering still finds room.
    const uint64_t target = std::max<uint64_t>(capacity_ / 32, bufferSize_);
    if (urged || arrived > target)
        nap_ = std::max<nanoseconds>(microseconds(50), nanoseconds(int64_t(double(nap_.count()) * double(target) /
                                                                            double(std::max(arrived, 2 * target)))));
    else if (2 * arrived < target)
        nap_ = std::min<nanoseconds>(longest, nap_ * 3 / 2);
    // Less than a buffer in a nap: real time again (or silence); the next run starts short.
    if (arrived >= bufferSize_) return true;
    nap_ = nanoseconds(0);
    return false;
}

void TapSlot::run() {
    bool ahead = false;  // the frames come faster than real time
    while (!stop_.load()) {
        if (deliver(false)) continue;
        if (ahead) {
            ahead = napped();
            continue;
        }
        wakeup_.announce();
        // Frames written before the render thread could see the announcement are delivered now.
        if (stop_.load() || deliver(false)) {
            wakeup_.withdraw();
            continue;
        }
        const auto slept = std::chrono::steady_clock::now();
        wakeup_.sleep();
        ahead = std::chrono::steady_clock::now() - slept < bufferDuration() / 4;
    }
    if (drain_.load())
        while (deliver(true)) {
        }
    reportDrops();
}

}  // namespace platform
