#pragma once
// What the screens ask of the conductor and the unit. Only the interfaces live here; the screens
// that implement or call them come later.
#include <cstdint>
#include <optional>

#include "sampler/table/SoundTable.h"

namespace oxal {

// The sounds the two layers play.
class MorePanelSoundsDataSource {
public:
    virtual ~MorePanelSoundsDataSource() = default;
    virtual std::optional<tessaly::SFZDefinition> layer1LoadedSFZ() const = 0;
    virtual std::optional<tessaly::SFZDefinition> layer2LoadedSFZ() const = 0;
};

// A sound picked for a layer (0 or 1).
class MorePanelDelegate {
public:
    virtual ~MorePanelDelegate() = default;
    virtual void layer1SoundPicked(const tessaly::SFZDefinition& sfz) = 0;
    virtual void layer2SoundPicked(const tessaly::SFZDefinition& sfz) = 0;
};

// Levels for meters; nothing reads them yet.
class VUMeterDataSource {
public:
    virtual ~VUMeterDataSource() = default;
    virtual float masterLevel() const = 0;
    virtual float layer1Level() const = 0;
    virtual float layer2Level() const = 0;
    virtual float limiterLevel() const = 0;
};

// Told the number of user presets after the list changed.
class PresetsUpdatedDelegate {
public:
    virtual ~PresetsUpdatedDelegate() = default;
    virtual void userPresetsUpdated(int64_t count) = 0;
};

}  // namespace oxal
