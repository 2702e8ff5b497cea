/*
 * Keeps clients, ports and endpoints in one map keyed by ref, and passes MIDI data and change
 * notices from the calling method to the registered blocks. A call that can be made to fail checks
 * for that first, then works on the map under `mutex` and collects its callbacks as tasks. Once
 * `mutex` is released, the tasks run on the calling thread or join a queue that one receive thread
 * empties. `queueMutex` guards that queue and its flags, and is not taken while `mutex` is held.
 * Ports and endpoints need an existing client as owner and go away with it.
 */
#include "platform/midi/LoopbackMIDIBackend.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

#include "platform/midi/CallbackGate.h"
#include "platform/midi/MIDIByteStream.h"

namespace platform {

namespace {

// Clients own the other four kinds; source and destination are the endpoints, whose creation and
// removal are announced to clients.
enum class ObjectKind { client, inputPort, outputPort, source, destination };

// One record serves all five kinds, and fields marked for one kind stay at their defaults in the
// others. The gate and the blocks are shared pointers because a task holds its own references to
// them and may run after the record is erased.
struct Object {
    ObjectKind kind = ObjectKind::client;
    // 0 for a client; the other kinds hold the ref of a client that was checked at creation.
    MIDIClientRef owner = 0;
    std::string name;
    std::map<std::string, int32_t> integers;
    std::map<std::string, std::string> strings;
    std::shared_ptr<CallbackGate> gate = std::make_shared<CallbackGate>();
    std::shared_ptr<MIDINotifyBlock> notify;       // clients
    std::shared_ptr<MIDIReceiveBlock> receive;     // input ports
    MIDIProtocolID protocol = kMIDIProtocol_1_0;   // input ports
    // A key's presence is the connection itself, so erasing it also drops any half-received SysEx
    // from that source.
    std::map<MIDIEndpointRef, MIDIBytesToUMP> connections;  // input ports: one byte-stream state per source
    std::shared_ptr<MIDIReadBlock> read;           // destinations
};

}  // namespace

// The helpers that touch `objects` or `failures` take no lock and expect the caller to hold
// `mutex`. deliver() and run() are the opposite: they must be called without it, since they may
// run client blocks.
struct LoopbackMIDIBackend::Impl {
    std::mutex mutex;
    std::map<MIDIObjectRef, Object> objects;
    // Counts up from here and is never set back, so a disposed object's ref isn't handed out
    // again, and 0 stays free to mean "none".
    MIDIObjectRef nextRef = 0x100;
    // The status to return and the number of failures still to come, per operation.
    std::map<LoopbackOperation, std::pair<OSStatus, int>> failures;

    // Delivery.
    bool synchronous = true;
    // Guards `synchronous`, `queue`, `running`, `quit` and the starting of `thread`.
    std::mutex queueMutex;
    std::condition_variable queueCv;
    std::deque<std::function<void()>> queue;
    bool running = false;  // a task is being run
    bool quit = false;
    std::thread thread;

    // True (and the failure used up) when the operation is to fail; `status` receives the code.
    bool failing(LoopbackOperation op, OSStatus& status) {
        auto it = failures.find(op);
        if (it == failures.end() || it->second.second <= 0) return false;
        status = it->second.first;
        // With times = 2, the first call leaves 1 and fails, the second reaches 0, erases the
        // entry and fails, and the third finds nothing and goes ahead.
        if (--it->second.second == 0) failures.erase(it);
        return true;
    }

    // The pointer stays valid while other objects are added, as map nodes don't move, but not past
    // the object's own erasure or the release of `mutex`.
    Object* find(MIDIObjectRef ref) {
        auto it = objects.find(ref);
        return it == objects.end() ? nullptr : &it->second;
    }

