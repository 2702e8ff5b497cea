#pragma once
// The control thread's half of handing objects to the render thread: which of them it may free.
#include <algorithm>
#include <atomic>

namespace tessaly {

// Frees the entries of `owned` (oldest first; each an owning pointer to a record with an atomic
// `retired` flag the render thread sets) up to and including the newest retired one: the render
// thread adopts objects in publication order, so whatever is older than a retired object is out of
// its reach too.
template <typename OwnedList>
void freeThroughNewestRetired(OwnedList& owned) {
    auto newest = std::find_if(owned.rbegin(), owned.rend(),
                               [](const auto& entry) { return entry->retired.load(std::memory_order_acquire); });
    owned.erase(owned.begin(), newest.base());
}

}  // namespace tessaly
