// A store preset loaded through the plug-in pages' model ends in the DSP with the preset's own
// values and sounds, read back from the DSP's state (the model talks to lilv directly: no window).
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <functional>
#include <thread>

#include "extension/ui/PortPagesModel.h"
#include "instrument/ParameterTable.h"
#include "instrument/common/DisplayTexts.h"
#include "platform/foundation/PropertyListSerialization.h"
#include "tests/extension/ui/plugin/LilvDSP.h"
#include "tests/testsupport/UIHostRecords.h"
#include "tests/testsupport/auv3/MemoryPresetPool.h"
#include "tests/testsupport/instrument/InstrumentFixture.h"

namespace {

using namespace oxal::lv2;
using platform::PlistDictionary;
using platform::PlistValue;

struct ModelOverDSP {
    ModelOverDSP() {
        const std::string lv2Path =
            std::filesystem::path(OXAL_BUNDLE_DIR).parent_path().parent_path().string() + ":/usr/lib/lv2";
        setenv("LV2_PATH", lv2Path.c_str(), 1);
        dsp = std::make_unique<testsupport::ui::LilvDSP>(&map.feature);
        eventTransfer = map.feature.map(map.feature.handle, LV2_ATOM__eventTransfer);
    }
    ~ModelOverDSP() { unsetenv("LV2_PATH"); }

