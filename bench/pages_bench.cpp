// deps: app_pages_inprocess tessaly_test_support_instrument
// The instrument's main page over the real instrument, offscreen, rendered into a QImage at
// 1280x800: its 12 Hz meter refresh (a meter tick, then the meter column with the waveform plot
// drawn anew) and a repaint of the whole window, each as a share of a 60 Hz frame
// ("frame_share" = paint time / 16.7 ms) and against copying a finished picture of the same size
// ("x_blit"). Then the instrument's render calls (256 frames, 8 notes held) with the main page
// open and refreshing between calls, against a second instrument with no page, timed call by
// call in the same iterations ("x_closed" = open / closed; goal: 1 within noise).
#include <benchmark/benchmark.h>

#include "bench/PaintTiming.h"

#include <QCoreApplication>
#include <QImage>
#include <QPainter>
#include <chrono>
#include <memory>

#include "app/pages/inprocess/InstrumentPagesModel.h"
#include "app/pages/RootViewController.h"
#include "platform/ui/Application.h"
#include "platform/ui/Image.h"
#include "platform/units/RenderDriver.h"
#include "tests/testsupport/instrument/InstrumentFixture.h"

using namespace tessaly;

namespace {

using Clock = std::chrono::steady_clock;

struct Instrument {
    testsupport::InstrumentAssets assets;
    std::shared_ptr<oxal::Conductor> conductor = oxal::Conductor::create({assets.root()});
    std::shared_ptr<oxal::OxalSynth_AudioUnit> unit =
        std::make_shared<oxal::OxalSynth_AudioUnit>(oxal::oxalSynthComponentDescription(), 0, conductor);
    std::unique_ptr<platform::UnitRenderDriver> driver = std::make_unique<platform::UnitRenderDriver>(unit);
    void hold(int notes) {
        for (int n = 0; n < notes; ++n) {
            const uint8_t on[3] = {0x90, uint8_t(48 + 3 * n), 100};
            unit->scheduleMIDIEvent(platform::AUEventSampleTimeImmediate, 0, 3, on);
        }
    }
};

struct OpenPage {
    Instrument instrument;
    std::shared_ptr<InstrumentPagesModel> model = std::make_shared<InstrumentPagesModel>(instrument.unit);
    std::shared_ptr<AudioUnitViewController> root = std::make_shared<AudioUnitViewController>(model);
    platform::UIView* view = nullptr;
    OpenPage() {
        view = root->view();
        view->resize(1280, 800);
        view->show();
        for (int i = 0; i < 5; ++i) platform::MainQueue::pump();
    }
};

void pump() { platform::MainQueue::pump(); }

void BM_MainPageMeterRefresh(benchmark::State& state) {
    OpenPage page;
    auto& main = *page.root->mainPanel();
    main.stopVUMeterTimer();
    page.instrument.hold(8);
    for (int i = 0; i < 20; ++i) {
        page.instrument.driver->render(256);
        pump();
    }
    // The column that holds the meters, the plot and the clock.
    auto* column = main.vuMeter(1)->parentWidget();
    paintbench::timeRepaint(state, *column, true, [&](int64_t) {
        main.meterTick();
        if (auto* plot = main.outputPlot()) plot->drawFrame();
    });
}
BENCHMARK(BM_MainPageMeterRefresh)->Unit(benchmark::kMillisecond)->MinTime(1.0);

void BM_MainPageFullRepaint(benchmark::State& state) {
    OpenPage page;
    page.root->mainPanel()->stopVUMeterTimer();
    page.root->mainPanel()->meterTick();
    paintbench::timeRepaint(state, *page.view, true, [](int64_t) {});
}
BENCHMARK(BM_MainPageFullRepaint)->Unit(benchmark::kMillisecond)->MinTime(1.0);

void BM_InstrumentRenderWithMainPageOpen(benchmark::State& state) {
    Instrument closed;
    OpenPage open;
    closed.hold(8);
    open.instrument.hold(8);
    for (int i = 0; i < 8; ++i) {
        closed.driver->render(256);
        open.instrument.driver->render(256);
        pump();
    }
    Clock::duration closedTime{}, openTime{};
    int64_t n = 0;
    for (auto _ : state) {
        auto t0 = Clock::now();
        closed.driver->render(256);
        auto t1 = Clock::now();
        open.instrument.driver->render(256);
        auto t2 = Clock::now();
        closedTime += t1 - t0;
        openTime += t2 - t1;
        ++n;
        // The page refreshes between calls, as the main thread would while the host renders.
        state.PauseTiming();
        pump();
        state.ResumeTiming();
    }
    state.counters["closed_us"] = std::chrono::duration<double, std::micro>(closedTime).count() / double(n);
    state.counters["open_us"] = std::chrono::duration<double, std::micro>(openTime).count() / double(n);
    state.counters["x_closed"] = double(openTime.count()) / double(std::max<Clock::rep>(1, closedTime.count()));
}
BENCHMARK(BM_InstrumentRenderWithMainPageOpen)->Unit(benchmark::kMicrosecond)->MinTime(2.0);

}  // namespace

int main(int argc, char** argv) {
    platform::ensureApplication(true);
    platform::ImageResources::setRoot(TESSALY_BENCH_IMAGES);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
