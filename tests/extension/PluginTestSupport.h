#pragma once
// What the plug-in tests share: a generated asset root the plug-in reads (through the
// environment, as in a host) and rendering many calls into one stereo take.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/extension/LilvTestHost.h"
#include "tests/testsupport/instrument/InstrumentFixture.h"

namespace testsupport::lv2host {

// What a command prints (its errors too); `status` receives its exit status.
inline std::string output(const std::string& command, int* status = nullptr) {
    std::string text;
    if (FILE* pipe = ::popen((command + " 2>&1").c_str(), "r")) {
        char buffer[4096];
        while (size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) text.append(buffer, n);
        const int s = ::pclose(pipe);
        if (status) *status = s;
    }
    return text;
}

struct PluginAssets {
    testsupport::InstrumentAssets assets;
    testsupport::ScopedAssetRoot root{assets.root()};
};

struct Take {
    std::vector<float> left, right;
    std::vector<Message> messages;
};

// Renders `frames` in calls of `block` frames; `before(host, callStart, n)` may queue input for
// each call.
inline Take render(Host& host, size_t frames, uint32_t block,
                   const std::function<void(Host&, size_t, uint32_t)>& before = {}) {
    Take take;
    for (size_t done = 0; done < frames;) {
        const uint32_t n = uint32_t(std::min<size_t>(block, frames - done));
        if (before) before(host, done, n);
        auto messages = host.run(n);
        take.left.insert(take.left.end(), host.left(), host.left() + n);
        take.right.insert(take.right.end(), host.right(), host.right() + n);
        for (auto& m : messages) take.messages.push_back(std::move(m));
        done += n;
    }
    return take;
}

inline size_t firstAbove(const std::vector<float>& x, float threshold) {
    for (size_t i = 0; i < x.size(); ++i)
        if (std::fabs(x[i]) > threshold) return i;
    return x.size();
}

inline const Message* lastOf(const std::vector<Message>& messages, const char* type) {
    const Message* found = nullptr;
    for (const auto& m : messages)
        if (m.type == type) found = &m;
    return found;
}

// Runs calls of 256 frames, pausing between them (texts and meters come from other threads),
// until `done` holds for a message or two seconds pass.
inline const Message* awaitMessage(Host& host, std::vector<Message>& seen,
                                   const std::function<bool(const Message&)>& done) {
    for (int i = 0; i < 200; ++i) {
        for (auto& m : host.run(256)) seen.push_back(std::move(m));
        for (const auto& m : seen)
            if (done(m)) return &m;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return nullptr;
}

using StatePtr = std::unique_ptr<LilvState, decltype(&lilv_state_free)>;

// The host's state as a session keeps it: saved through lilv, written as text and read back.
// `text`, when given, receives the written text.
inline StatePtr sessionState(Host& host, std::string* text = nullptr) {
    StatePtr none(nullptr, lilv_state_free);
    StatePtr saved(host.saveState(), lilv_state_free);
    if (!saved) return none;
    auto& world = World::shared();
    char* written = lilv_state_to_string(world.world, &world.urids.mapFeature, &world.urids.unmapFeature, saved.get(),
                                         "urn:tessaly:test:state", nullptr);
    if (!written) return none;
    if (text) *text = written;
    StatePtr loaded(lilv_state_new_from_string(world.world, &world.urids.mapFeature, written), lilv_state_free);
    lilv_free(written);
    return loaded;
}

// A session reload: the first host's state restored into `second` (a fresh host run once
// before and once after). Returns the written text.
inline std::string reloadInto(Host& first, Host& second) {
    std::string written;
    StatePtr loaded = sessionState(first, &written);
    if (!loaded) return {};
    second.run(256);
    second.restoreState(loaded.get());
    second.run(256);
    return written;
}

}  // namespace testsupport::lv2host
