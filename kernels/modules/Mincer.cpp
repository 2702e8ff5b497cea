/*
 * Resynthesises a table so that position and pitch move independently. Once every hsize calls,
 * compute has mincerFrame transform two windows one pitch-scaled hop apart, add their phase
 * difference to the phase carried in prev, and write the inverse transform into one of four slots
 * of outframe. The calls between just sum the four slots at their own read counters. The table is
 * read again for each new frame, so it must stay alive while the record is in use.
 */
#include "kernels/modules/Mincer.h"

#include <algorithm>
#include <cmath>

namespace tessaly {

namespace {

// The largest m with 2^m <= n, so 8 gives 3 and 2048 gives 11.
int mincerOrder(int n) {
    int m = 0;
    while ((2 << m) <= n) ++m;
    return m;
}

// Index i wrapped into 0 ... size - 1 by whole table lengths.
int64_t mincerWrap(int64_t i, int64_t size) noexcept {
    i %= size;
    // The remainder takes the sign of i: -3 with size 10 leaves -3, which becomes 7.
    return i < 0 ? i + size : i;
}

// The last entry is returned without interpolation, so nothing past the table's end is read.
float mincerRead(const float* t, int64_t size, int64_t p, float frac) noexcept {
    return p + 1 < size ? t[p] + frac * (t[p + 1] - t[p]) : t[p];
}

}  // namespace

int sp_mincer_create(sp_mincer** p) {
    *p = new sp_mincer{};
    return 1;
}

int sp_mincer_destroy(sp_mincer** p) {
    if (*p) sp_fft_destroy(&(*p)->fft);
    delete *p;
    *p = nullptr;
    return 1;
}

void sp_mincer_clear(sp_mincer* p) noexcept {
    std::fill(p->outframe.begin(), p->outframe.end(), 0.0f);
    std::fill(p->bwin.begin(), p->bwin.end(), 0.0f);
    std::fill(p->fwin.begin(), p->fwin.end(), 0.0f);
    std::fill(p->prev.begin(), p->prev.end(), 0.0f);
    // These are flat indices into outframe, slot j starting at j * N. Setting cnt to hsize makes
    // the next compute build a frame before it reads.
    for (int j = 0; j < 4; ++j) p->framecount[j] = j * p->N;
    p->cnt = p->hsize;
    p->curframe = 0;
}

int sp_mincer_init(sp_context*, sp_mincer* p, sp_ftbl* ft, int N) {
    sp_fft_destroy(&p->fft);
    p->time = 0.0f;
    p->amp = 1.0f;
    p->pitch = 1.0f;
    p->lock = 1.0f;
    p->iN = static_cast<float>(N);
    p->idecim = 4.0f;
    p->N = N;
    p->decim = 4;
    p->hsize = N / 4;
    p->ft = ft;
    p->outframe.assign(4 * static_cast<size_t>(N), 0.0f);
    p->win.assign(static_cast<size_t>(N), 0.0f);
    for (int i = 0; i < N; ++i)
        p->win[static_cast<size_t>(i)] =
            static_cast<float>(0.5 - 0.5 * std::cos(2.0 * M_PI * static_cast<double>(i) / static_cast<double>(N)));
    p->bwin.assign(static_cast<size_t>(N) + 2, 0.0f);
    p->fwin.assign(static_cast<size_t>(N) + 2, 0.0f);
    p->prev.assign(static_cast<size_t>(N) + 2, 0.0f);
    sp_fft_init(&p->fft, mincerOrder(N));
    // Has to follow the assignments of N, hsize and the buffers, which it uses.
    sp_mincer_clear(p);
    return 1;
}

namespace {

void mincerFrame(sp_context* sp, sp_mincer* p) noexcept {
    const int N = p->N;
    const int hop = p->hsize;
    const int64_t size = static_cast<int64_t>(p->ft->size);
    const float* table = p->ft->tbl;
    const float pitch = std::isfinite(p->pitch) ? p->pitch : 1.0f;
    const double seconds = std::isfinite(p->time) ? static_cast<double>(p->time) : 0.0;

    // The frame start in (0, size]: a start of 0 reads as the table size, which wraps to 0.
    const double hops = std::trunc(seconds * static_cast<double>(sp->sr) / static_cast<double>(hop));
    // Positions snap to whole hops: 1 s at 48000 Hz with a hop of 512 is 93.75 hops, cut to 93, so
    // sample 47616. The clamp keeps the integer conversion defined for huge times.
    int64_t spos = static_cast<int64_t>(std::clamp(hops, -1e15, 1e15)) * hop;
    spos %= size;
    if (spos <= 0) spos += size;
    float pos = static_cast<float>(spos);

    float* fwd = p->fwin.data();
    float* back = p->bwin.data();
    float* prev = p->prev.data();
    const float* w = p->win.data();
    for (int i = 0; i < N; ++i) {
        const float whole = std::trunc(pos);
        const float frac = pos - whole;
        const int64_t fp = mincerWrap(static_cast<int64_t>(whole), size);
        fwd[i] = mincerRead(table, size, fp, frac) * w[i];
        const int64_t bp = mincerWrap(static_cast<int64_t>(pos - static_cast<float>(hop) * pitch), size);
        back[i] = mincerRead(table, size, bp, frac) * w[i];
        pos += pitch;
    }

    sp_fftr(&p->fft, back, N);
    // The real value packed in slot 1 moves to the end, so the loops below can treat 0 ... N + 1
    // as N / 2 + 1 complex pairs.
    back[N] = back[1];
    back[N + 1] = back[1] = 0.0f;
    sp_fftr(&p->fft, fwd, N);
    fwd[N] = fwd[1];
    fwd[N + 1] = fwd[1] = 0.0f;

    // Multiplies the unit vector of prev by the conjugate of back, leaving the angle prev - back.
    // The tiny addend avoids 0 / 0 in silent bins.
    for (int i = 0; i <= N; i += 2) {
        const float magnitude = std::sqrt(prev[i] * prev[i] + prev[i + 1] * prev[i + 1]) + 1e-20f;
        const float pr = prev[i] / magnitude;
        const float pi = prev[i + 1] / magnitude;
        const float br = back[i];
        const float bi = back[i + 1];
        back[i] = br * pr + bi * pi;
        back[i + 1] = br * pi - bi * pr;
    }

    for (int i = 0; i <= N; i += 2) {
        float re;
        float im;
        // With lock on, a bin takes its rotation from the sum with its neighbours, which ties
        // their phases together. The two end bins have one neighbour, and reading another would
        // leave the buffer.
        if (p->lock == 0.0f) {
            re = back[i];
            im = back[i + 1];
        } else if (i == 0) {
            re = back[0] + back[2];
            im = 0.0f;
        } else if (i == N) {
            re = back[i] + back[i - 2];
            im = 0.0f;
        } else {
            re = back[i] + back[i - 2] + back[i + 2];
            im = back[i + 1] + back[i - 1] + back[i + 3];
        }
        // After a clear prev is zero, so this addend alone makes the rotation 1 and the first
        // frame keeps its own phases.
        re += 1e-15f;
        const float magnitude = std::sqrt(re * re + im * im);
        const float ur = re / magnitude;
        const float ui = im / magnitude;
        const float fr = fwd[i];
        const float fi = fwd[i + 1];
        // The magnitude stays that of fwd and the angle becomes fwd + prev - back: 50, 90 and 30
        // degrees give 110. The result is kept as the next frame's prev.
        fwd[i] = prev[i] = fr * ur - fi * ui;
        fwd[i + 1] = prev[i + 1] = fr * ui + fi * ur;
    }

    fwd[1] = fwd[N];
    sp_ifftr(&p->fft, fwd, N);

    const int slot = p->curframe;
    // A slot comes round again after four hops, N samples for N a multiple of 4, just as its
    // counter has run through it.
    p->framecount[slot] = slot * N;
    float* frame = p->outframe.data() + static_cast<size_t>(slot) * static_cast<size_t>(N);
    bool finite = true;
    for (int i = 0; i < N; ++i) {
        frame[i] = w[i] * fwd[i];
        finite = finite && std::isfinite(frame[i]);
    }
    if (!finite) {
        // Nothing that is not a number stays in the carried phase or the overlap.
        std::fill(p->prev.begin(), p->prev.end(), 0.0f);
        std::fill(frame, frame + N, 0.0f);
    }
    p->cnt = 0;
    p->curframe = (slot + 1) % 4;
}

}  // namespace

int sp_mincer_compute(sp_context* sp, sp_mincer* p, const float*, float* out) noexcept {
    if (!p->ft || p->ft->size == 0 || p->N == 0) {
        *out = 0.0f;
        return 1;
    }
    if (p->cnt == p->hsize) mincerFrame(sp, p);
    const int limit = 4 * p->N - 1;
    // The Hann window is applied twice, before and after the transforms. Its squares at four
    // overlaps add up to 1.5, which the factor 2/3 brings back to 1.
    float sum = 0.0f;
    for (int j = 0; j < 4; ++j) {
        sum += p->outframe[static_cast<size_t>(std::min(p->framecount[j], limit))];
        ++p->framecount[j];
    }
    *out = p->amp * static_cast<float>(8.0 / 4.0 / 3.0) * sum;
    ++p->cnt;
    return 1;
}

}  // namespace tessaly
