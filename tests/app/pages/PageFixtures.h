#pragma once
// What the picker, About, plot and root tests share: the root over a real instrument whose sound
// table is long enough to scroll, a model double for pages tested alone, and event pumping.
#include <QCoreApplication>
#include <QDir>
#include <QImage>
#include <QWidget>

#include <memory>
#include <string>
#include <vector>

#include "app/pages/InstrumentPagesModel.h"
#include "app/pages/RootViewController.h"
#include "platform/ui/Application.h"
#include "platform/ui/Image.h"
#include "tests/testsupport/instrument/InstrumentFixture.h"

namespace pagetests {

// Qt's events and the foundation main queue (taps and the support layer post there).
inline void pump(int rounds = 5) {
    for (int i = 0; i < rounds; ++i) platform::MainQueue::pump();
}

inline QImage picture(QWidget& w) {
    QImage image(w.size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    w.render(&image);
    return image;
}

inline bool saveScreen(QWidget& w, const std::string& file) {
    QDir().mkpath(TESSALY_SCREENS_DIR);
    return picture(w).save(QString(TESSALY_SCREENS_DIR) + "/" + QString::fromStdString(file));
}

// Names a musician would find in a table, over the sample sets the fixture makes.
inline testsupport::AssetOptions longTable() {
    static const char* names[] = {"Felt Piano",   "Warm Pad",     "Glass Bells",  "Soft Strings", "Choir Ahh",
                                  "Tape Flute",   "Old Organ",    "Nylon Guitar", "Muted Brass",  "Marimba",
                                  "Celesta",      "Music Box",    "Dusty Rhodes", "Air Pad",      "Harp Pluck",
                                  "Cello Section", "Vibraphone",  "Kalimba",      "Toy Piano",    "Bowed Glass",
                                  "Clav Funk",    "Wurli Keys",   "Analog Bass",  "Sub Bass",     "Pluck Synth",
                                  "Saw Lead",     "Square Lead",  "Noise Sweep",  "Tine Piano",   "Steel Drum",
                                  "Accordion",    "Harmonium",    "Pipe Organ",   "Tremolo Keys", "Breath Pad"};
    testsupport::AssetOptions options;
    int id = 40;
    for (const char* name : names) {
        const char* set = id % 2 ? "\tSaw/Saw.sfz\t" : "\tSine/Sine.sfz\t";
        options.extraRows.push_back(std::to_string(id) + set + name);
        ++id;
    }
    return options;
}

struct RootOverInstrument {
    RootOverInstrument() { platform::ImageResources::setRoot(TESSALY_DRAWN_IMAGES); }
    ~RootOverInstrument() {
        root.reset();
        platform::ImageResources::setRoot({});
    }
    testsupport::InstrumentAssets assets{longTable()};
    std::shared_ptr<oxal::Conductor> conductor = oxal::Conductor::create({assets.root()});
    std::shared_ptr<oxal::OxalSynth_AudioUnit> unit =
        std::make_shared<oxal::OxalSynth_AudioUnit>(oxal::oxalSynthComponentDescription(), 0, conductor);
    std::shared_ptr<tessaly::InstrumentPagesModel> model = std::make_shared<tessaly::InstrumentPagesModel>(unit);
    std::shared_ptr<tessaly::AudioUnitViewController> root = std::make_shared<tessaly::AudioUnitViewController>(model);

    platform::UIView* open(int w = 1280, int h = 800) {
        auto* view = root->view();
        view->resize(w, h);
        view->show();
        pump();
        return view;
    }
};

// A model for a page tested on its own: a few sounds, no parameters.
class StubPagesModel : public tessaly::PagesModel {
public:
    std::vector<SoundEntry> sounds = {{17, "Sine Keys"}, {3, "Saw Pad"}, {5, "Sine Packed"}};
    std::optional<int64_t> layerSounds[2] = {17, 17};
    bool standalone = true;
    std::string id = "4F1C-ID";
    std::vector<float> samples;
    mutable int tableReads = 0;
    std::vector<std::pair<int, int64_t>> loads;

    std::shared_ptr<platform::AUParameterTree> parameterTree() const override { return nullptr; }
    void beginEdit(const std::string&) override {}
    bool setNormalised(const std::string&, float) override { return false; }
    void endEdit(const std::string&) override {}
    std::optional<float> normalised(const std::string&) const override { return std::nullopt; }
    std::optional<std::string> displayText(const std::string&) const override { return std::nullopt; }
    std::vector<std::string> presetNames() const override { return {}; }
    std::optional<size_t> currentPresetIndex() const override { return std::nullopt; }
    std::optional<std::string> currentPresetName() const override { return std::nullopt; }
    bool loadPreset(size_t) override { return false; }
    std::optional<std::string> layerSoundTitle(int) const override { return std::nullopt; }
    std::optional<tessaly::MeterLevels> meterLevels() const override { return std::nullopt; }
    std::shared_ptr<void> observeTexts(TextObserver) override { return nullptr; }
    std::vector<SoundEntry> soundTable() const override {
        ++tableReads;
        return sounds;
    }
    std::optional<int64_t> layerSoundID(int layer) const override {
        return layer == 1 || layer == 2 ? layerSounds[layer - 1] : std::nullopt;
    }
    bool setLayerSound(int layer, int64_t sound) override {
        loads.emplace_back(layer, sound);
        return true;
    }
    bool isStandalone() const override { return standalone; }
    std::string installationID() const override { return id; }
    std::vector<float> outputSamples() override { return samples; }

    // --- preset state --- (none here)
    void setPresetStore(std::shared_ptr<tessaly::PresetsDataSource>) override {}
    tessaly::PresetPtr currentStatePreset() const override { return nullptr; }
    tessaly::PresetPtr loadedPreset() const override { return nullptr; }
    bool loadStorePreset(const tessaly::PresetPtr&) override { return false; }
    std::string presetDescription() const override { return {}; }
    void setPresetDescription(const std::string&) override {}
};

}  // namespace pagetests
