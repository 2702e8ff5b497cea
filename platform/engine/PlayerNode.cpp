/*
 * Plays scheduled PCM items in order on a render thread, while control calls and completion
 * handlers run elsewhere. Each item lives in a numbered slot: enqueue() fills it, drain() moves
 * its number into the render queue, render() copies the samples out with the gain applied,
 * finish() passes the number to the worker, and completionLoop() empties the slot for reuse. A
 * mutex keeps enqueue() and stop() apart, and the `busy` flag decides who may touch the render
 * queue. stop() takes that flag to flush, then waits on a count of handled items.
 */
#include "platform/engine/PlayerNode.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <condition_variable>
#include <mutex>
#include <semaphore>
#include <thread>

#include "platform/audio/ChannelView.h"
#include "platform/dsp/Constants.h"
#include "platform/units/Status.h"

namespace platform {

namespace {

constexpr uint32_t kSlots = 1024;  // a power of two: the rings index by mask

// Single producer, single consumer ring of slot indices.
class IndexRing {
public:
    bool push(uint32_t v) noexcept {
        // Both counters run freely and wrap at 2^32, a multiple of kSlots, so tail minus head is
        // the fill level: tail 1030 and head 6 differ by 1024, which is full. The acquire load
        // ensures the consumer has finished reading the cell about to be overwritten.
        uint32_t t = tail_.load(std::memory_order_relaxed);
        if (t - head_.load(std::memory_order_acquire) == kSlots) return false;
        data_[t & (kSlots - 1)] = v;
        // A consumer that sees the new tail also sees the index and everything the producer wrote
        // to the item before pushing.
        tail_.store(t + 1, std::memory_order_release);
        return true;
    }
    bool pop(uint32_t& v) noexcept {
        uint32_t h = head_.load(std::memory_order_relaxed);
        if (h == tail_.load(std::memory_order_acquire)) return false;
        v = data_[h & (kSlots - 1)];
        head_.store(h + 1, std::memory_order_release);
        return true;
    }

private:
    uint32_t data_[kSlots]{};
    std::atomic<uint32_t> head_{0}, tail_{0};
};

}  // namespace

// The node, its audio unit and the worker thread each hold an owner. A slot number is in one place
// at a time (toRender, queue, toWorker or the worker's hands) and there are kSlots of them, so
// neither the rings nor the queue can overflow.
struct PlayerNodeState {
    struct Item {
        std::shared_ptr<AVAudioPCMBuffer> buffer;
        uint32_t start = 0, count = 0;
        AVAudioPlayerNodeBufferOptions options = 0;
        std::optional<AVAudioTime> when;
        AVAudioPlayerNodeCompletionCallbackType type{};
        AVAudioPlayerNodeCompletionHandler handler;
        // Render side: looping ends after this pass (a later buffer interrupts at the loop).
        bool endLoop = false;
        // Set by enqueue() and cleared by the worker once buffer and handler are out; until then
        // no new item may take the slot.
        std::atomic<bool> used{false};
    };
    Item items[kSlots];
    IndexRing toRender, toWorker;
    std::counting_semaphore<1 << 30> wake{0};
    std::atomic<uint64_t> finished{0};  // items handed to the worker
    std::atomic<bool> quit{false};
    std::mutex doneMutex;
    std::condition_variable doneChanged;
    uint64_t handled = 0;  // guarded by doneMutex

    // Whoever holds `busy` owns the render-side fields below: the render thread for one cycle,
    // or the control side while it flushes (the render thread then renders silence).
    std::atomic<bool> busy{false};
    uint32_t queue[kSlots]{};
    uint32_t qHead = 0, qTail = 0;
    uint32_t pos = 0;               // frames of the head item played
    int64_t headStart = -1;         // player frame where the head begins, -1 until known
    int64_t frames = 0;             // player time

    std::atomic<bool> playing{false};
    std::atomic<float> volume{1};
    std::atomic<bool> anchorValid{false};
    std::atomic<int64_t> anchor{0};  // node sample time of player frame 0
    std::atomic<double> sampleRate{dsp::kDefaultSampleRate};

