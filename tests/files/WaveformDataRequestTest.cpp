/*
 * Reduces audio files to a fixed number of level entries per channel and checks which frames each
 * entry covers. The files are constant at 0.5 with an optional louder stretch, so the value of an
 * entry tells where it was read. The later tests run requests on a second thread or a serial queue
 * and cover cancelling, which has to reach running and queued requests without touching later
 * ones. Reads also have to leave the file's frame position where they found it.
 */
#include "files/WaveformDataRequest.h"

#include <gtest/gtest.h>

#include <limits>

#include <thread>

#include "platform/foundation/OSLog.h"
#include "tests/testsupport/platform/files/AudioFixtures.h"

using namespace tessaly;
using platform::AVAudioFile;

namespace {

// A mono file whose frames [from, to) hold `level` and all others 0.5.
platform::URL levelFile(const testsupport::AudioScratch& dir, uint32_t frames, uint32_t from = 0, uint32_t to = 0,
                        float level = 1.0f, uint32_t channels = 1) {
    // The name is fixed, so a second call in the same directory would replace the first file.
    auto url = dir.url("levels.wav");
    // With the default range of [0, 0) the loop below changes nothing and the file stays at 0.5
    // throughout.
    auto b = testsupport::toneBuffer(44100, channels, frames, 0, 0.5f);
    for (uint32_t c = 0; c < channels; ++c)
        for (uint32_t i = from; i < to; ++i) b->floatChannelData()[c][i] = level;
    testsupport::writeAudioFile(url, testsupport::pcmSettings(44100, channels, 32, true), *b);
    return url;
}

TEST(WaveformData, RaisesTheCountTo64AndReadsEqualChunks) {
    testsupport::AudioScratch dir;
    auto url = levelFile(dir, 6400, 100, 200, 1.0f, 2);
    WaveformDataRequest request(url);
    // A count of 10 is raised to 64, so each entry covers 6400 / 64 = 100 frames. The loud frames
    // 100 to 199 are then exactly entry 1, and its neighbours stay at 0.5.
    auto data = request.getData(10);
    ASSERT_TRUE(data);
    ASSERT_EQ(data->size(), 2u);
    ASSERT_EQ((*data)[0].size(), 64u);
    EXPECT_FLOAT_EQ((*data)[0][0], 0.5f);
    EXPECT_FLOAT_EQ((*data)[1][1], 1.0f);
    EXPECT_FLOAT_EQ((*data)[0][63], 0.5f);
}

TEST(WaveformData, LastFramesBeyondWholeChunksStayUnread) {
    testsupport::AudioScratch dir;
    // 1000 / 64 is 15 whole frames per entry, and 64 × 15 = 960. The loud frames begin exactly
    // there, so reading even one frame too many would raise the last entry.
    auto url = levelFile(dir, 1000, 960, 1000, 1.0f);
    WaveformDataRequest request(url);
    auto data = request.getData(64);
    ASSERT_TRUE(data);
    for (float v : (*data)[0]) EXPECT_FLOAT_EQ(v, 0.5f);
}

TEST(WaveformData, OffsetAndLengthSelectEntries) {
    testsupport::AudioScratch dir;
    auto url = levelFile(dir, 10000);
    WaveformDataRequest request(url);
    // 10000 frames over 100 entries make 100 frames per entry. Offset 10 and length 5 fill entries
    // 10 to 14 and leave the others at zero, without shortening the result.
    auto data = request.getData(100, 10, 5);
    ASSERT_TRUE(data);
    for (int i = 0; i < 100; ++i) EXPECT_EQ((*data)[0][i] != 0, i >= 10 && i < 15) << i;
    platform::CapturingLogSink sink;
    // Entry 200 would start at frame 20000, past the end of the file, so there is no result.
    EXPECT_FALSE(request.getData(100, 200));
    EXPECT_TRUE(sink.contains("offset is larger than total length."));
    // Offsets whose position would overflow are refused the same way.
    for (int64_t huge : {int64_t(1) << 62, std::numeric_limits<int64_t>::max()}) {
        // Emptied per value, so a message from the previous request cannot satisfy the check
        // below.
        sink.clear();
        EXPECT_FALSE(request.getData(100, huge)) << huge;
        EXPECT_TRUE(sink.contains("offset is larger than total length.")) << huge;
    }
    // A negative offset counts back from the read position.
    request.audioFile->setFramePosition(5000);
    // Frame 5000 is entry 50, so -2 leads to entry 48 at frame 4800, and a length of 1 fills that
    // entry alone.
    auto back = request.getData(100, -2, 1);
    ASSERT_TRUE(back);
    EXPECT_NE((*back)[0][48], 0);
    EXPECT_EQ((*back)[0][49], 0);
    EXPECT_EQ(request.audioFile->framePosition(), 5000);
}

TEST(WaveformData, ShortAndEmptyFilesAreSafe) {
    testsupport::AudioScratch dir;
    auto url = levelFile(dir, 10);
    WaveformDataRequest request(url);
    // Ten frames cannot fill 64 entries. An entry takes at least one frame, so the first ten hold
    // audio and the rest stay zero.
    auto data = request.getData(64);
    ASSERT_TRUE(data);
    for (int i = 0; i < 64; ++i) EXPECT_FLOAT_EQ((*data)[0][i], i < 10 ? 0.5f : 0.0f) << i;

    auto emptyURL = dir.url("empty.wav");
    // The returned file is dropped at once, which leaves a closed file with a format but no
    // frames.
    platform::AVAudioFile::forWriting(emptyURL, testsupport::pcmSettings(44100, 1, 16));
    WaveformDataRequest empty(emptyURL);
    EXPECT_FALSE(empty.getData(64));
    WaveformDataRequest none(platform::AVAudioFilePtr{});
    EXPECT_FALSE(none.getData(64));
    // A path that cannot be opened fails in the constructor, whereas an empty file or a null file
    // pointer gives an empty result from getData.
    EXPECT_THROW(WaveformDataRequest(dir.url("missing.wav")), platform::Error);
}

TEST(WaveformData, CancelAbortsOnlyARunningRead) {
    testsupport::AudioScratch dir;
    auto url = levelFile(dir, 400000);
    auto request = std::make_shared<WaveformDataRequest>(url);
    // A cancel while idle is not kept for the next request.
    request->cancel();
    EXPECT_TRUE(request->getData(64));

    request->audioFile->setFramePosition(123);
    // Starts with a value, so an empty result after the join can only come from the aborted read.
    std::optional<WaveformDataRequest::Levels> result{WaveformDataRequest::Levels{}};
    platform::CapturingLogSink sink;
    // 400000 entries over 400000 frames means one frame per entry, which makes the read long
    // enough to be seen running and cancelled. Shortening it could let it end before the loop
    // below notices it.
    std::thread reader([&] { result = request->getData(400000, 0); });
    while (!request->isRunning()) std::this_thread::yield();
    request->cancel();
    reader.join();
    EXPECT_FALSE(result);
    EXPECT_TRUE(sink.contains("* Aborting waveform data get *"));
    // An aborted read also puts the frame position back and clears its abort flag, so the request
    // can be used again.
    EXPECT_EQ(request->audioFile->framePosition(), 123);
    EXPECT_FALSE(request->abortGetWaveformData());
    EXPECT_TRUE(request->getData(64));
}

TEST(WaveformData, ACancelReachesRequestsStillQueued) {
    testsupport::AudioScratch dir;
    auto url = levelFile(dir, 400000);
    auto busy = std::make_shared<WaveformDataRequest>(url);
    auto queued = std::make_shared<WaveformDataRequest>(url);
    // A serial queue runs one block at a time in the order of submission, which is what keeps the
    // two requests of `queued` waiting behind `busy`.
    auto queue = platform::DispatchQueue::makeSerial("test.waveform.queued");
    struct Result {
        std::optional<WaveformDataRequest::Levels> levels;
        platform::DispatchSemaphore done{0};
    };
    auto first = std::make_shared<Result>(), second = std::make_shared<Result>(), third = std::make_shared<Result>(),
         own = std::make_shared<Result>();
    // Builds a completion that stores the levels before it signals, so whoever gets past wait()
    // sees them. It shares ownership of the Result, which stays alive as long as the block does.
    auto into = [](std::shared_ptr<Result> r) {
        return [r](std::optional<WaveformDataRequest::Levels> levels) {
            r->levels = std::move(levels);
            r->done.signal();
        };
    };
    // `busy` holds the queue; `queued` waits behind it twice and is cancelled before its turn.
    busy->getDataAsync(400000, 0, std::nullopt, queue, into(first));
    queued->getDataAsync(64, std::nullopt, std::nullopt, queue, into(second));
    queued->getDataAsync(64, std::nullopt, std::nullopt, queue, into(own));
    while (!busy->isRunning()) std::this_thread::yield();
    queued->cancel();
    // The flag stays up while cancelled requests are still waiting for their turn, and is down
    // again once the queue has worked through them.
    EXPECT_TRUE(queued->abortGetWaveformData());
    // A request made after the cancel is not affected.
    queued->getDataAsync(64, std::nullopt, std::nullopt, queue, into(third));
    for (auto* r : {first.get(), second.get(), own.get(), third.get()}) ASSERT_TRUE(r->done.wait(30));
    EXPECT_TRUE(first->levels);
    EXPECT_FALSE(second->levels);
    EXPECT_FALSE(own->levels);
    ASSERT_TRUE(third->levels);
    EXPECT_EQ(third->levels, queued->getData(64));
    EXPECT_FALSE(queued->abortGetWaveformData());
}

TEST(WaveformData, AsyncDeliversOnTheQueue) {
    testsupport::AudioScratch dir;
    auto url = levelFile(dir, 6400, 0, 100);
    auto request = std::make_shared<WaveformDataRequest>(url);
    auto expected = request->getData(64);
    auto queue = platform::DispatchQueue::makeSerial("test.waveform");
    // The completion writes these locals by reference, so the test has to wait for the signal
    // before it reads them or returns.
    std::optional<WaveformDataRequest::Levels> got;
    platform::DispatchSemaphore done(0);
    std::thread::id thread;
    request->getDataAsync(64, std::nullopt, std::nullopt, queue, [&](std::optional<WaveformDataRequest::Levels> r) {
        got = std::move(r);
        thread = std::this_thread::get_id();
        done.signal();
    });
    request.reset();  // the pending block keeps the request alive
    ASSERT_TRUE(done.wait(10));
    EXPECT_EQ(got, expected);
    EXPECT_NE(thread, std::this_thread::get_id());
}

}  // namespace
