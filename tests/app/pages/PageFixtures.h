#pragma once
// What the page tests share: the root over a real instrument whose sound table is long enough to
// scroll, with a clock and main queue for the heads-up line that the test advances, the
// instrument's default preset for the screens, a model double for pages tested alone, and event
// pumping.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QImage>
#include <QWidget>

#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/pages/inprocess/InstrumentPagesModel.h"
#include "app/pages/RootViewController.h"
#include "platform/ui/Application.h"
#include "platform/ui/Image.h"
#include "tests/testsupport/auv3/MemoryPresetPool.h"
#include "tests/testsupport/instrument/InstrumentFixture.h"

namespace testsupport {

// Qt's events and the foundation main queue (taps and the support layer post there).
inline void pump(int rounds = 5) {
    for (int i = 0; i < rounds; ++i) platform::MainQueue::pump();
}

inline QImage picture(QWidget& w, double scale = 1) {
    QImage image(w.size() * scale, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(scale);
    image.fill(Qt::transparent);
    w.render(&image);
    return image;
}

// Writes the widget as <stem>.png and, drawn at twice the density, <stem>@2x.png.
inline bool saveScreen(QWidget& w, const std::string& file) {
    QDir().mkpath(TESSALY_SCREENS_DIR);
    const QString path = QString(TESSALY_SCREENS_DIR) + "/" + QString::fromStdString(file);
    QString twice = path;
    twice.insert(twice.lastIndexOf('.'), "@2x");
    return picture(w).save(path) && picture(w, 2).save(twice);
}

// Names a musician would find in a table, over the sample sets the fixture makes.
inline AssetOptions longTable() {
    static const char* names[] = {"Felt Piano",   "Warm Pad",     "Glass Bells",  "Soft Strings", "Choir Ahh",
                                  "Tape Flute",   "Old Organ",    "Nylon Guitar", "Muted Brass",  "Marimba",
                                  "Celesta",      "Music Box",    "Dusty Rhodes", "Air Pad",      "Harp Pluck",
                                  "Cello Section", "Vibraphone",  "Kalimba",      "Toy Piano",    "Bowed Glass",
                                  "Clav Funk",    "Wurli Keys",   "Analog Bass",  "Sub Bass",     "Pluck Synth",
                                  "Saw Lead",     "Square Lead",  "Noise Sweep",  "Tine Piano",   "Steel Drum",
                                  "Accordion",    "Harmonium",    "Pipe Organ",   "Tremolo Keys", "Breath Pad"};
    AssetOptions options;
    int id = 40;
    for (const char* name : names) {
        const char* set = id % 2 ? "\tSaw/Saw.sfz\t" : "\tSine/Sine.sfz\t";
        options.extraRows.push_back(std::to_string(id) + set + name);
        ++id;
    }
    return options;
}

// A clock and a main queue the test advances by hand.
struct PumpedTime {
    double now = 100;
    std::multimap<double, std::pair<std::weak_ptr<void>, std::function<void()>>> due;
    tessaly::HeadsupTimings::Clock clock() {
        return [this] { return now; };
    }
    tessaly::HeadsupTimings::Schedule schedule() {
        return [this](double delay, std::weak_ptr<void> owner, std::function<void()> block) {
            due.emplace(now + delay, std::make_pair(std::move(owner), std::move(block)));
        };
    }
    void advance(double seconds) {
        const double end = now + seconds;
        while (!due.empty() && due.begin()->first <= end) {
            auto it = due.begin();
            now = it->first;
            auto [owner, block] = it->second;
            due.erase(it);
            if (!owner.expired()) block();
        }
        now = end;
    }
};

struct RootOverInstrument {
    explicit RootOverInstrument(AssetOptions options = longTable()) : assets(std::move(options)) {
        platform::ImageResources::setRoot(TESSALY_DRAWN_IMAGES);
    }
    ~RootOverInstrument() {
        root.reset();
        platform::ImageResources::setRoot({});
    }
    InstrumentAssets assets;
    std::shared_ptr<oxal::Conductor> conductor = oxal::Conductor::create({assets.root()});
    std::shared_ptr<oxal::OxalSynth_AudioUnit> unit =
        std::make_shared<oxal::OxalSynth_AudioUnit>(oxal::oxalSynthComponentDescription(), 0, conductor);
    std::shared_ptr<tessaly::InstrumentPagesModel> model = std::make_shared<tessaly::InstrumentPagesModel>(unit);
    PumpedTime time;
    std::shared_ptr<tessaly::AudioUnitViewController> root =
        std::make_shared<tessaly::AudioUnitViewController>(model, time.clock(), time.schedule());
    // The unit's preset list, once a test asks for presets.
    std::shared_ptr<MemoryPresetPool> presets;

    platform::UIView* open(int w = 1280, int h = 800) {
        auto* view = root->view();
        view->resize(w, h);
        view->show();
        pump();
        return view;
    }
    // Opened with the instrument's default preset loaded, as a screen shows it.
    platform::UIView* openForALook(int w = 1280, int h = 800) {
        auto* view = open(w, h);
        loadDefaultPreset();
        return view;
    }
    tessaly::MainPanelViewController& main() { return *root->mainPanel(); }
    // The layer page, opened by its tab.
    tessaly::MorePanelViewController& openLayers() {
        open();
        root->headerPanel()->moreButton()->touch();
        pump();
        return *root->morePanel();
    }

    // The instrument's default preset: its state as made, named "Init", the unit's first preset.
    void loadDefaultPreset() {
        addPreset(-1, "Init", {});
        ASSERT_TRUE(model->loadPreset(0));
        pump();
    }
    // A user preset of the state as made with some parameters changed.
    void addPreset(int64_t number, const std::string& name, const std::map<std::string, float>& changes) {
        if (!presets) {
            presets = std::make_shared<MemoryPresetPool>();
            unit->setPresetsPool(presets);
        }
        std::map<std::string, float> before;
        for (const auto& [id, v] : changes) {
            before[id] = parameter(id)->value();
            parameter(id)->setValue(v);
        }
        presets->add(number, name, *unit->fullState());
        for (const auto& [id, v] : before) parameter(id)->setValue(v);
    }
    std::shared_ptr<platform::AUParameter> parameter(const std::string& id) const {
        for (auto& p : conductor->parameterTree()->allParameters())
            if (p->identifier() == id) return p;
        throw std::runtime_error("no parameter " + id);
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
    std::optional<tessaly::MeterLevels> levels;
    mutable int tableReads = 0;
    std::vector<std::pair<int, int64_t>> loads;

    std::shared_ptr<platform::AUParameterTree> parameterTree() const override { return nullptr; }
    void beginEdit(const std::string&) override {}
    bool setNormalised(const std::string&, float) override { return false; }
    void endEdit(const std::string&) override {}
    std::optional<float> normalised(const std::string&) const override { return std::nullopt; }
    std::map<std::string, std::string> texts;  // display texts by parameter id
    std::optional<std::string> displayText(const std::string& id) const override {
        const auto found = texts.find(id);
        if (found == texts.end()) return std::nullopt;
        return found->second;
    }
    std::vector<std::string> presetNames() const override { return {}; }
    std::optional<size_t> currentPresetIndex() const override { return std::nullopt; }
    std::optional<std::string> currentPresetName() const override { return std::nullopt; }
    bool loadPreset(size_t) override { return false; }
    std::optional<std::string> layerSoundTitle(int) const override { return std::nullopt; }
    std::optional<tessaly::MeterLevels> meterLevels() const override { return levels; }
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
    void setPresetStore(std::shared_ptr<tessaly::PresetsDataSource>) override {}
    tessaly::PresetPtr currentStatePreset() const override { return nullptr; }
    tessaly::PresetPtr loadedPreset() const override { return nullptr; }
    bool loadStorePreset(const tessaly::PresetPtr&) override { return false; }
    std::string presetDescription() const override { return {}; }
    void setPresetDescription(const std::string&) override {}
};

}  // namespace testsupport
