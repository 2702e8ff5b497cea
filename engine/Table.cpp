/*
 * Builds, reshapes and combines waveform tables held as vectors of floats. A table is filled from
 * its type and phase, or its samples are handed over ready-made; the additive methods then write
 * sums of sines or cosines over them. The static functions work on sets: they find how many
 * harmonics fit below half the default sample rate, and blend, shorten or cut out tables of equal
 * length. Loading from a file keeps the first channel only. Bad positions and ranges throw, while
 * unsuitable input to the set functions mostly gives an empty result.
 */
#include "engine/Table.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "engine/Helpers.h"
#include "engine/Log.h"
#include "platform/dsp/Constants.h"
#include "platform/dsp/VectorOps.h"
#include "platform/files/AudioFile.h"

namespace tessaly {

namespace {

// The tables are computed in single precision: 2π is 6.2831855 and π 3.1415927.
using platform::dsp::kPiF;
using platform::dsp::kTwoPiF;
// Half the default rate: the highest frequency a band-limited table may hold.
constexpr double kBandLimit = platform::dsp::kDefaultSampleRate / 2;

// An integer from a float product, or 0 when it is not finite or so large that positions added
// to it could leave the 64-bit range.
int64_t truncatedOrZero(float value) {
    if (!std::isfinite(value)) return 0;
    // The bound is about 2^62, half the positive 64-bit range, which leaves room to add a table
    // position. Converting a float beyond the integer's range would be undefined behaviour.
    if (std::fabs(value) >= 4.611686e18f) return 0;
    return static_cast<int64_t>(value);
}

TablePtr tableFromBuffer(const platform::AVAudioPCMBuffer& buffer) {
    float* const* data = buffer.floatChannelData();
    if (!data || buffer.format().channelCount() == 0) return nullptr;
    const float* first = data[0];
    // Neighbouring frames of one channel lie stride floats apart: with a stride of 2, frames 0, 1
    // and 2 are read from 0, 2 and 4.
    const size_t stride = buffer.stride();
    try {
        std::vector<float> samples(buffer.frameLength());
        for (size_t i = 0; i < samples.size(); ++i) samples[i] = first[i * stride];
        return std::make_shared<Table>(std::move(samples), 0.0f);
    } catch (const std::bad_alloc&) {
        // Running out of memory is reported like any other unusable buffer, as a null table,
        // instead of throwing at the caller.
        Log("Table: not enough memory for the table", platform::OSLogType::error);
        return nullptr;
    }
}

// A buffer for the whole file, or none with the reason logged.
std::shared_ptr<platform::AVAudioPCMBuffer> tableBuffer(const platform::AVAudioFile& file, int64_t length) {
    std::string why;
    auto buffer = wholeFileBuffer(file.processingFormat(), length, why);
    if (!buffer) Log("Table: " + why, platform::OSLogType::error);
    return buffer;
}

}  // namespace

// A negative count becomes 0 before the conversion to an unsigned size, which would otherwise turn
// it into a huge length.
Table::Table(TableType type, float phase, int64_t count)
    : content_(static_cast<size_t>(std::max<int64_t>(count, 0)), 0.0f), phase_(phase), type_(std::move(type)) {
    fill();
}

// The samples are taken as they are; the phase is stored but not applied to them.
Table::Table(std::vector<float> content, float phase)
    : content_(std::move(content)), phase_(phase), type_(TableType::custom) {}

void Table::setPhase(float phase) {
    // Only the stored phase changes; samples already computed stay as they are until something
    // fills the table again. NaN fails both comparisons and is stored, but phaseOffset then
    // answers 0.
    if (phase <= 0)
        phase_ = 0;
    else if (phase > 1)
        phase_ = 1;
    else
        phase_ = phase;
}

// The phase as a whole number of samples: 0.25 in a table of 4096 gives 1024.
int64_t Table::phaseOffset() const { return truncatedOrZero(phase_ * float(count())); }

float Table::operator[](int64_t position) const {
    // Checked while still signed, because a negative position converted to size_t would become a
    // huge index.
    if (position < 0 || position >= count()) throw std::out_of_range("Table position out of range");
    return content_[size_t(position)];
}

float& Table::operator[](int64_t position) {
    if (position < 0 || position >= count()) throw std::out_of_range("Table position out of range");
    return content_[size_t(position)];
}

std::vector<float> Table::slice(int64_t from, int64_t to) const {
    // The range is half open: from equal to to is allowed and gives no samples, and to may equal
    // the count.
    if (from < 0 || to < from || to > count()) throw std::out_of_range("Table range out of range");
    return {content_.begin() + from, content_.begin() + to};
}

void Table::replaceSubrange(int64_t from, int64_t to, const std::vector<float>& values) {
    if (from < 0 || to < from || to > count()) throw std::out_of_range("Table range out of range");
    // The new values needn't match the old range in number: replacing positions 2 to 4 of 8
    // samples with five values leaves 8 - 2 + 5 = 11. The position from stays valid after the
    // erase, so the insert can use it.
    content_.erase(content_.begin() + from, content_.begin() + to);
    content_.insert(content_.begin() + from, values.begin(), values.end());
}

void Table::fill() {
    using K = TableType::Kind;
    const int64_t n = count();
    // An empty table has to leave here, since the loop below takes remainders by n.
    if (n == 0) return;
    if (type_.kind == K::harmonic) {
        fillHarmonic();
        return;
    }
    const int64_t off = phaseOffset();
    const int64_t h = n / 2;
    const float fn = float(n);
    for (int64_t i = 0; i < n; ++i) {
        const int64_t x = i + off;
        // The position within the cycle after the phase shift: with n = 8 and an offset of 2, the
        // last sample has x = 9 and r = 1.
        const int64_t r = x % n;
        float v = 0;
        switch (type_.kind) {
            case K::sine: v = std::sin(float(x) * kTwoPiF / fn); break;
            case K::triangle: {
                const float slope = 4.0f / fn;
                // The remainder keeps the sign of a negative dividend, so the falling half works
                // with -r. For n = 8 without offset the slope is 0.5: r = 0 gives -1, r = 4 gives
                // -2 + 3 = 1 and r = 7 gives -0.5.
                v = r < h ? slope * float(r) - 1.0f : slope * float((-i - off) % n) + 3.0f;
                break;
            }
            case K::square: v = r < h ? -1.0f : 1.0f; break;
            // r stays below n, so the ramp stops one step short of 1: four samples give -1, -0.5,
            // 0 and 0.5.
            case K::sawtooth: v = (float(r) + float(r)) / fn - 1.0f; break;
            case K::reverseSawtooth: v = 1.0f - (float(r) + float(r)) / fn; break;
            case K::positiveSine: v = std::sin(float(x) * kTwoPiF / fn) * 0.5f + 0.5f; break;
            case K::positiveTriangle: {
                const float slope = 2.0f / fn;
                // The same shape on 0 to 1: for n = 8 the slope is 0.25, r = 4 gives -1 + 2 = 1
                // and r = 7 gives 0.25.
                v = r < h ? slope * float(r) : slope * float((-i - off) % n) + 2.0f;
                break;
            }
            case K::positiveSquare: v = r < h ? 0.0f : 1.0f; break;
            case K::positiveSawtooth: v = float(r) / fn; break;
            case K::positiveReverseSawtooth: v = 1.0f - float(r) / fn; break;
            case K::zero: v = 0.0f; break;
            // Here continue belongs to the for loop and skips the store after the switch, so a
            // custom table keeps the samples it has.
            case K::custom:
            case K::harmonic: continue;
        }
        content_[size_t(i)] = v;
    }
}

void Table::fillHarmonic() {
    const int64_t n = count();
    const int64_t off = phaseOffset();
    const float fn = float(n);
    for (int64_t i = 0; i < n; ++i) {
        float v = std::sin(float(i + off) * kTwoPiF / fn);
        // The fundamental has a fixed amplitude of 1, so harmonics[0] weights the second harmonic,
        // harmonics[1] the third, and so on. The sum isn't scaled back and can go beyond 1.
        for (size_t j = 0; j < type_.harmonics.size(); ++j)
            v += type_.harmonics[j] * std::sin(float(i * int64_t(j + 2) + off) * kTwoPiF / fn);
        content_[size_t(i)] = v;
    }
}

void Table::addHarmonics(int64_t harmonicCount, bool clear, float (*amplitude)(int64_t)) {
    // With the phase at 0 the offset below is 0 too, so every partial starts the table at a zero
    // crossing.
    setPhase(0);
    // Without clearing, the partials are added on top of the present samples, which lets calls
    // build on each other.
    if (clear) std::fill(content_.begin(), content_.end(), 0.0f);
    const int64_t n = count();
    if (n == 0) return;
    const int64_t off = phaseOffset();
    const float fn = float(n);
    for (int64_t k = 1; k <= harmonicCount; ++k) {
        const float a = amplitude(k);
        // k + k times π is 2πk, so partial k runs through k whole cycles over the table.
        const float w = float(k + k) * kPiF;
        for (int64_t j = 0; j < n; ++j) content_[size_t(j)] = a * std::sin(w * float(j + off) / fn) + content_[size_t(j)];
    }
}

void Table::sawtooth(int64_t harmonicCount, bool clear) {
    // Weights of 1, 1/2, 1/3 and so on. With many harmonics the ramp spans about -1.57 to 1.57
    // (half of π), so a range of ±1 needs normalize afterwards.
    addHarmonics(harmonicCount, clear, [](int64_t k) { return 1.0f / float(k); });
}

void Table::square(int64_t harmonicCount, bool clear) {
    // Even harmonics get weight 0, leaving 1, 1/3, 1/5; the flat parts settle near ±0.785, a
    // quarter of π.
    addHarmonics(harmonicCount, clear, [](int64_t k) { return k % 2 == 1 ? 1.0f / float(k) : 0.0f; });
}

void Table::triangle(int64_t harmonicCount, bool clear) {
    addHarmonics(harmonicCount, clear, [](int64_t k) {
        if (k % 2 == 0) return 0.0f;
        const float a = 1.0f / (float(k) * float(k));
        // The signs alternate over the odd harmonics: 1, -1/9, 1/25, -1/49. That lines up their
        // peaks into the point of the triangle.
        return (k - 1) % 4 == 0 ? a : -a;
    });
}

void Table::pwm(int64_t harmonicCount, float period) {
    const int64_t n = count();
    // Leaves before anything is changed, so an unusable period keeps both the samples and the
    // phase.
    if (n == 0 || !std::isfinite(period)) return;
    setPhase(0);
    // The series describes a pulse between 0 and 1 whose mean is the period, so every sample
    // starts from that mean and the harmonics are added to it.
    std::fill(content_.begin(), content_.end(), period);
    const int64_t off = phaseOffset();
    const float fn = float(n);
    // A negative shift (negative period) wraps round the table instead of leaving it.
    const int64_t shift = truncatedOrZero(fn * period * 0.5f);
    for (int64_t k = 1; k <= harmonicCount; ++k) {
        // The weight of harmonic k for a pulse of this width. At a period of 0.5 the even ones all
        // but vanish, since the sine of a multiple of π is 0.
        const float a = (2.0f / (float(k) * kPiF)) * std::sin(float(k) * kPiF * period);
        for (int64_t j = 0; j < n; ++j) {
            // The cosine series centres the pulse on position 0, and moving it by half its width
            // puts its start there. For n = 8 and a period of 0.5 the shift is 2; for -0.5 it is
            // -2, and j = 0 lands on index 6 after n is added.
            int64_t index = (shift % n + j) % n;
            if (index < 0) index += n;
            content_[size_t(index)] = a * std::cos(float(k + k) * kPiF * float(j + off) / fn) + content_[size_t(index)];
        }
    }
    // Stretches the pulse from 0...1 to -1...1, so a mean of 0.25 becomes -0.5.
    for (float& v : content_) v = (v + v) - 1.0f;
}

Table::MinMax Table::minMax() const {
    // An empty table returns these starting values. NaN samples fail every comparison and are
    // passed over.
    MinMax m{999999.0f, -999999.0f, -1.0f};
    for (float v : content_) {
        if (v < m.min) m.min = v;
        if (m.max < v) m.max = v;
        if (m.absMax < std::fabs(v)) m.absMax = std::fabs(v);
    }
    return m;
}

void Table::normalize() {
    float absMax = -1.0f;
    for (float v : content_) absMax = std::max(absMax, std::fabs(v));
    // Silence, near silence and an empty table, whose absMax is still -1, are left alone; dividing
    // by a value close to zero would blow the samples up.
    if (absMax > 0.000001f) {
        for (float& v : content_) v /= absMax;
        Log("absMax = " + describe(absMax) + ": NOW NORMALIZED", LogCategory::general, platform::OSLogType::info);
    } else {
        Log("absMax = " + describe(absMax) + ": NOT NORMALIZED", LogCategory::general, platform::OSLogType::info);
    }
}

void Table::reverse() { std::reverse(content_.begin(), content_.end()); }

void Table::invert() {
    for (float& v : content_) v = -v;
}

float Table::msd(const Table& t) const {
    const int64_t n = count();
    // A longer t is fine, as only its first n samples are compared; a shorter one would be read
    // past its end.
    if (t.count() < n) return std::numeric_limits<float>::quiet_NaN();
    float sum = 0;
    for (int64_t i = 0; i < n; ++i) {
        const float d = content_[size_t(i)] - t.content_[size_t(i)];
        sum += d * d;
    }
    // The root covers the sum only and is then divided by n: four differences of 0.5 sum to 1 and
    // give 1 / 4 = 0.25. An empty table gives 0 / 0, which is NaN.
    return std::sqrt(sum) / float(n);
}

// ---------------------------------------------------------------------------

namespace {

// Adds the band of fundamental f, skipping a count of 1 right after another count of 1.
// Returns false when f has no integer harmonic count.
bool addBand(std::vector<HarmonicBand>& bands, double f) {
    int64_t k = 1;
    double top = kBandLimit;
    if (f < kBandLimit) {
        // The second test keeps the harmonic count within what int64_t can hold before the
        // conversion below.
        if (!(f > 0) || kBandLimit / f > 9.0e18) return false;
        // The largest k >= 1 with f * k < L, counted in closed form and then settled exactly.
        k = std::max<int64_t>(1, int64_t(std::ceil(kBandLimit / f)) - 1);
        while (k > 1 && !(f * double(k) < kBandLimit)) --k;
        while (f * double(k + 1) < kBandLimit) ++k;
        // The highest fundamental whose k-th harmonic doesn't pass the limit. With the limit at
        // 22,050, f = 1000 gives k = 22 and a top of about 1002.3.
        top = kBandLimit / double(k);
    }
    if (k == 1 && !bands.empty() && bands.back().second == 1) return true;
    bands.emplace_back(top, k);
    return true;
}

constexpr int64_t kMaxOctaveSteps = 1'000'000;

}  // namespace

std::vector<HarmonicBand> Table::harmonicPitchRange(double rootFrequency, double octaveStepSize) {
    std::vector<HarmonicBand> bands;
    // Written as !(x > 0) so that NaN is refused along with zero and negative values.
    if (!(rootFrequency > 0) || !(octaveStepSize > 0) || !std::isfinite(octaveStepSize)) return bands;
    // Steps so small that the walk up to the limit would not end in reasonable time give nothing.
    if (rootFrequency < kBandLimit && std::log2(kBandLimit / rootFrequency) / octaveStepSize > double(kMaxOctaveSteps))
        return bands;
    double octave = 0;
    double f = rootFrequency;
    while (f < kBandLimit) {
        // One fundamental without a usable count discards the whole result, whereas
        // harmonicFrequencyRange merely leaves that entry out.
        if (!addBand(bands, f)) return {};
        octave += octaveStepSize;
        // Computed from the root each time, so rounding errors don't pile up over many steps. A
        // root of 5000 with whole octaves visits 5000, 10,000 and 20,000 and gives the bands
        // (5512.5, 4), (11,025, 2) and (22,050, 1).
        f = rootFrequency * std::pow(2.0, octave);
    }
    return bands;
}

std::vector<HarmonicBand> Table::harmonicFrequencyRange(double f0, double f1, int64_t wavetableCount) {
    std::vector<HarmonicBand> bands;
    for (int64_t i = 0; i < wavetableCount; ++i) {
        // For two or more tables both ends are included: three tables from 100 to 300 give 100,
        // 200 and 300.
        const double f = ((f1 - f0) * double(i)) / double(wavetableCount - 1) + f0;
        addBand(bands, f);
    }
    return bands;
}

std::vector<TablePtr> Table::createInterpolatedTables(const std::vector<TablePtr>& inputTables,
                                                      int64_t desiredTableCount) {
    std::vector<TablePtr> result;
    if (inputTables.empty() || desiredTableCount < 1) return result;
    // The blend reads two tables position by position, so a null entry or a differing length gives
    // an empty result.
    for (const auto& t : inputTables)
        if (!t || t->count() != inputTables[0]->count()) return result;
    const double m = double(inputTables.size());
    const double threshold = m * 0.01;
    // Steps per gap between neighbouring inputs. Rounding up keeps g below m - 1, so idx + 1 stays
    // inside the list. A single input makes step infinite and g 0, and that input is then
    // repeated.
    const double step = std::ceil(double(desiredTableCount) / (m - 1.0));
    result.reserve(size_t(desiredTableCount));
    for (int64_t i = 1; i <= desiredTableCount; ++i) {
        const double g = double(i - 1) / step;
        const size_t idx = size_t(g);
        const double frac = std::fmod(g, 1.0);
        // Close enough to an input, its pointer is reused instead of a blend, so the result can
        // share tables with the inputs. With two inputs the threshold is 0.02; asking for four
        // tables gives positions 0, 0.25, 0.5 and 0.75, and only the first is reused.
        if (1.0 - frac < threshold) {
            result.push_back(inputTables[idx + 1]);
        } else if (frac < threshold) {
            result.push_back(inputTables[idx]);
        } else {
            const Table& a = *inputTables[idx];
            const Table& b = *inputTables[idx + 1];
            std::vector<float> samples(a.content_.size());
            const float f = float(frac);
            // Each sample becomes a + f * (b - a).
            platform::vDSP_vintb(a.content_.data(), 1, b.content_.data(), 1, &f, samples.data(), 1,
                                 platform::vDSP_Length(samples.size()));
            result.push_back(std::make_shared<Table>(std::move(samples), 0.0f));
        }
    }
    return result;
}

std::vector<TablePtr> Table::downSampleTables(const std::vector<TablePtr>& inputTables, int64_t to) {
    std::vector<TablePtr> result;
    if (inputTables.empty() || !inputTables[0]) return result;
    const int64_t c = inputTables[0]->count();
    // With to no greater than c the factor is at least 1, so the division by it below is defined.
    if (to <= 0 || to > c || c < 2) return result;
    for (const auto& t : inputTables)
        if (!t || t->count() != c) return result;
    const int64_t factor = c / to;
    // Each output averages two neighbouring inputs, and this count keeps the last pair inside the
    // table. For c = 4096 and to = 1024 the factor is 4 and 4094 / 4 gives 1023 samples, the last
    // one read from 4088 and 4089.
    const int64_t samples = (c - 2) / factor;
    const float filter[2] = {0.5f, 0.5f};
    for (const auto& t : inputTables) {
        std::vector<float> out(static_cast<size_t>(samples));
        if (samples > 0)
            platform::vDSP_desamp(t->content_.data(), platform::vDSP_Stride(factor), filter, out.data(),
                                  platform::vDSP_Length(samples), 2);
        result.push_back(std::make_shared<Table>(std::move(out), 0.0f));
    }
    return result;
}

std::vector<TablePtr> Table::chopAudioToTables(const std::vector<float>& signal, int64_t tableLength) {
    std::vector<TablePtr> result;
    if (tableLength < 1) return result;
    // Whole tables only: 10,000 samples at a length of 4096 give two tables, and the remaining
    // 1808 are dropped.
    const int64_t tables = int64_t(signal.size()) / tableLength;
    for (int64_t i = 0; i < tables; ++i)
        result.push_back(std::make_shared<Table>(
            std::vector<float>(signal.begin() + i * tableLength, signal.begin() + (i + 1) * tableLength), 0.0f));
    return result;
}

std::vector<TablePtr> Table::createWavetableArray(const platform::URL& url, int64_t tableLength) {
    auto loaded = loadAudioSignal(url);
    if (!loaded) return {};
    // A signal shorter than one table leaves nothing to interpolate and the result is empty;
    // exactly one table comes back as 256 pointers to it.
    return createInterpolatedTables(chopAudioToTables(loaded->signal, tableLength), 256);
}

// ---------------------------------------------------------------------------

TablePtr Table::fromFile(platform::AVAudioFile& file) {
    const int64_t length = file.length();
    auto buffer = tableBuffer(file, length);
    if (!buffer) return nullptr;
    try {
        // The caller's file may have been read before, and reading continues from its current
        // position. The file is left wherever the read ends.
        file.setFramePosition(0);
        if (length > 0) file.read(*buffer);
    } catch (const std::exception&) {
        // A failed read gives no table rather than a table of garbage.
        return nullptr;
    }
    return tableFromBuffer(*buffer);
}

TablePtr Table::fromURL(const platform::URL& url) {
    std::shared_ptr<platform::AVAudioFile> file;
    try {
        // A newly opened file stands at its first frame, so no rewind is needed here; failing to
        // open it gives a null table.
        file = platform::AVAudioFile::forReading(url);
    } catch (const std::exception&) {
        return nullptr;
    }
    const int64_t length = file->length();
    auto buffer = tableBuffer(*file, length);
    if (!buffer) return nullptr;
    if (length > 0) file->read(*buffer);  // a read error reaches the caller
    return tableFromBuffer(*buffer);
}

}  // namespace tessaly
