/*
 * Ties a list of parameter records to a platform parameter tree. Each of the three tree callbacks
 * holds a shared link and an address index made when it was installed; when called, it visits the
 * link's gate, looks up the record and uses that record's setter, getter or value. Resets and
 * state restores go through the platform parameters instead of calling the records' setters
 * directly. The tree must exist before the callbacks are linked, and the gate is closed when the
 * holder goes.
 */
#include "auv3/ParameterHolder.h"

#include <algorithm>
#include <cmath>

#include "auv3/RenderThreadMessenger.h"

namespace tessaly {

using HolderVisit = platform::LifetimeGate<AUParameterHolder>::Visit;

// The callbacks share ownership of the link, so it can outlive this holder, which they reach only
// through its gate.
AUParameterHolder::AUParameterHolder() : link_(std::make_shared<Link>(this)) {}

AUParameterHolder::~AUParameterHolder() { unlinkParameters(); }

// The callbacks stay installed in the tree. With the gate closed they take their ownerless paths:
// writes are ignored, values read as 0 and texts as "0".
void AUParameterHolder::unlinkParameters() { link_->gate.close(); }

std::vector<std::shared_ptr<platform::AUParameter>> AUParameterHolder::auParameters() const {
    std::vector<std::shared_ptr<platform::AUParameter>> list;
    for (const auto& record : parameters()) list.push_back(record.parameter());
    return list;
}

// The pointer leads into the vector that parameters() returns, so it must not be kept across a
// change to that list.
const AUInstrumentParameter* AUParameterHolder::record(const std::string& identifier) const {
    for (const auto& r : parameters())
        if (r.identifier() == identifier) return &r;
    return nullptr;
}

AUParameterHolder::AddressIndex AUParameterHolder::makeAddressIndex(const std::vector<AUInstrumentParameter>& records) {
    std::vector<std::pair<platform::AUParameterAddress, size_t>> entries;
    entries.reserve(records.size());
    for (size_t i = 0; i < records.size(); ++i) {
        // Only a record that a search by identifier would find first, and the first of its address.
        const std::string& identifier = records[i].identifier();
        bool first = true;
        // Compares with every earlier record, which is quadratic but happens at linking, not on
        // each write. Given (a, 1), (a, 2), (b, 1), only the first is indexed; b is then found by
        // the identifier search that record() falls back to.
        for (size_t j = 0; j < i && first; ++j)
            first = records[j].identifier() != identifier && records[j].address() != records[i].address();
        if (first) entries.emplace_back(records[i].address(), i);
    }
    AddressIndex index;
    platform::AUParameterAddress largest = 0;
    for (const auto& [address, position] : entries) largest = std::max(largest, address);
    // A table a few times the list's size at most; sparse or large addresses are searched instead.
    if (largest < 4 * records.size() + 64 && records.size() < size_t(INT32_MAX)) {
        // With 10 records the limit is 104, so a largest address of 103 gives a table of 104
        // slots, while 104 goes to the sorted form. An empty list still gets one slot of -1, so an
        // empty byAddress means that the sorted form is in use.
        index.byAddress.assign(size_t(largest) + 1, -1);
        for (const auto& [address, position] : entries) index.byAddress[size_t(address)] = int32_t(position);
    } else {
        index.sorted = std::move(entries);
        // Pairs order by address first, as the binary search in record() needs. Addresses are
        // unique among the entries, so a match there is the only one.
        std::sort(index.sorted.begin(), index.sorted.end());
    }
    return index;
}

const AUInstrumentParameter* AUParameterHolder::record(const AddressIndex& index,
                                                       const platform::AUParameter& parameter) const {
    const auto& records = parameters();
    const platform::AUParameterAddress address = parameter.address();
    // The list's size stands for "not found", and the range test below also covers a list that has
    // become shorter since the index was made.
    size_t position = records.size();
    if (!index.byAddress.empty()) {
        if (address < index.byAddress.size() && index.byAddress[size_t(address)] >= 0)
            position = size_t(index.byAddress[size_t(address)]);
    } else {
        const auto it = std::lower_bound(index.sorted.begin(), index.sorted.end(), address,
                                         [](const auto& entry, platform::AUParameterAddress a) { return entry.first < a; });
        if (it != index.sorted.end() && it->first == address) position = it->second;
    }
    if (position < records.size()) {
        const AUInstrumentParameter& r = records[position];
        // The index is only a shortcut: its hit counts only if the identifier agrees as well.
        if (r.identifier() == parameter.identifier()) return &r;
    }
    // A parameter whose address and identifier name different records, or a list changed since.
    return record(parameter.identifier());
}

void AUParameterHolder::linkAUParamSetters() {
    auto tree = parameterTree();
    if (!tree) return;
    tree->implementorValueObserver = [link = link_, index = makeAddressIndex(parameters())](platform::AUParameter* parameter,
                                                                                          platform::AUValue value) {
        // A value that is not finite would stay in the owner's state; one outside the platform
        // range would leave the record's range (or, through the taper, become not finite).
        if (!std::isfinite(value)) return;
        // The visit must stay in scope for as long as the owner or its record is used, as it is
        // what keeps the owner from going.
        const HolderVisit visit(link->gate);
        AUParameterHolder* owner = visit.get();
        if (!owner) return;
        const AUInstrumentParameter* record = owner->record(index, *parameter);
        if (!record) return;
        record->setFromNormalised(std::clamp(value, 0.0f, 1.0f));
        // Counted after the setter has run, so ignored writes do not show. Relaxed order is enough
        // because the count publishes no other data.
        link->writes.fetch_add(1, std::memory_order_relaxed);
    };
}

void AUParameterHolder::linkAUParamGetters() {
    auto tree = parameterTree();
    if (!tree) return;
    tree->implementorValueProvider = [link = link_, index = makeAddressIndex(parameters())](
                                           platform::AUParameter* parameter) -> platform::AUValue {
        const HolderVisit visit(link->gate);
        AUParameterHolder* owner = visit.get();
        if (!owner) return 0;
        const AUInstrumentParameter* record = owner->record(index, *parameter);
        if (!record) return 0;
        return record->normalisedValue();
    };
}

void AUParameterHolder::linkAUParamStringGetters() {
    auto tree = parameterTree();
    if (!tree) return;
    tree->implementorStringFromValueCallback = [link = link_, index = makeAddressIndex(parameters())](
                                                  platform::AUParameter* parameter, const platform::AUValue*) -> std::string {
        const HolderVisit visit(link->gate);
        AUParameterHolder* owner = visit.get();
        if (!owner) return "0";
        const AUInstrumentParameter* record = owner->record(index, *parameter);
        if (!record) return "0";
        // The text shows the record's current value in real units, not on the 0...1 scale that the
        // value provider returns.
        return realText(record->value());
    };
}

void AUParameterHolder::resetParamsToDefaults() {
    for (const auto& record : parameters()) record.parameter()->setValue(record.normalisedDefaultValue());
    resetExtendedState();
}

// The order matters. The link functions do nothing without a tree, and the reset comes last so
// that its writes find the setters and callbacks in place. These steps include pure virtual calls,
// so a conformer must be past this base class's constructor before calling it.
void AUParameterHolder::setupParameters() {
    setupParameterSetters();
    setupParameterGetters();
    setupParameterDisplayGetters();
    createParameterTree();
    linkAUParamSetters();
    linkAUParamGetters();
    linkAUParamStringGetters();
    resetParamsToDefaults();
}

ParameterStateDictionary AUParameterHolder::stateDictionary() const {
    ParameterStateDictionary state;
    for (const auto& record : saveableParameters()) {
        // Non-rounded values as the platform parameter last set them, so that a restore gives
        // back exactly what was saved.
        state[record.identifier()] = record.rounded() ? record.value() : record.normalisedValue();
    }
    return state;
}

// Values are applied in identifier order, because the map is sorted, not in list order. Parameters
// the dictionary does not name are left alone, and unknown identifiers or values that are not
// finite are skipped.
void AUParameterHolder::setToState(const ParameterStateDictionary& stateDictionary) {
    for (const auto& [identifier, stored] : stateDictionary) {
        // Searches the full list, so a stored identifier is applied even if saveableParameters()
        // leaves it out.
        const AUInstrumentParameter* r = record(identifier);
        if (!r || !std::isfinite(stored)) continue;
        // Rounded parameters are stored as whole values in real units (see stateDictionary).
        r->parameter()->setValue(r->rounded() ? r->normalisedFromValue(stored) : stored);
    }
}

}  // namespace tessaly
