// Virtual ports: destinations and sources of our own that other programs see.
#include <algorithm>
#include <atomic>

#include "engine/CheckError.h"
#include "engine/Log.h"
#include "midi/MIDI.h"
#include "midi/MIDIShared.h"

namespace tessaly {

using platform::OSLogType;

// Asks the backend for the ID of each listed source and destination, then of our own virtual
// ports. A ref of 0, such as an empty table slot, and an endpoint whose ID can't be read count as
// not using the ID.
bool MIDI::uniqueIDInUse(MIDIUniqueID id) const {
    auto has = [&](MIDIEndpointRef ref) {
        int32_t v = 0;
        return ref && backend_->getIntegerProperty(ref, platform::kMIDIPropertyUniqueID, &v) == platform::noErr && v == id;
    };
    for (platform::ItemCount i = 0, n = backend_->numberOfSources(); i < n; ++i)
        if (has(backend_->source(i))) return true;
    for (platform::ItemCount i = 0, n = backend_->numberOfDestinations(); i < n; ++i)
        if (has(backend_->destination(i))) return true;
    for (auto ref : virtualInputs())
        if (has(ref)) return true;
    for (auto ref : virtualOutputs())
        if (has(ref)) return true;
    return false;
}

// Makes count inputs and then count outputs. The two directions have separate tables, so
// positions, generated names and ID counters are worked out for each one on its own.
void MIDI::createVirtualPorts(int count, const UIDs& inputPortIDs, const UIDs& outputPortIDs,
                              const Names& inputPortNames, const Names& outputPortNames) {
    // Checked here as well as in createVirtualPortsOf, so that a bad count is logged once rather
    // than once for each direction.
    if (count < 1) {
        Log("Error: Number of port to create can't be less than one)", LogCategory::midi, OSLogType::error);
        return;
    }
    Log("Creating " + std::to_string(count) + " virtual input and output ports", LogCategory::midi, OSLogType::info);
    createVirtualInputPorts(count, inputPortIDs, inputPortNames);
    createVirtualOutputPorts(count, outputPortIDs, outputPortNames);
}

void MIDI::createVirtualInputPorts(int count, const UIDs& uniqueIDs, const Names& names) {
    createVirtualPortsOf(true, count, uniqueIDs, names);
}

void MIDI::createVirtualOutputPorts(int count, const UIDs& uniqueIDs, const Names& names) {
    createVirtualPortsOf(false, count, uniqueIDs, names);
}

// The backend is never called with the tables locked: it may tell our listeners about the change
// on this thread, and they may read the tables. The positions the new ports take are reserved
// (as 0) under the lock first, so ports made meanwhile by another caller keep their own.
void MIDI::createVirtualPortsOf(bool inputs, int count, const UIDs& uniqueIDs, const Names& names) {
    // Must come before the resize below: a negative count cast to size_t would ask for a huge
    // table.
    if (count < 1) {
        Log("Error: Number of port to create can't be less than one)", LogCategory::midi, OSLogType::error);
        return;
    }
    size_t start, nameCounter;
    {
        std::lock_guard lock(mutex_);
        auto& list = inputs ? virtualInputs_ : virtualOutputs_;
        // Needs a table that holds at least the placeholder, or the subtraction wraps around;
        // destroyAll puts the placeholder back for this reason. With a table of {0} and a count of
        // 2, start is 0, nameCounter is 1 and the table becomes {0, 0, 0}: slots 0 and 1 are
        // reserved and slot 2 is the new placeholder.
        start = list.size() - 1;  // the placeholder's position
        nameCounter = list.size();
        list.resize(list.size() + size_t(count), 0);
    }
    // Numbers step by 2 from the table position. On empty tables inputs get 2000000, 2000002 and
    // outputs get 2000001, 2000003. With an odd start the parities swap, an input at position 1
    // trying 2000001 first, and the loop below steps past numbers that are taken.
    int64_t idCounter = int64_t(start);
    for (int j = 0; j < count; ++j) {
        size_t p = start + size_t(j);
        std::string name;
        // The caller's lists are indexed by table position, not by j: with two ports already in
        // the table, the first new one reads entry 2. Positions past the end get a generated name.
        if (names && p < names->size()) {
            name = (*names)[p];
        } else {
            // The counter moves on for generated names alone. On an empty input table with one
            // name given and a count of 3, the ports are called by the given name, then " Input 1"
            // and " Input 2" after clientName.
            name = clientName + (inputs ? " Input " : " Output ") + std::to_string(nameCounter);
            ++nameCounter;
        }
        MIDIUniqueID id;
        // An ID from the caller is taken without asking uniqueIDInUse; if the platform refuses it,
        // setting the property fails and the port's own ID is read back further down.
        if (uniqueIDs && p < uniqueIDs->size()) {
            id = (*uniqueIDs)[p];
        } else {
            // The scheme's next number, skipping numbers already in use.
            do {
                id = MIDIUniqueID(2'000'000 + (inputs ? 0 : 1) + idCounter);
                idCounter += 2;
            } while (uniqueIDInUse(id));
        }
        MIDIEndpointRef ref = 0;
        platform::OSStatus status;
        // Shared with the receive callback and atomic, because packets may arrive as soon as the
        // destination exists, while this thread may still replace the ID.
        auto portID = std::make_shared<std::atomic<MIDIUniqueID>>(id);
        if (inputs) {
            struct Context {
                std::shared_ptr<Shared> shared;
                std::shared_ptr<std::atomic<MIDIUniqueID>> uid;
                MIDIPacketParser parser;  // used on the receive thread only
            };
            // Held by the callback through a shared_ptr, so the parser and the shared state live
            // as long as the callback does, and copies of the callback use one and the same
            // parser.
            auto context = std::make_shared<Context>(Context{shared_, portID, {}});
            context->parser.sysExLimit = sysExLimit;
            status = backend_->destinationCreate(
                client_, name,
                [context](const platform::MIDIPacketList& packets) {
                    // No transformers here, and every event goes to dispatch.
                    MIDIUniqueID uid = context->uid->load();
                    for (const platform::MIDIPacket& packet : packets)
                        context->parser.parse(packet, [&](MIDIEvent&& e) { context->shared->handle(e, uid); });
                },
                &ref);
        } else {
            status = backend_->sourceCreate(client_, name, &ref);
        }
        // The ref goes into the table before its ID is set, so a listener told of the ID change
        // can already find the port there. A failed creation leaves its reserved slot at 0, which
        // destroyAll passes over.
        if (status == platform::noErr) {
            std::lock_guard lock(mutex_);
            auto& list = inputs ? virtualInputs_ : virtualOutputs_;
            // The reserved slot, unless a disposal meanwhile took it: then before the placeholder.
            if (p + 1 < list.size() && list[p] == 0)
                list[p] = ref;
            else
                list.insert(list.end() - 1, ref);
        }
        if (status == platform::noErr) {
            // Done after the lock is released, since this call too may notify listeners that read
            // the tables.
            auto set = backend_->setIntegerProperty(ref, platform::kMIDIPropertyUniqueID, id);
            if (set != platform::noErr) {
                // The port keeps the ID the platform gave it; report that one.
                int32_t actual = 0;
                backend_->getIntegerProperty(ref, platform::kMIDIPropertyUniqueID, &actual);
                // The receive callback loads this value for every packet list, so later events
                // carry the ID the port really has.
                portID->store(actual);
                CheckError(set);
            }
        } else {
            Log("Error " + std::to_string(status) + (inputs ? " Creating Virtual Input Port:\n" : " Creating Virtual Output Port:\n") +
                    name + " --\n0",
                LogCategory::midi, OSLogType::error);
            CheckError(status);
        }
    }
}

// Disposes the ports of one direction from a copy of the table, then brings the real table into
// line under the lock. Returns false when there was nothing but the placeholder, and also when a
// disposal failed.
bool MIDI::destroyAll(bool inputs) {
    std::vector<MIDIEndpointRef> before;
    {
        std::lock_guard lock(mutex_);
        before = inputs ? virtualInputs_ : virtualOutputs_;
    }
    if (before == std::vector<MIDIEndpointRef>{0}) return false;
    // Disposed from the end, outside the lock; a failure keeps that port and those before it.
    size_t kept = before.size();
    bool failed = false;
    // Walks back over {A, B, 0}: the placeholder is passed, B is disposed, and if A then fails,
    // kept stays at 1. The table becomes {A}, gets its placeholder back as {A, 0}, and the result
    // is false.
    while (kept > 0) {
        MIDIEndpointRef ref = before[kept - 1];
        if (ref != 0 && backend_->endpointDispose(ref) != platform::noErr) {
            failed = true;
            break;
        }
        --kept;
    }
    std::lock_guard lock(mutex_);
    auto& list = inputs ? virtualInputs_ : virtualOutputs_;
    // An unchanged table can simply be cut. If C was added meanwhile, {A, B, C, 0} loses A and B
    // by value, then its trailing zeros, and ends as {C, 0}. Slots reserved by a creation still
    // under way may go with those zeros; that creation then inserts its ref before the
    // placeholder.
    if (list == before) {
        list.resize(kept);
    } else {
        // Ports were made or disposed meanwhile: take out only the ones disposed here.
        for (size_t i = kept; i < before.size(); ++i)
            if (before[i] != 0)
                if (auto it = std::find(list.begin(), list.end(), before[i]); it != list.end()) list.erase(it);
        while (!list.empty() && list.back() == 0) list.pop_back();
    }
    // Ending with the placeholder, so that later creations append.
    if (list.empty() || list.back() != 0) list.push_back(0);
    return !failed;
}

bool MIDI::destroyAllVirtualInputPorts() { return destroyAll(true); }
bool MIDI::destroyAllVirtualOutputPorts() { return destroyAll(false); }
// The results are dropped, so a failure among the inputs does not keep the outputs from being
// disposed.
void MIDI::destroyAllVirtualPorts() {
    destroyAll(true);
    destroyAll(false);
}

namespace {
// Leaves out endpoints whose ID can't be read or is 0. The result may be shorter than refs, so its
// positions can't be matched with refs or with the list from namesOf.
std::vector<MIDIUniqueID> uidsOf(platform::MIDIBackend& backend, const std::vector<MIDIEndpointRef>& refs) {
    std::vector<MIDIUniqueID> out;
    for (auto ref : refs) {
        int32_t v = 0;
        if (backend.getIntegerProperty(ref, platform::kMIDIPropertyUniqueID, &v) != platform::noErr) v = 0;
        if (v != 0) out.push_back(v);
    }
    return out;
}
// Leaves out endpoints whose name can't be read or is empty, with the same effect on positions as
// in uidsOf.
std::vector<std::string> namesOf(platform::MIDIBackend& backend, const std::vector<MIDIEndpointRef>& refs) {
    std::vector<std::string> out;
    for (auto ref : refs) {
        std::string name;
        if (backend.getStringProperty(ref, platform::kMIDIPropertyName, &name) != platform::noErr) name.clear();
        if (!name.empty()) out.push_back(name);
    }
    return out;
}
}  // namespace

std::vector<MIDIUniqueID> MIDI::virtualInputUIDs() const { return uidsOf(*backend_, virtualInputs()); }
std::vector<std::string> MIDI::virtualInputNames() const { return namesOf(*backend_, virtualInputs()); }
std::vector<MIDIUniqueID> MIDI::virtualOutputUIDs() const { return uidsOf(*backend_, virtualOutputs()); }
std::vector<std::string> MIDI::virtualOutputNames() const { return namesOf(*backend_, virtualOutputs()); }

// Gives one entry for every ref that virtualInputs() returns, dropping none, unlike the ID and
// name lists above.
std::vector<EndpointInfo> MIDI::virtualInputInfos() const {
    std::vector<EndpointInfo> out;
    for (auto ref : virtualInputs()) out.push_back(makeEndpointInfo(ref));
    return out;
}
std::vector<EndpointInfo> MIDI::virtualOutputInfos() const {
    std::vector<EndpointInfo> out;
    for (auto ref : virtualOutputs()) out.push_back(makeEndpointInfo(ref));
    return out;
}

}  // namespace tessaly
