#pragma once
// An ordered list of observers that the MIDI receive thread walks without a lock or an
// allocation while the main thread edits it. Edits copy the list and publish the copy; a copy
// that readers may still hold is freed by a later edit (or the destructor) once none is reading.
#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

namespace tessaly {

template <typename T>
class ObserverSnapshots {
public:
    using Pointer = std::shared_ptr<T>;

    ObserverSnapshots() : current_(new std::vector<Pointer>()) {}
    ~ObserverSnapshots() {
        delete current_.load();
        for (auto* old : retired_) delete old;
    }
    ObserverSnapshots(const ObserverSnapshots&) = delete;
    ObserverSnapshots& operator=(const ObserverSnapshots&) = delete;

    // Calls f on every observer of the list as it stood when the walk began, in order.
    template <typename F>
    void forEach(F&& f) const {
        readers_.fetch_add(1);
        const auto* list = current_.load();
        for (const auto& observer : *list) f(*observer);
        readers_.fetch_sub(1);
    }

    void add(Pointer observer) {
        edit([&](std::vector<Pointer>& list) { list.push_back(std::move(observer)); });
    }
    // Removes every entry that is this object.
    void remove(const T* observer) {
        edit([&](std::vector<Pointer>& list) {
            list.erase(std::remove_if(list.begin(), list.end(), [&](const Pointer& p) { return p.get() == observer; }),
                       list.end());
        });
    }
    void removeAll() {
        edit([](std::vector<Pointer>& list) { list.clear(); });
    }
    size_t size() const {
        readers_.fetch_add(1);
        size_t n = current_.load()->size();
        readers_.fetch_sub(1);
        return n;
    }
    // A copy of the list, for callers off the receive thread.
    std::vector<Pointer> snapshot() const {
        std::lock_guard lock(editMutex_);
        return *current_.load();
    }

private:
    template <typename F>
    void edit(F&& change) {
        std::lock_guard lock(editMutex_);
        auto* next = new std::vector<Pointer>(*current_.load());
        change(*next);
        retired_.push_back(current_.exchange(next));
        // A reader that starts after the exchange sees `next`; with none reading now, no one
        // holds a retired list.
        if (readers_.load() == 0) {
            for (auto* old : retired_) delete old;
            retired_.clear();
        }
    }

    std::atomic<const std::vector<Pointer>*> current_;
    mutable std::atomic<int> readers_{0};
    mutable std::mutex editMutex_;
    std::vector<const std::vector<Pointer>*> retired_;
};

}  // namespace tessaly
