#pragma once
// What the application's tests share: an instrument that records the MIDI it renders, the main
// queue pumped by hand, a scratch user-defaults store, and a main screen over the recorder.
#include <QApplication>
#include <QImage>
#include <QTest>
#include <array>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <thread>
#include <vector>

#include "app/AppEntry.h"
#include "app/MainScreen.h"
#include "host/UserDefaults.h"
#include "platform/ui/Application.h"
#include "tests/testsupport/Scratch.h"
#include "tests/testsupport/host/SineSynthUnit.h"
#include "tests/testsupport/platform/ui/EventLoop.h"

namespace testsupport::app {

struct MIDIMessage {
    uint8_t bytes[3];
    uint8_t length;
    bool operator==(const std::vector<uint8_t>& v) const {
        return v.size() == length && std::equal(v.begin(), v.end(), bytes);
    }
};

// The sine test instrument, recording every MIDI event it renders (render thread writes into a
// preallocated list; any thread reads what was published).
class RecordingSynth : public testsupport::SineSynthUnit {
public:
    using testsupport::SineSynthUnit::SineSynthUnit;
    platform::AUInternalRenderBlock internalRenderBlock() override {
        auto inner = testsupport::SineSynthUnit::internalRenderBlock();
        return [this, inner](platform::AudioUnitRenderActionFlags* f, const platform::AudioTimeStamp* ts,
                             platform::AUAudioFrameCount frames, platform::NSInteger bus, platform::AudioBufferList* out,
                             const platform::AURenderEvent* events, const platform::AURenderPullInputBlock* pull) {
            for (auto* e = events; e; e = e->head.next) {
                if (e->head.eventType != platform::AURenderEventType::MIDI) continue;
                const size_t i = count_.load(std::memory_order_relaxed);
                if (i >= log_.size()) break;
                auto& m = log_[i];
                m.length = uint8_t(std::min<int>(e->MIDI.length, 3));
                for (int k = 0; k < m.length; ++k) m.bytes[k] = e->MIDI.data[k];
                count_.store(i + 1, std::memory_order_release);
            }
            return inner(f, ts, frames, bus, out, events, pull);
        };
    }
    size_t count() const { return count_.load(std::memory_order_acquire); }
    std::vector<MIDIMessage> messages() const {
        const size_t n = count();
        return std::vector<MIDIMessage>(log_.begin(), log_.begin() + long(n));
    }

private:
    std::array<MIDIMessage, 8192> log_{};
    std::atomic<size_t> count_{0};
};

inline std::weak_ptr<RecordingSynth>& lastSynth() {
    static std::weak_ptr<RecordingSynth> synth;
    return synth;
}

inline platform::AUAudioUnitFactory recordingFactory() {
    return [](const platform::AudioComponentDescription& d,
              platform::AudioComponentInstantiationOptions o) -> std::shared_ptr<platform::AUAudioUnit> {
        auto unit = std::make_shared<RecordingSynth>(d, o);
        lastSynth() = unit;
        return unit;
    };
}

inline void pump(int rounds = 5) { testsupport::ui::pump(rounds); }
using testsupport::ui::eventually;

// Runs the event loop for a while (animations, timers).
inline void waitFor(double seconds) {
    testsupport::ui::waitFor(std::chrono::milliseconds(int64_t(seconds * 1000)));
}

// The application's options for a test: the given sounds and settings, the null device, quiet.
inline tessaly::OxalAppOptions quietAppOptions(const std::string& assetRoot, vantor::UserDefaults& defaults) {
    tessaly::OxalAppOptions o;
    o.defaults = &defaults;
    o.assetRoot = assetRoot;
    o.host.device = vantor::HostEngineOptions::Device::null;
    o.printer = [](const std::string&) {};
    return o;
}

// A user-defaults store of the test's own.
struct ScratchDefaults {
    testsupport::ScratchDir dir{"oxal-app"};
    std::unique_ptr<vantor::UserDefaults> defaults =
        std::make_unique<vantor::UserDefaults>(platform::URL::fileURLWithPath(dir.path("defaults.plist")));
};

// The main screen over the recording instrument, playing on the null device.
struct MainScreenFixture {
    explicit MainScreenFixture(bool host = true) {
        screen = std::make_shared<tessaly::MainViewController>(*store.defaults, recordingFactory());
        screen->printer = [this](const std::string& line) { printed.push_back(line); };
        screen->hostEngineOptions.device = vantor::HostEngineOptions::Device::null;
        screen->hostEngineOptions.defaults = store.defaults.get();
        screen->hostEngineOptions.printer = [](const std::string&) {};
        if (host)
            screen->requestViewController = [](const std::shared_ptr<platform::AVAudioUnit>&,
                                               std::function<void(std::shared_ptr<platform::UIViewController>)> done) {
                done(std::make_shared<platform::UIViewController>());
            };
    }
    ~MainScreenFixture() {
        if (window) screen->view()->setParent(nullptr);
        screen.reset();
        window.reset();
        pump();
    }
    // Loads and shows the screen in a window of its own; true once the engine exists.
    bool open(QSize size = {1280, 800}, bool waitForEngine = true) {
        window = std::make_unique<QWidget>();
        window->resize(size);
        auto* v = screen->view();
        v->setParent(window.get());
        v->setGeometry(window->rect());
        window->show();
        pump();
        if (!waitForEngine) return false;
        return eventually([&] { return screen->hostEngine() != nullptr; });
    }
    std::shared_ptr<RecordingSynth> synth() const { return lastSynth().lock(); }
    // MIDI rendered since `from`, waiting until `count` messages arrived.
    std::vector<MIDIMessage> midiAfter(size_t from, size_t count) {
        auto s = synth();
        if (!s || !eventually([&] { return s->count() >= from + count; })) return {};
        auto all = s->messages();
        return std::vector<MIDIMessage>(all.begin() + long(from), all.end());
    }
    size_t midiCount() const {
        auto s = synth();
        return s ? s->count() : 0;
    }
    ScratchDefaults store;
    std::vector<std::string> printed;
    std::unique_ptr<QWidget> window;
    std::shared_ptr<tessaly::MainViewController> screen;
};

inline QImage grab(QWidget& w) {
    QImage image(w.size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    w.render(&image);
    return image;
}

}  // namespace testsupport::app