    void finish(uint32_t slot) noexcept {
        // Buffer and handler stay in the item for the worker to destroy, which keeps that work off
        // the render thread. The push precedes the wake so that the woken worker finds the slot.
        if (toWorker.push(slot)) {
            finished.fetch_add(1, std::memory_order_release);
            wake.release();
        }
    }
    // Needs `busy`. Items go over oldest first, so their handlers run in queue order.
    void completeAll() noexcept {
        while (qHead != qTail) finish(queue[qHead++ & (kSlots - 1)]);
        pos = 0;
        headStart = -1;
    }
    // Takes newly scheduled items, applying their interrupt options.
    void drain() noexcept {
        uint32_t slot;
        while (toRender.pop(slot)) {
            Item& it = items[slot];
            // The new item is queued after the flush and so becomes the head itself. With both
            // interrupt options set, this one wins.
            if (it.options & AVAudioPlayerNodeBufferInterrupts) {
                completeAll();
            } else if (it.options & AVAudioPlayerNodeBufferInterruptsAtLoop) {
                // render() tests the mark only on looping items; the others still play out before
                // the new one.
                for (uint32_t i = qHead; i != qTail; ++i) items[queue[i & (kSlots - 1)]].endLoop = true;
            }
            queue[qTail++ & (kSlots - 1)] = slot;
        }
    }