    // Looks at objects of every kind, so a port and an endpoint can't share an ID either. Pass 0
    // as `except` to leave nothing out, since no object has that ref.
    bool idTaken(int32_t id, MIDIObjectRef except) {
        for (auto& [ref, o] : objects) {
            if (ref == except) continue;
            auto it = o.integers.find(kMIDIPropertyUniqueID);
            if (it != o.integers.end() && it->second == id) return true;
        }
        return false;
    }

    // Expects `object.owner` to be 0 or a live client: operator[] would otherwise insert an empty
    // record for it.
    MIDIObjectRef add(Object object) {
        MIDIObjectRef ref = nextRef++;
        std::string owner = object.owner ? objects[object.owner].name + ":" : "";
        // The ID starts from the "owner:name" text and steps up until it is nonzero and free. If
        // two sources have the same full name and the first holds 500, the second gets 501; after
        // -1 comes 0, which is skipped, then 1.
        int32_t id = uniqueIDForName(owner + object.name);
        while (id == 0 || idTaken(id, 0)) id = nextUniqueID(id);
        object.integers[kMIDIPropertyUniqueID] = id;
        objects.emplace(ref, std::move(object));
        return ref;
    }

    // Runs or queues one delivery.
    void deliver(std::function<void()> task) {
        bool sync;
        {
            // The mode is read and the task queued under one lock, so a change of mode can't fall
            // between the two.
            std::lock_guard lock(queueMutex);
            sync = synchronous;
            if (!sync) {
                queue.push_back(std::move(task));
                queueCv.notify_all();
            }
        }
        // Runs with no lock held, so a block may call back into the backend. A send made inside a
        // block is then delivered, nested, before the outer one returns.
        if (sync) task();
    }

    void threadLoop() {
        std::unique_lock lock(queueMutex);
        while (true) {
            // The predicate is tested before sleeping, so a task queued before the thread gets
            // here isn't missed.
            queueCv.wait(lock, [&] { return quit || !queue.empty(); });
            // Quitting waits for an empty queue: tasks still queued at destruction are run, not
            // dropped.
            if (queue.empty() && quit) return;
            auto task = std::move(queue.front());
            queue.pop_front();
            // Set before the lock is released, because the queue may already be empty while the
            // block is still running; flush() needs both facts to know that the work is done.
            running = true;
            lock.unlock();
            task();
            lock.lock();
            running = false;
            // Wakes flush(), which waits on the same condition variable as this loop.
            queueCv.notify_all();
        }
    }

    // Tasks that tell every client (but `except`) about a change; run after the lock is released.
    std::vector<std::function<void()>> notifyAll(const std::function<std::shared_ptr<MIDINotification>()>& make,
                                                 MIDIClientRef except = 0) {
        std::vector<std::function<void()>> tasks;
        for (auto& [ref, o] : objects) {
            if (o.kind != ObjectKind::client || ref == except || !o.notify) continue;
            // Each client gets a notification object of its own, owned by the task, so it outlives
            // this call when delivery is queued.
            auto note = make();
            tasks.push_back([gate = o.gate, block = o.notify, note] {
                // The gate is asked when the task runs, not when it is made, because the client
                // may have been disposed of in between. The pass is held for the whole length of
                // the block.
                if (auto pass = gate->enter()) (*block)(*note);
            });
        }
        return tasks;
    }

    // Expects an endpoint: any kind but a source is reported as a destination. `o` is only read
    // during the call, so the caller may erase the object as soon as this returns.
    std::vector<std::function<void()>> addedOrRemoved(MIDINotificationMessageID id, MIDIObjectRef child,
                                                      const Object& o) {
        MIDIObjectType type = o.kind == ObjectKind::source ? MIDIObjectType::source : MIDIObjectType::destination;
        auto tasks = notifyAll([&] {
            auto n = std::make_shared<MIDIObjectAddRemoveNotification>();
            n->messageID = id;
            n->messageSize = sizeof(MIDIObjectAddRemoveNotification);
            n->child = child;
            n->childType = type;
            return n;
        });
        auto setup = notifyAll([&] {
            auto n = std::make_shared<MIDINotification>();
            n->messageID = kMIDIMsgSetupChanged;
            n->messageSize = sizeof(MIDINotification);
            return n;
        });
        // Add or remove notices for all clients come before the setup notices. With clients 1 and
        // 2 the order is added to 1, added to 2, setup to 1, setup to 2.
        tasks.insert(tasks.end(), setup.begin(), setup.end());
        return tasks;
    }