    PortHost portHost() {
        return {[](LV2UI_Controller c, uint32_t port, uint32_t size, uint32_t format, const void* buffer) {
                    static_cast<testsupport::ui::LilvDSP*>(c)->fromUI(port, size, format, buffer);
                },
                dsp.get(), nullptr, &map.feature};
    }
    // Runs blocks (the DSP's worker is its own thread) until `done` or a generous time-out.
    bool runUntil(const std::shared_ptr<PortPagesModel>& model, const std::function<bool()>& done) {
        for (int i = 0; i < 4000 && !done(); ++i) {
            dsp->run([&](const LV2_Atom* atom) {
                model->portEvent(kNotify, uint32_t(sizeof(LV2_Atom) + atom->size), eventTransfer, atom);
            });
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return done();
    }

    testsupport::InstrumentAssets assets;
    testsupport::ScopedAssetRoot root{assets.root()};
    testsupport::ui::URIDMap map;
    std::unique_ptr<testsupport::ui::LilvDSP> dsp;
    LV2_URID eventTransfer = 0;
};

const PlistDictionary* entry(const PlistDictionary& d, const char* key) {
    auto it = d.find(key);
    return it == d.end() ? nullptr : it->second.get<PlistDictionary>();
}

TEST(PresetLoad, AStorePresetGivesTheDSPItsOwnValuesAndSounds) {
    ModelOverDSP rig;
    ASSERT_TRUE(rig.dsp->ok()) << "lilv did not load the DSP";
    const auto records = oxal::makeParameterRecords();
    const size_t legato = size_t(oxal::Param::legatoEnable);

    // Values away from the defaults as a preset file keeps them (rounded ones in their units, the
    // others on the 0...1 scale), with a stale "parameters" copy that says otherwise; no legato.
    PlistDictionary values, stale;
    for (size_t i = 0; i < oxal::kParameterCount; ++i) {
        const auto& r = oxal::kParameterRows[i];
        const double f = 0.1 + 0.8 * double((i * 37) % 100) / 100.0;
        stale[std::string(r.identifier)] = PlistValue(1.0 - f);
        if (i == legato) continue;
        values[std::string(r.identifier)] =
            PlistValue(r.rounded ? std::round(double(r.lower) + double(r.upper - r.lower) * f) : f);
    }
    PlistDictionary extended;
    extended["layer1SoundID"] = PlistValue(int64_t(testsupport::kSawId));
    extended["layer2SoundID"] = PlistValue(int64_t(testsupport::kPackedId));
    extended["presetDescription"] = PlistValue(std::string("Stored with the preset"));
    PlistDictionary preset;
    preset["name"] = PlistValue(std::string("Glass"));
    preset["stateDictionary"] = PlistValue(values);
    preset["stateDictionaryExtended"] = PlistValue(extended);
    preset["parameters"] = PlistValue(stale);
    auto store = std::make_shared<testsupport::MemoryPresetPool>();
    store->add(7, "Glass", preset);
    auto model = PortPagesModel::make(rig.portHost(), store);

    // Legato on before the load: the preset does not set it, so it returns to its default.
    const float on = 1.0f;
    rig.dsp->fromUI(parameterPort(legato), sizeof on, 0, &on);
    for (int i = 0; i < 4; ++i) rig.dsp->run([](const LV2_Atom*) {});

    ASSERT_TRUE(model->loadPreset(0));
    ASSERT_TRUE(rig.runUntil(model, [&] {
        return model->layerSoundID(1) == testsupport::kSawId && model->layerSoundID(2) == testsupport::kPackedId;
    }))
        << "the DSP never reported the preset's sounds";
    model->sayHello();  // asks for the state after the preset's
    ASSERT_TRUE(rig.runUntil(model, [&] { return !model->lastState().empty(); }));
    const auto read = platform::PropertyListSerialization::propertyList(model->lastState().data(), model->lastState().size());
    const auto* state = read.get<PlistDictionary>();
    ASSERT_NE(state, nullptr);
    const auto* applied = entry(*state, "stateDictionary");
    ASSERT_NE(applied, nullptr);
    for (const auto& [key, value] : values) {
        SCOPED_TRACE(key);
        auto it = applied->find(key);
        ASSERT_NE(it, applied->end());
        ASSERT_TRUE(it->second.number());
        EXPECT_NEAR(*it->second.number(), *value.number(), 1e-5);
    }
    const auto legatoValue = applied->find(std::string(oxal::kParameterRows[legato].identifier));
    ASSERT_NE(legatoValue, applied->end());
    EXPECT_EQ(legatoValue->second.number(),
              double(records[legato].valueFromNormalised(records[legato].normalisedDefaultValue())));
    const auto* sounds = entry(*state, "stateDictionaryExtended");
    ASSERT_NE(sounds, nullptr);
    EXPECT_EQ(sounds->at("layer1SoundID"), PlistValue(int64_t(testsupport::kSawId)));
    EXPECT_EQ(sounds->at("layer2SoundID"), PlistValue(int64_t(testsupport::kPackedId)));
    EXPECT_EQ(model->presetDescription(), "Stored with the preset");
    EXPECT_EQ(model->layerSoundID(1), testsupport::kSawId);

    // The host's ports and the model's controls hold the preset's values too (its own units).
    for (size_t i = 0; i < oxal::kParameterCount; ++i) {
        const auto& r = oxal::kParameterRows[i];
        SCOPED_TRACE(std::string(r.identifier));
        const auto stored = i == legato ? applied->at(std::string(r.identifier)) : values.at(std::string(r.identifier));
        const float expected = r.rounded ? float(*stored.number()) : records[i].valueFromNormalised(float(*stored.number()));
        EXPECT_NEAR(rig.dsp->control(parameterPort(i)), expected, 1e-5 * (r.upper - r.lower));
        EXPECT_NEAR(*model->normalised(std::string(r.identifier)), records[i].normalisedFromValue(expected), 1e-5);
    }
}

// The layers' sound titles read as the application shows them, "<id>: <name>", from the DSP
// through the model, before and after a sound is picked.
TEST(PresetLoad, LayerSoundTitlesReadAsTheApplicationShowsThem) {
    ModelOverDSP rig;
    ASSERT_TRUE(rig.dsp->ok()) << "lilv did not load the DSP";
    auto model = PortPagesModel::make(rig.portHost());
    const auto table = model->soundTable();
    auto nameOf = [&](int64_t id) {
        for (const auto& e : table)
            if (e.id == id) return e.name;
        return std::string("?");
    };
    model->sayHello();
    ASSERT_TRUE(rig.runUntil(model, [&] { return model->layerSoundID(1) && model->layerSoundID(2); }));
    ASSERT_TRUE(model->setLayerSound(2, testsupport::kSawId));
    ASSERT_TRUE(rig.runUntil(model, [&] { return model->layerSoundID(2) == testsupport::kSawId; }));
    for (int layer : {1, 2}) {
        SCOPED_TRACE(layer);
        const int64_t id = *model->layerSoundID(layer);
        EXPECT_EQ(model->layerSoundTitle(layer), oxal::soundTitle(id, nameOf(id)));
    }
    EXPECT_EQ(model->layerSoundTitle(2), "3: Saw Pad");
}

}  // namespace
