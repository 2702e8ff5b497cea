// deps: widgets keyboard
// Painting offscreen, as a share of a 60 Hz frame ("frame_share" = paint time / 16.7 ms): the
// keyboard at its largest (61 keys) with ten keys held, and a page of fifty film-strip knobs whose
// values change every frame. Each is timed in the same iterations as copying a finished picture of
// the same size onto the target ("x_blit" = paint / blit).
#include <benchmark/benchmark.h>

#include "bench/PaintTiming.h"

#include <QImage>
#include <QPainter>
#include <chrono>
#include <memory>
#include <vector>

#include "platform/ui/Application.h"
#include "widgets/ImageKnob.h"
#include "widgets/keyboard/PianoKeyboard.h"

namespace {


std::vector<platform::UIImagePtr> knobFrames() {
    std::vector<platform::UIImagePtr> frames;
    for (int i = 0; i < 64; ++i) {
        QImage image(128, 128, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        p.setBrush(QColor(48, 48, 48));
        p.drawEllipse(QRectF(8, 8, 112, 112));
        p.setPen(QPen(QColor(63, 118, 137), 8));
        p.drawArc(QRectF(8, 8, 112, 112), 225 * 16, -270 * 16 * i / 63);
        p.end();
        frames.push_back(platform::UIImage::make(image, 2.0));
    }
    return frames;
}

void BM_KeyboardTenKeysHeld(benchmark::State& state) {
    faro::PianoKeyboard keyboard(QRectF(0, 0, 1280, 200));
    for (int n = 0; n < 128; ++n) keyboard.setLabel(n, faro::Note::name(n, false));
    keyboard.setOctave(36);
    keyboard.setNumberOfKeys(61);
    keyboard.show();
    keyboard.layoutSubviews();
    for (int i : {0, 4, 7, 12, 16, 19, 24, 28, 31, 36}) {
        auto key = keyboard.key(i);
        key->showImage(key->downImage);
    }
    keyboard.highlightKey(60, QColor(63, 118, 137), false, false);
    paintbench::timeRepaint(state, keyboard, false, [](int64_t) {});
}
BENCHMARK(BM_KeyboardTenKeysHeld)->Unit(benchmark::kMillisecond)->MinTime(1.0);

void BM_FiftyFilmStripKnobs(benchmark::State& state) {
    platform::UIView page(QRectF(0, 0, 1280, 800));
    page.setBackgroundColor(QColor(40, 40, 40));
    const auto frames = knobFrames();
    std::vector<faro::ImageKnob*> knobs;
    for (int i = 0; i < 50; ++i) {
        auto* knob = new faro::ImageKnob(QRectF(32 + (i % 10) * 120, 48 + (i / 10) * 144, 64, 64));
        knob->setImages(frames);
        page.addSubview(knob);
        knobs.push_back(knob);
    }
    page.show();
    paintbench::timeRepaint(state, page, false, [&](int64_t n) {
        for (size_t i = 0; i < knobs.size(); ++i) knobs[i]->updateUIDenormalised(float((n + int64_t(i)) % 100) / 100.0f);
    });
}
BENCHMARK(BM_FiftyFilmStripKnobs)->Unit(benchmark::kMillisecond)->MinTime(1.0);

}  // namespace

int main(int argc, char** argv) {
    platform::ensureApplication(true);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
