#pragma once
// The parameter half of every conductor: a list of parameter records published as a platform
// parameter tree. Writes to the tree reach the owner's setters, reads come from its getters,
// and the parameters turn into a saveable state and back.
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "auv3/InstrumentParameter.h"
#include "platform/foundation/LifetimeGate.h"
#include "platform/foundation/PropertyList.h"
#include "platform/units/Parameter.h"

namespace tessaly {

// Parameter identifier to stored value. Continuous parameters are stored on the 0...1 scale,
// rounded ones (switches, semitones) as their whole value in real units.
using ParameterStateDictionary = std::map<std::string, float>;

class AUParameterHolder {
public:
    AUParameterHolder();
    // Unlinks the tree first: its callbacks then answer as for an owner that is gone.
    virtual ~AUParameterHolder();
    AUParameterHolder(const AUParameterHolder&) = delete;
    AUParameterHolder& operator=(const AUParameterHolder&) = delete;

    virtual const std::vector<AUInstrumentParameter>& parameters() const = 0;
    virtual const std::vector<AUInstrumentParameter>& saveableParameters() const { return parameters(); }
    virtual std::optional<platform::PlistDictionary> extendedState() const = 0;
    // The platform parameter of every record, in list order.
    virtual std::vector<std::shared_ptr<platform::AUParameter>> auParameters() const;
    virtual std::shared_ptr<platform::AUParameterTree> parameterTree() const = 0;
    virtual void setParameterTree(std::shared_ptr<platform::AUParameterTree> tree) = 0;

    virtual void setupParameterSetters() = 0;
    virtual void setupParameterGetters() = 0;
    virtual void setupParameterDisplayGetters() = 0;
    virtual void createParameterTree() = 0;

    // Install the tree's value observer, value provider and string callback (none without a tree).
    virtual void linkAUParamSetters();
    virtual void linkAUParamGetters();
    virtual void linkAUParamStringGetters();
    // Writes every record's normalised default into its platform parameter, then resets the
    // extended state.
    virtual void resetParamsToDefaults();
    // Setters, getters, display getters, tree, the three links, reset to defaults.
    virtual void setupParameters();
    // Writes each known identifier's stored value into its platform parameter.
    virtual void setToState(const ParameterStateDictionary& stateDictionary);
    virtual void setExtendedState(const platform::PlistDictionary& state) = 0;
    virtual void resetExtendedState() = 0;

    ParameterStateDictionary stateDictionary() const;
    // Writes that reached a record through the tree so far (any thread; wraps around).
    uint32_t parameterWrites() const noexcept { return link_->writes.load(std::memory_order_relaxed); }

    // The first record of `parameters` with this identifier, or null.
    const AUInstrumentParameter* record(const std::string& identifier) const;

    // Record positions by address, made once when the tree is linked so that a write (often on
    // the render thread) finds its record without searching the list: a table indexed by address
    // when the addresses are small (they are for every unit here), else sorted by address.
    struct AddressIndex {
        std::vector<int32_t> byAddress;  // position, or -1 where no record has the address
        std::vector<std::pair<platform::AUParameterAddress, size_t>> sorted;
    };
    static AddressIndex makeAddressIndex(const std::vector<AUInstrumentParameter>& records);
    // What record(parameter->identifier()) answers, through the index when it can.
    const AUInstrumentParameter* record(const AddressIndex& index, const platform::AUParameter& parameter) const;

protected:
    // A conformer whose getters or setters read its own members calls this first in its
    // destructor, so no tree callback runs while those members go.
    void unlinkParameters();

public:
    // What the tree's callbacks (and a conformer's setters, which run on the render thread too)
    // hold instead of the owner: it tells them whether the owner is still there and keeps the
    // owner from going while they use it, without ever owning it.
    platform::LifetimeGatePtr<AUParameterHolder> lifetimeGate() const { return {link_, &link_->gate}; }

private:
    // The gate the callbacks visit and the count of their writes, shared with them.
    struct Link {
        platform::LifetimeGate<AUParameterHolder> gate;
        std::atomic<uint32_t> writes{0};
        explicit Link(AUParameterHolder* o) : gate(o) {}
    };
    std::shared_ptr<Link> link_;
};

}  // namespace tessaly