    // Moves the tasks out, so the vector can't be run a second time.
    void run(std::vector<std::function<void()>>& tasks) {
        for (auto& t : tasks) deliver(std::move(t));
    }

    // Map order is ref order, so endpoints are listed in the order of their creation. One whose
    // private property is nonzero is left out here but can still be used through its ref.
    std::vector<MIDIEndpointRef> listed(ObjectKind kind) {
        std::vector<MIDIEndpointRef> out;
        for (auto& [ref, o] : objects) {
            if (o.kind != kind) continue;
            auto p = o.integers.find(kMIDIPropertyPrivate);
            if (p != o.integers.end() && p->second != 0) continue;
            out.push_back(ref);
        }
        return out;
    }
};

LoopbackMIDIBackend::LoopbackMIDIBackend() : impl_(std::make_unique<Impl>()) {}

LoopbackMIDIBackend::~LoopbackMIDIBackend() {
    {
        // `quit` is set under the lock so that the thread can't miss it between testing its
        // predicate and going to sleep.
        std::lock_guard lock(impl_->queueMutex);
        impl_->quit = true;
        impl_->queueCv.notify_all();
    }
    // The thread uses `impl_`, so it has to end before the members are destroyed. No thread exists
    // if delivery was never switched to queued.
    if (impl_->thread.joinable()) impl_->thread.join();
}

void LoopbackMIDIBackend::setSynchronousDelivery(bool synchronous) {
    std::lock_guard lock(impl_->queueMutex);
    impl_->synchronous = synchronous;
    // Started at the first switch to queued delivery and kept until destruction; going back to
    // synchronous only changes the flag. The new thread waits for `queueMutex` until this method
    // returns.
    if (!synchronous && !impl_->thread.joinable()) impl_->thread = std::thread([this] { impl_->threadLoop(); });
}

void LoopbackMIDIBackend::flush() {
    std::unique_lock lock(impl_->queueMutex);
    // Returns at once if nothing was ever queued. It must not be called from a block on the
    // receive thread, where `running` stays true until that block returns.
    impl_->queueCv.wait(lock, [&] { return impl_->queue.empty() && !impl_->running; });
}

void LoopbackMIDIBackend::failNext(LoopbackOperation operation, OSStatus status, int times) {
    std::lock_guard lock(impl_->mutex);
    // Replaces an earlier setting for the same operation instead of adding to it; a count of 0 or
    // less makes nothing fail.
    impl_->failures[operation] = {status, times};
}

void LoopbackMIDIBackend::clearFailures() {
    std::lock_guard lock(impl_->mutex);
    impl_->failures.clear();
}

void LoopbackMIDIBackend::setStringProperty(MIDIObjectRef object, const std::string& property, const std::string& value) {
    std::lock_guard lock(impl_->mutex);
    if (auto* o = impl_->find(object)) o->strings[property] = value;
}

OSStatus LoopbackMIDIBackend::clientCreate(const std::string& name, MIDINotifyBlock notify, MIDIClientRef* out) {
    std::lock_guard lock(impl_->mutex);
    OSStatus status;
    if (impl_->failing(LoopbackOperation::clientCreate, status)) return status;
    Object o;
    o.kind = ObjectKind::client;
    o.name = name;
    // An empty block leaves `notify` null, and notifyAll() then passes over this client.
    if (notify) o.notify = std::make_shared<MIDINotifyBlock>(std::move(notify));
    MIDIClientRef ref = impl_->add(std::move(o));
    if (out) *out = ref;
    return noErr;
}

OSStatus LoopbackMIDIBackend::clientDispose(MIDIClientRef client) {
    std::vector<std::shared_ptr<CallbackGate>> gates;
    std::vector<std::function<void()>> tasks;
    {
        std::lock_guard lock(impl_->mutex);
        OSStatus status;
        // Injected failures are tested before the arguments, so a call with a bad ref uses one up
        // too.
        if (impl_->failing(LoopbackOperation::clientDispose, status)) return status;
        auto* c = impl_->find(client);
        if (!c || c->kind != ObjectKind::client) return kMIDIInvalidClient;
        gates.push_back(c->gate);
        // Refs are gathered first because erasing from the map while looping over it would
        // invalidate the iterator.
        std::vector<MIDIObjectRef> owned;
        for (auto& [ref, o] : impl_->objects)
            if (o.owner == client) owned.push_back(ref);
        // Erased before the notices are built, so the client isn't told of the removal of its own
        // endpoints.
        impl_->objects.erase(client);
        for (auto ref : owned) {
            Object& o = impl_->objects[ref];
            gates.push_back(o.gate);
            if (o.kind == ObjectKind::source || o.kind == ObjectKind::destination) {
                // Built while the record still exists, since its kind decides the reported type.
                auto t = impl_->addedOrRemoved(kMIDIMsgObjectRemoved, ref, o);
                tasks.insert(tasks.end(), t.begin(), t.end());
            }
        }
        for (auto ref : owned) impl_->objects.erase(ref);
        // Drops connections that other clients' input ports had to the removed sources. Refs of
        // ports and destinations are in `owned` too, but match no key.
        for (auto& [ref, o] : impl_->objects)
            for (auto gone : owned) o.connections.erase(gone);
    }
    // The gates outlive the erased records through the shared pointers. They are closed with
    // `mutex` released, so a block that is using the backend at that moment isn't held up by this
    // call.
    for (auto& g : gates) g->close();
    impl_->run(tasks);
    return noErr;
}

OSStatus LoopbackMIDIBackend::inputPortCreate(MIDIClientRef client, const std::string& name, MIDIProtocolID protocol,
                                              MIDIReceiveBlock block, MIDIPortRef* out) {
    std::lock_guard lock(impl_->mutex);
    OSStatus status;
    if (impl_->failing(LoopbackOperation::inputPortCreate, status)) return status;
    auto* c = impl_->find(client);
    if (!c || c->kind != ObjectKind::client) return kMIDIInvalidClient;
    Object o;
    o.kind = ObjectKind::inputPort;
    o.owner = client;
    o.name = name;
    o.protocol = protocol;
    // A port without a block can be connected, but received() passes over it.
    if (block) o.receive = std::make_shared<MIDIReceiveBlock>(std::move(block));
    MIDIPortRef ref = impl_->add(std::move(o));
    if (out) *out = ref;
    return noErr;
}

OSStatus LoopbackMIDIBackend::outputPortCreate(MIDIClientRef client, const std::string& name, MIDIPortRef* out) {
    std::lock_guard lock(impl_->mutex);
    OSStatus status;
    if (impl_->failing(LoopbackOperation::outputPortCreate, status)) return status;
    auto* c = impl_->find(client);
    if (!c || c->kind != ObjectKind::client) return kMIDIInvalidClient;
    Object o;
    o.kind = ObjectKind::outputPort;
    o.owner = client;
    o.name = name;
    MIDIPortRef ref = impl_->add(std::move(o));
    if (out) *out = ref;
    return noErr;
}

OSStatus LoopbackMIDIBackend::portConnectSource(MIDIPortRef port, MIDIEndpointRef source) {
    std::lock_guard lock(impl_->mutex);
    OSStatus status;
    if (impl_->failing(LoopbackOperation::connectSource, status)) return status;
    auto* p = impl_->find(port);
    if (!p || p->kind != ObjectKind::inputPort) return kMIDIInvalidPort;
    auto* s = impl_->find(source);
    if (!s) return kMIDIObjectNotFound;
    if (s->kind != ObjectKind::source) return kMIDIWrongEndpointType;
    // operator[] inserts only a missing key, so connecting the same source again succeeds and
    // keeps the state already there, including a SysEx in progress.
    p->connections[source];  // a fresh byte-stream state
    return noErr;
}

OSStatus LoopbackMIDIBackend::portDisconnectSource(MIDIPortRef port, MIDIEndpointRef source) {
    std::lock_guard lock(impl_->mutex);
    OSStatus status;
    if (impl_->failing(LoopbackOperation::disconnectSource, status)) return status;
    auto* p = impl_->find(port);
    if (!p || p->kind != ObjectKind::inputPort) return kMIDIInvalidPort;
    // Also the answer for a source that has been disposed of, as its connections went with it.
    if (p->connections.erase(source) == 0) return kMIDINoConnection;
    return noErr;
}

OSStatus LoopbackMIDIBackend::portDispose(MIDIPortRef port) {
    std::shared_ptr<CallbackGate> gate;
    {
        std::lock_guard lock(impl_->mutex);
        OSStatus status;
        if (impl_->failing(LoopbackOperation::portDispose, status)) return status;
        auto* p = impl_->find(port);
        if (!p || (p->kind != ObjectKind::inputPort && p->kind != ObjectKind::outputPort)) return kMIDIInvalidPort;
        // Copied out because the record, and its own reference to the gate, is gone by the time
        // the gate is closed.
        gate = p->gate;
        impl_->objects.erase(port);
    }
    gate->close();
    return noErr;
}

OSStatus LoopbackMIDIBackend::destinationCreate(MIDIClientRef client, const std::string& name, MIDIReadBlock block,
                                                MIDIEndpointRef* out) {
    std::vector<std::function<void()>> tasks;
    {
        std::lock_guard lock(impl_->mutex);
        OSStatus status;
        if (impl_->failing(LoopbackOperation::destinationCreate, status)) return status;
        auto* c = impl_->find(client);
        if (!c || c->kind != ObjectKind::client) return kMIDIInvalidClient;
        Object o;
        o.kind = ObjectKind::destination;
        o.owner = client;
        o.name = name;
        if (block) o.read = std::make_shared<MIDIReadBlock>(std::move(block));
        MIDIEndpointRef ref = impl_->add(std::move(o));
        // Written before the notices run, so a block called synchronously from here can already
        // read the new ref.
        if (out) *out = ref;
        // The owner is among those told about its own new endpoint.
        tasks = impl_->addedOrRemoved(kMIDIMsgObjectAdded, ref, impl_->objects[ref]);
    }
    impl_->run(tasks);
    return noErr;
}

OSStatus LoopbackMIDIBackend::sourceCreate(MIDIClientRef client, const std::string& name, MIDIEndpointRef* out) {
    std::vector<std::function<void()>> tasks;
    {
        std::lock_guard lock(impl_->mutex);
        OSStatus status;
        if (impl_->failing(LoopbackOperation::sourceCreate, status)) return status;
        auto* c = impl_->find(client);
        if (!c || c->kind != ObjectKind::client) return kMIDIInvalidClient;
        Object o;
        o.kind = ObjectKind::source;
        o.owner = client;
        o.name = name;
        MIDIEndpointRef ref = impl_->add(std::move(o));
        if (out) *out = ref;
        tasks = impl_->addedOrRemoved(kMIDIMsgObjectAdded, ref, impl_->objects[ref]);
    }
    impl_->run(tasks);
    return noErr;
}

OSStatus LoopbackMIDIBackend::endpointDispose(MIDIEndpointRef endpoint) {
    std::shared_ptr<CallbackGate> gate;
    std::vector<std::function<void()>> tasks;
    {
        std::lock_guard lock(impl_->mutex);
        OSStatus status;
        if (impl_->failing(LoopbackOperation::endpointDispose, status)) return status;
        auto* e = impl_->find(endpoint);
        if (!e) return kMIDIObjectNotFound;
        if (e->kind != ObjectKind::source && e->kind != ObjectKind::destination) return kMIDIWrongEndpointType;
        gate = e->gate;
        // Must come before the erase, which leaves `e` dangling.
        tasks = impl_->addedOrRemoved(kMIDIMsgObjectRemoved, endpoint, *e);
        impl_->objects.erase(endpoint);
        // Without this, ports would keep the stream state of a source that no longer exists.
        for (auto& [ref, o] : impl_->objects) o.connections.erase(endpoint);
    }
    gate->close();
    impl_->run(tasks);
    return noErr;
}

ItemCount LoopbackMIDIBackend::numberOfSources() {
    std::lock_guard lock(impl_->mutex);
    return impl_->listed(ObjectKind::source).size();
}

MIDIEndpointRef LoopbackMIDIBackend::source(ItemCount index) {
    std::lock_guard lock(impl_->mutex);
    auto list = impl_->listed(ObjectKind::source);
    // The count and each lookup lock separately, so the list may change between them; an index
    // past the end gives 0.
    return index < list.size() ? list[index] : 0;
}

ItemCount LoopbackMIDIBackend::numberOfDestinations() {
    std::lock_guard lock(impl_->mutex);
    return impl_->listed(ObjectKind::destination).size();
}

MIDIEndpointRef LoopbackMIDIBackend::destination(ItemCount index) {
    std::lock_guard lock(impl_->mutex);
    auto list = impl_->listed(ObjectKind::destination);
    return index < list.size() ? list[index] : 0;
}

OSStatus LoopbackMIDIBackend::getIntegerProperty(MIDIObjectRef object, const std::string& property, int32_t* out) {
    std::lock_guard lock(impl_->mutex);
    auto* o = impl_->find(object);
    if (!o) return kMIDIObjectNotFound;
    auto it = o->integers.find(property);
    if (it == o->integers.end()) return kMIDIUnknownProperty;
    if (out) *out = it->second;
    return noErr;
}

OSStatus LoopbackMIDIBackend::setIntegerProperty(MIDIObjectRef object, const std::string& property, int32_t value) {
    std::vector<std::function<void()>> tasks;
    {
        std::lock_guard lock(impl_->mutex);
        OSStatus status;
        if (impl_->failing(LoopbackOperation::setProperty, status)) return status;
        auto* o = impl_->find(object);
        if (!o) return kMIDIObjectNotFound;
        // The object itself is left out of the test, so setting the ID it already has succeeds.
        if (property == kMIDIPropertyUniqueID && impl_->idTaken(value, object)) return kMIDIIDNotUnique;
        o->integers[property] = value;
        MIDIObjectType type = o->kind == ObjectKind::source        ? MIDIObjectType::source
                              : o->kind == ObjectKind::destination ? MIDIObjectType::destination
                                                             : MIDIObjectType::other;
        // No client is left out, so the one that made the change hears of it too, even if the
        // value is the same as before.
        tasks = impl_->notifyAll([&] {
            auto n = std::make_shared<MIDIObjectPropertyChangeNotification>();
            n->messageID = kMIDIMsgPropertyChanged;
            n->messageSize = sizeof(MIDIObjectPropertyChangeNotification);
            n->object = object;
            n->objectType = type;
            n->propertyName = property;
            return n;
        });
    }
    impl_->run(tasks);
    return noErr;
}

OSStatus LoopbackMIDIBackend::getStringProperty(MIDIObjectRef object, const std::string& property, std::string* out) {
    std::lock_guard lock(impl_->mutex);
    auto* o = impl_->find(object);
    if (!o) return kMIDIObjectNotFound;
    std::string value;
    if (property == kMIDIPropertyName) {
        value = o->name;
    } else if (property == kMIDIPropertyDisplayName && !o->strings.count(property)) {
        // A display name that was set explicitly wins over this one. Otherwise a port "Out" of
        // client "Synth" reads "Synth:Out", and a client, having no owner, gives its plain name.
        auto* owner = impl_->find(o->owner);
        value = owner ? owner->name + ":" + o->name : o->name;
    } else {
        auto it = o->strings.find(property);
        if (it == o->strings.end()) return kMIDIUnknownProperty;
        value = it->second;
    }
    if (out) *out = value;
    return noErr;
}

OSStatus LoopbackMIDIBackend::send(MIDIPortRef port, MIDIEndpointRef destination, const MIDIPacketList& list) {
    std::shared_ptr<CallbackGate> gate;
    std::shared_ptr<MIDIReadBlock> block;
    {
        std::lock_guard lock(impl_->mutex);
        OSStatus status;
        if (impl_->failing(LoopbackOperation::send, status)) return status;
        auto* p = impl_->find(port);
        if (!p || p->kind != ObjectKind::outputPort) return kMIDIInvalidPort;
        auto* d = impl_->find(destination);
        if (!d) return kMIDIObjectNotFound;
        if (d->kind != ObjectKind::destination) return kMIDIWrongEndpointType;
        gate = d->gate;
        block = d->read;
    }
    // A destination without a block accepts the data and drops it.
    if (!block) return noErr;
    // The caller's list may be gone before a queued task runs, so the bytes are copied. The task
    // holds the copy by shared pointer, which keeps it alive while the list built over it is in
    // use.
    auto copy = std::make_shared<std::vector<uint8_t>>(list.bytes(), list.bytes() + list.size());
    impl_->deliver([gate, block, copy] {
        if (auto pass = gate->enter()) (*block)(MIDIPacketList(copy->data(), copy->size()));
    });
    return noErr;
}

OSStatus LoopbackMIDIBackend::received(MIDIEndpointRef source, const MIDIPacketList& list) {
    std::vector<std::function<void()>> tasks;
    {
        std::lock_guard lock(impl_->mutex);
        OSStatus status;
        if (impl_->failing(LoopbackOperation::received, status)) return status;
        auto* s = impl_->find(source);
        if (!s) return kMIDIObjectNotFound;
        if (s->kind != ObjectKind::source) return kMIDIWrongEndpointType;
        std::vector<uint32_t> words;
        for (auto& [ref, o] : impl_->objects) {
            // Each connected port converts the bytes for itself, since one port may have joined in
            // the middle of a SysEx that another has followed from its start.
            if (o.kind != ObjectKind::inputPort || !o.receive) continue;
            auto c = o.connections.find(source);
            if (c == o.connections.end()) continue;
            auto events = std::make_shared<MIDIEventList>();
            events->protocol = o.protocol;
            events->packets.reserve(list.numPackets());
            for (const MIDIPacket& packet : list) {
                words.clear();
                // Done here under `mutex`, not in the task, so the stream state advances in call
                // order and the task holds only finished events.
                c->second.convert(packet.data, packet.length, words);
                // Drops an unfinished channel message but keeps an open SysEx, whose later pieces
                // take the time stamp of the packet that brings them out.
                c->second.endPacket();
                appendEventPackets(*events, packet.timeStamp, words.data(), words.size());
            }
            // Queued even if the bytes gave no words yet, as with the first few bytes of a long
            // SysEx; the block then gets an empty event list.
            tasks.push_back([gate = o.gate, block = o.receive, events] {
                if (auto pass = gate->enter()) (*block)(*events);
            });
        }
    }
    impl_->run(tasks);
    return noErr;
}

std::shared_ptr<MIDIBackend> makeLoopbackMIDIBackend() { return std::make_shared<LoopbackMIDIBackend>(); }

}  // namespace platform
