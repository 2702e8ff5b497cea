#pragma once
// Painting benchmarks: a widget rendered offscreen into an image, timed in the same iterations as
// copying a finished picture of the same size ("x_blit" = paint / blit), and as a share of a 60 Hz
// frame ("frame_share" = paint time / 16.7 ms).
#include <benchmark/benchmark.h>

#include <QImage>
#include <QPainter>
#include <QWidget>
#include <algorithm>
#include <chrono>
#include <cstdint>

namespace paintbench {

using Clock = std::chrono::steady_clock;

inline void report(benchmark::State& state, Clock::duration paint, Clock::duration blit, int64_t n) {
    const double paintMs = std::chrono::duration<double, std::milli>(paint).count() / double(std::max<int64_t>(n, 1));
    state.counters["paint_ms"] = paintMs;
    state.counters["frame_share"] = paintMs / (1000.0 / 60.0);
    state.counters["x_blit"] = double(paint.count()) / double(std::max<Clock::rep>(1, blit.count()));
}

// Each iteration calls `step(n)` (the n-th; timed with the paint when `stepTimed`), then renders
// `widget`.
template <class Step>
void timeRepaint(benchmark::State& state, QWidget& widget, bool stepTimed, Step&& step) {
    QImage target(widget.size(), QImage::Format_ARGB32_Premultiplied);
    QImage picture(widget.size(), QImage::Format_ARGB32_Premultiplied);
    picture.fill(Qt::transparent);
    widget.render(&picture, QPoint(), QRegion(), QWidget::DrawChildren);
    Clock::duration paint{}, blit{};
    int64_t n = 0;
    for (auto _ : state) {
        if (!stepTimed) step(n);
        auto t0 = Clock::now();
        if (stepTimed) step(n);
        target.fill(Qt::transparent);
        widget.render(&target, QPoint(), QRegion(), QWidget::DrawChildren);
        auto t1 = Clock::now();
        target.fill(Qt::transparent);
        {
            QPainter p(&target);
            p.drawImage(0, 0, picture);
        }
        auto t2 = Clock::now();
        benchmark::DoNotOptimize(target.constBits());
        paint += t1 - t0;
        blit += t2 - t1;
        ++n;
    }
    report(state, paint, blit, n);
}

}  // namespace paintbench
