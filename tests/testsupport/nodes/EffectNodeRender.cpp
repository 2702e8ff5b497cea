/*
 * Two checks that effect-node tests share. The first compares a node's parameters with a table of
 * expected rows at each place they can be read: the definitions, the node, its kernel and the
 * unit's parameter tree, then repeats the value check on a node built from explicit arguments. The
 * second renders nodes offline with parameters at their range ends, then with a non-finite burst,
 * and judges the output by its peak. Failed ASSERT lines leave the check early, since later lines
 * index what they guard.
 */
#include "tests/testsupport/nodes/EffectNodeRender.h"

#include "kernels/DSPBase.h"
#include "platform/units/ComponentDescription.h"

namespace testsupport {

namespace {

// The address must match twice: the row's position in the table, and the address registered under
// the kernel's parameter name. Table order is therefore part of what is tested.
void expectDefinition(const NodeParameterDef& d, const EffectParameterRow& e, AUParameterAddress address) {
    EXPECT_EQ(d.identifier, e.identifier);
    EXPECT_EQ(d.name, e.name);
    EXPECT_EQ(d.address, address);
    EXPECT_EQ(d.address, tyGetParameterAddress(e.registeredName));
    EXPECT_EQ(d.defaultValue, e.defaultValue);
    EXPECT_EQ(d.range.lower, e.minimum);
    EXPECT_EQ(d.range.upper, e.maximum);
    EXPECT_EQ(d.unit, e.unit);
    EXPECT_EQ(d.flags, platform::AudioUnitParameterOptions(0xC2000000u));
}

}  // namespace

void expectParameterTable(const std::string& code, const std::vector<EffectParameterRow>& table,
                          const std::function<std::shared_ptr<Node>(std::shared_ptr<Node>)>& withDefaults,
                          const std::function<std::shared_ptr<Node>(std::shared_ptr<Node>, const std::vector<AUValue>&)>&
                              withArguments) {
    auto input = constant(0);
    auto node = withDefaults(input);
    auto& unit = au(*node);
    EXPECT_EQ(unit.componentDescription().componentType, platform::fourCharCode("aumf"));
    ASSERT_EQ(code.size(), 4u);
    // The first character lands in the highest byte, so "abcd" gives 0x61626364. The uint8_t casts
    // keep a negative char from sign-extending over the other bytes.
    const platform::OSType subtype = platform::OSType(uint8_t(code[0])) << 24 | platform::OSType(uint8_t(code[1])) << 16 |
                                     platform::OSType(uint8_t(code[2])) << 8 | platform::OSType(uint8_t(code[3]));
    EXPECT_EQ(unit.componentDescription().componentSubType, subtype);
    ASSERT_EQ(node->connections().size(), 1u);
    EXPECT_EQ(node->connections()[0], input);

    const auto parameters = node->parameters();
    ASSERT_EQ(parameters.size(), table.size());
    const auto tree = unit.parameterTree();
    for (size_t i = 0; i < table.size(); ++i) {
        const auto& e = table[i];
        SCOPED_TRACE(e.identifier);
        expectDefinition(e.definition(), e, AUParameterAddress(i));
        expectDefinition(parameters[i]->def(), e, AUParameterAddress(i));
        EXPECT_EQ(parameters[i]->value(), e.defaultValue);
        EXPECT_EQ(unit.dsp()->getParameter(AUParameterAddress(i)), e.defaultValue);
        ASSERT_TRUE(tree);
        auto p = tree->parameter(AUParameterAddress(i));
        ASSERT_TRUE(p);
        EXPECT_EQ(p->identifier(), e.identifier);
        EXPECT_EQ(p->minValue(), e.minimum);
        EXPECT_EQ(p->maxValue(), e.maximum);
        EXPECT_EQ(p->unit(), e.unit);
        EXPECT_EQ(p->flags(), platform::AudioUnitParameterOptions(0xC2000000u));
    }

    // One distinct in-range value per argument: each lands on its own parameter, in the kernel too.
    std::vector<AUValue> values;
    // The divisor of size + 2 keeps each value strictly inside its range: three rows of 0 to 1 get
    // 0.2, 0.4 and 0.6. Rows with equal ranges thus differ, and swapped arguments show up.
    for (size_t i = 0; i < table.size(); ++i)
        values.push_back(table[i].minimum +
                         (table[i].maximum - table[i].minimum) * AUValue(i + 1) / AUValue(table.size() + 2));
    auto set = withArguments(constant(0), values);
    const auto setParameters = set->parameters();
    ASSERT_EQ(setParameters.size(), table.size());
    for (size_t i = 0; i < table.size(); ++i) {
        EXPECT_EQ(setParameters[i]->value(), values[i]) << table[i].identifier;
        EXPECT_EQ(au(*set).dsp()->getParameter(AUParameterAddress(i)), values[i]) << table[i].identifier;
    }
}

namespace {

// Full-scale sine plus noise, from a fixed seed.
std::shared_ptr<Node> loudProbe() {
    const double rate = Settings::audioFormat().sampleRate();
    // The generator advances on every call, so channels get different noise. The noise spans -0.2
    // to 0.2, which with the 0.8 sine keeps the sum within about 1.
    return source([rate, state = uint32_t(12345)](uint32_t, uint64_t n) mutable {
        state = state * 1664525u + 1013904223u;
        const float noise = float(state >> 8) / float(1u << 24) - 0.5f;
        return float(0.8 * std::sin(platform::dsp::kTwoPi * 440 * double(n) / rate)) + 0.4f * noise;
    });
}

float peakOf(const Channels& channels, size_t from = 0) {
    float peak = 0;
    // NaN counts as infinity, because std::max(peak, NaN) would return peak and hide it.
    for (const auto& c : channels)
        for (size_t i = from; i < c.size(); ++i) peak = std::max(peak, std::isnan(c[i]) ? INFINITY : std::fabs(c[i]));
    return peak;
}

}  // namespace

void expectFiniteAtRangeEndsAndAfterNonFiniteInput(
    const std::function<std::shared_ptr<Node>(std::shared_ptr<Node>)>& make, float ceiling) {
    const size_t count = make(constant(0))->parameters().size();
    // (parameter index or -1 for all, lower or upper end)
    std::vector<std::pair<int, bool>> settings{{-1, false}, {-1, true}};
    // Three parameters give eight settings: two for all together and two for each alone.
    for (size_t i = 0; i < count; ++i) {
        settings.emplace_back(int(i), false);
        settings.emplace_back(int(i), true);
    }
    for (const auto& [index, upper] : settings) {
        // A new node per setting starts with fresh state and defaults, so nothing carries over
        // from the previous render.
        auto node = make(loudProbe());
        const auto parameters = node->parameters();
        for (size_t i = 0; i < parameters.size(); ++i)
            if (index < 0 || size_t(index) == i)
                parameters[i]->setValue(upper ? parameters[i]->def().range.upper : parameters[i]->def().range.lower);
        const auto out = render(node, 0.2);
        // An empty result means the engine refused to start or render; its peak of 0 would
        // otherwise pass.
        ASSERT_FALSE(out.empty());
        EXPECT_LT(peakOf(out), ceiling) << "parameter " << index << (upper ? " at its upper end" : " at its lower end");
    }
    const double rate = Settings::audioFormat().sampleRate();
    // Frames 0 to 63 are NaN, 64 to 127 alternate between the infinities, and a plain sine
    // follows.
    auto burst = source([rate](uint32_t, uint64_t n) {
        if (n < 64) return NAN;
        if (n < 128) return n % 2 ? INFINITY : -INFINITY;
        return float(0.5 * std::sin(platform::dsp::kTwoPi * 440 * double(n) / rate));
    });
    const auto out = render(make(burst), 0.3);
    ASSERT_FALSE(out.empty());
    // At 44.1 kHz the check starts at frame 4410, well after the burst ends at 128.
    EXPECT_TRUE(std::isfinite(peakOf(out, size_t(rate * 0.1)))) << "non-finite input stayed in the state";
}

}  // namespace testsupport
