#pragma once
// Wavetables: one cycle of a waveform (or any stretch of samples) with its phase and shape, the
// additive builders, analysis helpers and the operations that turn audio into sets of tables.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/Node.h"
#include "platform/foundation/FileManager.h"

namespace platform {
class AVAudioFile;
}

namespace tessaly {

// The shape a table was built as. `harmonic` carries the amplitudes of harmonics 2, 3, 4 ...
struct TableType {
    enum class Kind {
        harmonic,
        sine,
        triangle,
        square,
        sawtooth,
        reverseSawtooth,
        positiveSine,
        positiveTriangle,
        positiveSquare,
        positiveSawtooth,
        positiveReverseSawtooth,
        zero,
        custom,
    };

    Kind kind = Kind::sine;
    std::vector<float> harmonics;  // only for `harmonic`

    TableType() = default;
    TableType(Kind k) : kind(k) {}
    static TableType harmonic(std::vector<float> amplitudes) {
        TableType t(Kind::harmonic);
        t.harmonics = std::move(amplitudes);
        return t;
    }
    bool operator==(const TableType&) const = default;

    static const TableType sine, triangle, square, sawtooth, reverseSawtooth, positiveSine, positiveTriangle,
        positiveSquare, positiveSawtooth, positiveReverseSawtooth, zero, custom;
};

inline const TableType TableType::sine{Kind::sine};
inline const TableType TableType::triangle{Kind::triangle};
inline const TableType TableType::square{Kind::square};
inline const TableType TableType::sawtooth{Kind::sawtooth};
inline const TableType TableType::reverseSawtooth{Kind::reverseSawtooth};
inline const TableType TableType::positiveSine{Kind::positiveSine};
inline const TableType TableType::positiveTriangle{Kind::positiveTriangle};
inline const TableType TableType::positiveSquare{Kind::positiveSquare};
inline const TableType TableType::positiveSawtooth{Kind::positiveSawtooth};
inline const TableType TableType::positiveReverseSawtooth{Kind::positiveReverseSawtooth};
inline const TableType TableType::zero{Kind::zero};
inline const TableType TableType::custom{Kind::custom};

class Table;
using TablePtr = std::shared_ptr<Table>;

// Highest fundamental in Hz and the number of harmonics that stay below 22,050 Hz.
using HarmonicBand = std::pair<double, int64_t>;

class Table {
public:
    struct MinMax {
        float min, max, absMax;
    };

    // `count` zeros, then filled for the type. The phase is stored as given.
    explicit Table(TableType type = TableType::sine, float phase = 0, int64_t count = 4096);
    // The values as given; type `custom`.
    explicit Table(std::vector<float> content, float phase = 0);

    // The first channel of an open file read from its start; null when the file cannot be read.
    // Only the frames actually read are copied.
    static TablePtr fromFile(platform::AVAudioFile& file);
    // The first channel of the audio file at `url`; null when it cannot be opened or holds no
    // float samples. A failed read throws platform::Error.
    static TablePtr fromURL(const platform::URL& url);

    virtual ~Table() = default;

    const std::vector<float>& content() const { return content_; }
    float phase() const { return phase_; }
    // A value <= 0 becomes 0, above 1 becomes 1 (not-a-number stays); the samples do not change.
    void setPhase(float phase);
    const TableType& type() const { return type_; }

    int64_t count() const { return int64_t(content_.size()); }
    int64_t startIndex() const { return 0; }
    int64_t endIndex() const { return count(); }
    // phase x count truncated towards zero; 0 when that is not finite or beyond the 64-bit range.
    int64_t phaseOffset() const;

    // Positions outside 0 ... count - 1 throw std::out_of_range.
    float operator[](int64_t position) const;
    float& operator[](int64_t position);
    // Samples [from, to).
    std::vector<float> slice(int64_t from, int64_t to) const;
    // Replaces [from, to) by `values`; the count changes when the lengths differ.
    void replaceSubrange(int64_t from, int64_t to, const std::vector<float>& values);

    std::vector<float>::const_iterator begin() const { return content_.begin(); }
    std::vector<float>::const_iterator end() const { return content_.end(); }

    // Additive builders: sum harmonics 1 ... harmonicCount into the table (cleared first when asked).
    void sawtooth(int64_t harmonicCount, bool clear = true);
    void square(int64_t harmonicCount, bool clear = true);
    void triangle(int64_t harmonicCount, bool clear = true);
    // Additive pulse of width `period` (a fraction of the table), mapped to -1 ... 1.
    void pwm(int64_t harmonicCount, float period);

    MinMax minMax() const;
    void normalize();
    void reverse();
    void invert();
    // sqrt(sum of squared differences) / count; not a number when `t` is shorter than this table.
    float msd(const Table& t) const;

    // Band limits below 22,050 Hz. An empty list for a root or step that is not positive and finite.
    static std::vector<HarmonicBand> harmonicPitchRange(double rootFrequency, double octaveStepSize);
    // Fundamentals that are not positive give no band.
    static std::vector<HarmonicBand> harmonicFrequencyRange(double f0, double f1, int64_t wavetableCount);

    // Empty for no input tables, a count below 1 or input tables of unequal length.
    static std::vector<TablePtr> createInterpolatedTables(const std::vector<TablePtr>& inputTables,
                                                          int64_t desiredTableCount);
    // Empty for no input tables, a target of 0 or above the first table's count, or unequal lengths.
    static std::vector<TablePtr> downSampleTables(const std::vector<TablePtr>& inputTables, int64_t to);
    // Empty for a length below 1.
    static std::vector<TablePtr> chopAudioToTables(const std::vector<float>& signal, int64_t tableLength);
    static std::vector<TablePtr> createWavetableArray(const platform::URL& url, int64_t tableLength);

protected:
    void fill();
    void fillHarmonic();
    void addHarmonics(int64_t harmonicCount, bool clear, float (*amplitude)(int64_t));

private:
    std::vector<float> content_;
    float phase_ = 0;
    TableType type_;
};

// A node whose sound follows a wavetable that can be replaced while it runs.
class DynamicWaveformNode : public Node {
public:
    virtual void setWaveform(const TablePtr& waveform) = 0;
    virtual std::vector<float> getWaveformValues() = 0;
    virtual void setWaveformUpdateHandler(std::function<void(const std::vector<float>&)> handler) = 0;
};

}  // namespace tessaly
