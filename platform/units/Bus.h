#pragma once
// Audio-unit buses and bus arrays.
#include <memory>
#include <string>
#include <vector>

#include "platform/audio/Format.h"

namespace platform {

class AUAudioUnit;

enum class AUAudioUnitBusType { input = 1, output = 2 };

class AUAudioUnitBus {
public:
    // Throws platform::Error (kAudioUnitErr_FormatNotSupported) for an invalid format.
    explicit AUAudioUnitBus(const AVAudioFormat& format);

    const AVAudioFormat& format() const { return format_; }
    // Throws for an invalid format, or while the owning unit has render resources allocated.
    void setFormat(const AVAudioFormat& format);
    bool isEnabled() const { return enabled_; }
    void setEnabled(bool enabled) { enabled_ = enabled; }
    const std::string& name() const { return name_; }
    void setName(std::string name) { name_ = std::move(name); }
    size_t index() const { return index_; }
    AUAudioUnitBusType busType() const { return type_; }
    AUAudioUnit* ownerAudioUnit() const { return owner_; }

private:
    friend class AUAudioUnitBusArray;
    AVAudioFormat format_;
    bool enabled_ = true;
    std::string name_;
    size_t index_ = 0;
    AUAudioUnitBusType type_ = AUAudioUnitBusType::output;
    AUAudioUnit* owner_ = nullptr;
};

class AUAudioUnitBusArray {
public:
    // A fixed array keeps its count; a changeable one grows or shrinks on setBusCount.
    AUAudioUnitBusArray(AUAudioUnit* owner, AUAudioUnitBusType type,
                        std::vector<std::shared_ptr<AUAudioUnitBus>> busses = {}, bool countChangeable = false);

    size_t count() const { return busses_.size(); }
    bool isCountChangeable() const { return countChangeable_; }
    // Throws platform::Error (kAudioUnitErr_PropertyNotWritable) when the count is fixed and differs.
    void setBusCount(size_t count);
    const std::shared_ptr<AUAudioUnitBus>& operator[](size_t index) const { return busses_.at(index); }
    AUAudioUnitBusType busType() const { return type_; }
    AUAudioUnit* ownerAudioUnit() const { return owner_; }
    void replaceBusses(std::vector<std::shared_ptr<AUAudioUnitBus>> busses);

private:
    AUAudioUnit* owner_;
    AUAudioUnitBusType type_;
    std::vector<std::shared_ptr<AUAudioUnitBus>> busses_;
    bool countChangeable_;
};

}  // namespace platform
