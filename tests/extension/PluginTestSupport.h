#pragma once
// What the plug-in tests share: a generated asset root the plug-in reads (through the
// environment, as in a host) and rendering many calls into one stereo take.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <vector>

#include "tests/extension/LilvTestHost.h"
#include "tests/testsupport/instrument/InstrumentFixture.h"

namespace testsupport::lv2host {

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

}  // namespace testsupport::lv2host