    void render(const AudioTimeStamp* ts, uint32_t n, AudioBufferList* out) noexcept {
        ChannelView view{out};
        view.clear(n);
        // Comes before the playing test, so items scheduled during a pause still leave the ring
        // and apply their interrupts.
        drain();
        if (!playing.load(std::memory_order_acquire)) return;
        if (ts && (ts->mFlags & kAudioTimeStampSampleTimeValid)) {
            // Retaken each cycle. At sample time 48000 with 1000 player frames elapsed the anchor
            // is 47000, so node time 48100 is player time 1100.
            anchor.store(int64_t(ts->mSampleTime) - frames, std::memory_order_relaxed);
            anchorValid.store(true, std::memory_order_release);
        }
        const float gain = volume.load(std::memory_order_relaxed);
        const double sr = sampleRate.load(std::memory_order_relaxed);
        uint32_t o = 0;
        while (o < n && qHead != qTail) {
            uint32_t slot = queue[qHead & (kSlots - 1)];
            Item& it = items[slot];
            const int64_t now = frames + o;
            // Resolved once, when the item reaches the head, then kept across cycles and loop
            // passes. A time already past is raised to `now`, so a late item still plays from its
            // first frame.
            if (headStart < 0) {
                headStart = now;
                if (it.when && it.when->isSampleTimeValid()) {
                    headStart = std::max(now, it.when->sampleTime());
                } else if (it.when && it.when->isHostTimeValid() && ts && (ts->mFlags & kAudioTimeStampHostTimeValid)) {
                    uint64_t cycleHost = ts->mHostTime;
                    if (it.when->hostTime() > cycleHost) {
                        // The distance is measured from the start of the cycle, so it is added to
                        // `frames` and not to `now`: 10 ms at 48000 Hz is 480 frames.
                        double ahead = AVAudioTime::secondsForHostTime(it.when->hostTime() - cycleHost) * sr;
                        if (std::isfinite(ahead)) headStart = std::max(now, frames + int64_t(ahead));
                    }
                }
            }
            if (headStart > now) {
                // Leaves the cleared output silent up to the start. With `frames` at 4096, n = 512
                // and a start at 4300, o moves to 204; a start beyond this cycle moves o to n and
                // the item stays the head.
                o += uint32_t(std::min<int64_t>(headStart - now, n - o));
                continue;
            }
            const AVAudioPCMBuffer* buf = it.buffer.get();
            float* const* src = buf ? buf->floatChannelData() : nullptr;
            const uint32_t srcChannels = buf ? buf->format().channelCount() : 0;
            // Completes the item without using any output frames. An empty looping item must end
            // here, since the code below would restart it forever without advancing o.
            if (!src || srcChannels == 0 || it.count == 0) {
                finish(slot);
                ++qHead;
                pos = 0;
                headStart = -1;
                continue;
            }
            // Stops at the end of the cycle or of the item, whichever is nearer. An item of 1000
            // frames starting at output 204 of 512-frame cycles is taken as 308, 512 and 180, and
            // the next item can follow at output 180 without a gap.
            const uint32_t take = std::min(n - o, it.count - pos);
            for (uint32_t c = 0; c < view.count(); ++c) {
                float* d = view[c];
                if (!d) continue;
                const float* s = src[c % srcChannels] + it.start + pos;
                for (uint32_t i = 0; i < take; ++i) d[o + i] = s[i] * gain;
            }
            pos += take;
            o += take;
            if (pos == it.count) {
                pos = 0;
                // Another pass keeps headStart, so `when` is not applied again and the pass
                // continues on the next output frame.
                if ((it.options & AVAudioPlayerNodeBufferLoops) && !it.endLoop) continue;
                finish(slot);
                ++qHead;
                headStart = -1;
            }
        }
        // Counts the whole cycle, even where nothing was queued; the early return above skips
        // this, which holds player time still in a pause.
        frames += n;
    }
};

namespace {

class PlayerUnit : public AUAudioUnit {
public:
    explicit PlayerUnit(std::shared_ptr<PlayerNodeState> state)
        : AUAudioUnit({kAudioUnitType_Generator, fourCharCode("sspl"), kAudioUnitManufacturer_Apple, 0, 0}),
          state_(std::move(state)) {
        std::vector<std::shared_ptr<AUAudioUnitBus>> list{
            std::make_shared<AUAudioUnitBus>(*AVAudioFormat::standard(dsp::kDefaultSampleRate, 2))};
        setOutputBusArray(std::make_shared<AUAudioUnitBusArray>(this, AUAudioUnitBusType::output, list, false));
    }
    AUInternalRenderBlock internalRenderBlock() override {
        PlayerNodeState* s = state_.get();
        // The block holds a plain pointer; the unit's state_ keeps the state alive while the unit
        // exists.
        return [s](AudioUnitRenderActionFlags* flags, const AudioTimeStamp* ts, AUAudioFrameCount frames, NSInteger,
                   AudioBufferList* out, const AURenderEvent*, const AURenderPullInputBlock*) noexcept -> OSStatus {
            // The render thread tries once and never waits; stop() is the side that spins.
            if (s->busy.exchange(true, std::memory_order_acquire)) {
                ChannelView{out}.clear(frames);  // being flushed: silence is what a stopping player plays
                if (flags) *flags |= kAudioUnitRenderAction_OutputIsSilence;
                return noErr;
            }
            s->render(ts, frames, out);
            s->busy.store(false, std::memory_order_release);
            return noErr;
        };
    }

private:
    std::shared_ptr<PlayerNodeState> state_;
};

}  // namespace

static void completionLoop(std::shared_ptr<PlayerNodeState> state);

AVAudioPlayerNode::AVAudioPlayerNode() : AVAudioPlayerNode(std::make_shared<PlayerNodeState>()) {}

// The base is initialised before the members, so the unit copies `state` before it is moved from.
// The thread starts in the body, once state_ is set.
AVAudioPlayerNode::AVAudioPlayerNode(std::shared_ptr<PlayerNodeState> state)
    : AVAudioNode(std::make_shared<PlayerUnit>(state)), state_(std::move(state)) {
    worker_ = std::thread(completionLoop, state_);
}

AVAudioPlayerNode::~AVAudioPlayerNode() {
    state_->quit.store(true);
    state_->wake.release();
    // A handler may hold the last owner: its thread then ends on its own.
    if (std::this_thread::get_id() == worker_.get_id()) worker_.detach();
    else if (worker_.joinable()) worker_.join();
}

// Runs on the node's completion thread; holds the state, not the node, so a handler may drop the
// node's last owner.
static void completionLoop(std::shared_ptr<PlayerNodeState> state) {
    PlayerNodeState& s = *state;
    for (;;) {
        s.wake.acquire();
        uint32_t slot;
        // One wake may serve several slots; the wakes left over then find the ring empty and do
        // nothing.
        while (s.toWorker.pop(slot)) {
            auto& it = s.items[slot];
            // Taken out first, because another thread may refill the item as soon as `used` is
            // cleared. Freeing the slot before the call also lets a handler schedule again when
            // all other slots are taken.
            auto handler = std::move(it.handler);
            auto type = it.type;
            it.handler = nullptr;
            it.buffer.reset();
            it.used.store(false, std::memory_order_release);
            if (handler) handler(type);
            // Destroys the captures before the item counts as handled, so a stop() waiting for it
            // returns after they are gone.
            handler = nullptr;
            {
                std::lock_guard lock(s.doneMutex);
                ++s.handled;
            }
            s.doneChanged.notify_all();
        }
        // Tested after the ring is emptied, so items already handed over still get their handlers
        // run.
        if (s.quit.load()) return;
    }
}

void AVAudioPlayerNode::waitForCompletions(uint64_t upTo) {
    // The worker would wait for itself: an item counts as handled only after its handler returns.
    if (std::this_thread::get_id() == worker_.get_id()) return;
    std::unique_lock lock(state_->doneMutex);
    state_->doneChanged.wait(lock, [&] { return state_->handled >= upTo; });
}

void AVAudioPlayerNode::enqueue(std::shared_ptr<AVAudioPCMBuffer> buffer, uint32_t start, uint32_t count,
                                std::optional<AVAudioTime> when, AVAudioPlayerNodeBufferOptions options,
                                AVAudioPlayerNodeCompletionCallbackType type,
                                AVAudioPlayerNodeCompletionHandler handler) {
    // The lock makes all callers together the ring's single producer.
    std::lock_guard lock(controlMutex_);
    PlayerNodeState& s = *state_;
    for (uint32_t i = 0; i < kSlots; ++i) {
        uint32_t slot = (nextSlot_ + i) & (kSlots - 1);
        auto& it = s.items[slot];
        if (it.used.load(std::memory_order_acquire)) continue;
        // Relaxed is enough: the flag is set only under the lock, and the push below publishes the
        // item's contents.
        it.used.store(true, std::memory_order_relaxed);
        it.buffer = std::move(buffer);
        it.start = start;
        it.count = count;
        it.options = options;
        it.when = when;
        it.type = type;
        it.handler = std::move(handler);
        it.endLoop = false;
        nextSlot_ = slot + 1;
        s.toRender.push(slot);
        return;
    }
    throw Error::osStatus(kAudio_ParamError, "too many buffers scheduled on the player");
}

void AVAudioPlayerNode::scheduleBuffer(std::shared_ptr<AVAudioPCMBuffer> buffer, std::optional<AVAudioTime> when,
                                       AVAudioPlayerNodeBufferOptions options,
                                       AVAudioPlayerNodeCompletionCallbackType type,
                                       AVAudioPlayerNodeCompletionHandler handler) {
    uint32_t length = buffer ? buffer->frameLength() : 0;
    enqueue(std::move(buffer), 0, length, when, options, type, std::move(handler));
}

void AVAudioPlayerNode::scheduleBuffer(std::shared_ptr<AVAudioPCMBuffer> buffer, AVAudioNodeCompletionHandler handler) {
    // An empty handler stays empty, because a wrapper around it would pass the worker's test and
    // then throw when called.
    scheduleBuffer(std::move(buffer), std::nullopt, 0, AVAudioPlayerNodeCompletionCallbackType::dataConsumed,
                   handler ? AVAudioPlayerNodeCompletionHandler([h = std::move(handler)](auto) { h(); })
                           : AVAudioPlayerNodeCompletionHandler{});
}

void AVAudioPlayerNode::scheduleSegment(const std::shared_ptr<AVAudioFile>& file, AVAudioFramePosition startingFrame,
                                        AVAudioFrameCount frameCount, std::optional<AVAudioTime> when,
                                        AVAudioPlayerNodeCompletionCallbackType type,
                                        AVAudioPlayerNodeCompletionHandler handler) {
    std::shared_ptr<AVAudioPCMBuffer> buffer;
    if (file) {
        AVAudioFramePosition length = file->length();
        AVAudioFramePosition start = std::clamp<AVAudioFramePosition>(startingFrame, 0, length);
        // For a file of 1000 frames, a start of 900 and a count of 500 give 100 frames. A count of
        // 0 leaves the buffer null, but the item is still queued so that its handler runs in turn.
        AVAudioFrameCount count = AVAudioFrameCount(std::min<AVAudioFramePosition>(frameCount, length - start));
        if (count > 0) {
            AVAudioFormat read = *AVAudioFormat::standard(file->processingFormat().sampleRate(),
                                                          file->processingFormat().channelCount());
            buffer = AVAudioPCMBuffer::make(read, count);
            if (buffer) {
                AVAudioFramePosition kept = file->framePosition();
                file->setFramePosition(start);
                try {
                    file->read(*buffer, count);
                } catch (...) {
                    file->setFramePosition(kept);
                    throw;
                }
                file->setFramePosition(kept);
            }
        }
    }
    scheduleBuffer(std::move(buffer), when, 0, type, std::move(handler));
}

void AVAudioPlayerNode::scheduleSegment(const std::shared_ptr<AVAudioFile>& file, AVAudioFramePosition startingFrame,
                                        AVAudioFrameCount frameCount, std::optional<AVAudioTime> when,
                                        AVAudioNodeCompletionHandler handler) {
    scheduleSegment(file, startingFrame, frameCount, when, AVAudioPlayerNodeCompletionCallbackType::dataConsumed,
                    handler ? AVAudioPlayerNodeCompletionHandler([h = std::move(handler)](auto) { h(); })
                            : AVAudioPlayerNodeCompletionHandler{});
}

void AVAudioPlayerNode::scheduleFile(const std::shared_ptr<AVAudioFile>& file, std::optional<AVAudioTime> when,
                                     AVAudioPlayerNodeCompletionCallbackType type,
                                     AVAudioPlayerNodeCompletionHandler handler) {
    AVAudioFramePosition length = file ? file->length() : 0;
    // Frame counts are 32-bit, so a longer file is cut to its first 4294967295 frames.
    scheduleSegment(file, 0, AVAudioFrameCount(std::min<AVAudioFramePosition>(length, UINT32_MAX)), when, type,
                    std::move(handler));
}

void AVAudioPlayerNode::play() {
    // Stored before `playing`, whose release makes the rate visible to the cycle that first sees
    // the player running.
    state_->sampleRate.store(outputFormat(0).sampleRate() > 0 ? outputFormat(0).sampleRate() : dsp::kDefaultSampleRate);
    state_->playing.store(true, std::memory_order_release);
}

void AVAudioPlayerNode::pause() {
    state_->playing.store(false, std::memory_order_release);
    state_->anchorValid.store(false);
}

void AVAudioPlayerNode::stop() {
    uint64_t upTo;
    {
        std::lock_guard lock(controlMutex_);
        PlayerNodeState& s = *state_;
        s.playing.store(false, std::memory_order_release);
        // The render thread holds the flag for one node render at most.
        while (s.busy.exchange(true, std::memory_order_acquire)) std::this_thread::yield();
        // Fetches items the render thread has not taken yet, which would otherwise survive the
        // flush.
        s.drain();
        s.completeAll();
        s.frames = 0;
        s.anchorValid.store(false);
        // Read while `busy` is held, when no other thread can call finish(), so the count covers
        // exactly the items completed up to this flush.
        upTo = s.finished.load(std::memory_order_acquire);
        s.busy.store(false, std::memory_order_release);
    }
    // Waits with controlMutex_ released, since a handler that schedules needs that lock and would
    // otherwise deadlock with this call.
    waitForCompletions(upTo);
}

bool AVAudioPlayerNode::isPlaying() const { return state_->playing.load(); }

float AVAudioPlayerNode::volume() const { return state_->volume.load(); }

void AVAudioPlayerNode::setVolume(float volume) {
    if (!std::isfinite(volume)) return;
    state_->volume.store(std::max(0.0f, volume));
}

std::optional<AVAudioTime> AVAudioPlayerNode::playerTime(const AVAudioTime& nodeTime) const {
    if (!nodeTime.isSampleTimeValid() || !state_->playing.load() || !state_->anchorValid.load(std::memory_order_acquire))
        return std::nullopt;
    return AVAudioTime(nodeTime.sampleTime() - state_->anchor.load(), state_->sampleRate.load());
}

std::optional<AVAudioTime> AVAudioPlayerNode::nodeTime(const AVAudioTime& playerTime) const {
    if (!playerTime.isSampleTimeValid() || !state_->playing.load() ||
        !state_->anchorValid.load(std::memory_order_acquire))
        return std::nullopt;
    return AVAudioTime(playerTime.sampleTime() + state_->anchor.load(), state_->sampleRate.load());
}

}  // namespace platform
