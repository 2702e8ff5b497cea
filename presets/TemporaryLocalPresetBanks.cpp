/*
 * Edits the in-memory list of user banks and builds the preset list and sorted views over the
 * pool. deleteBank and moveBank take positions in the list of all collections, not in
 * c_.otherBanks: deleteBank looks the position up and finds the user bank by id, while moveBank
 * takes position 4 as the first user bank. Deleting a bank also deletes presets from the pool,
 * whereas moving one renumbers and saves every user bank.
 */
#include "presets/TemporaryLocalPresetBanks.h"

#include <algorithm>

#include "platform/foundation/Console.h"

namespace tessaly {

using platform::print;
using platform::printDetail;

TemporaryLocalPresetBanks::TemporaryLocalPresetBanks(Configuration configuration) : c_(std::move(configuration)) {}

std::vector<PresetPtr> TemporaryLocalPresetBanks::presets() const {
    if (!c_.presetsDataSource) return {};
    auto all = c_.presetsDataSource->presets();
    // Stable, so each group keeps its pool order: ids 5, −1, 0, −2 become 5, 0, −1, −2.
    std::stable_partition(all.begin(), all.end(), [](const PresetPtr& p) { return p->id() >= 0; });
    return all;
}

PresetCollectionPtr TemporaryLocalPresetBanks::allCollection() const {
    return std::make_shared<SortedPresetCollection>(c_.allCollectionID, c_.presetsDataSource, "All", c_.bankSuffix,
                                                    [](const Preset& a, const Preset& b) { return a.id() > b.id(); });
}

PresetCollectionPtr TemporaryLocalPresetBanks::alphaCollection() const {
    return std::make_shared<SortedPresetCollection>(c_.alphaCollectionID, c_.presetsDataSource, "Alphabetical",
                                                    c_.bankSuffix, SortedPresetCollection::alphabeticalOrder);
}

// The bank joins as it is: no id, name or MIDI number is set and nothing is saved here. It must
// not be null, since deleteBank and moveBank dereference the entries.
PresetBankPtr TemporaryLocalPresetBanks::addUserBank(const PresetBankPtr& bank) {
    c_.otherBanks.push_back(bank);
    return c_.otherBanks.back();
}

bool TemporaryLocalPresetBanks::deleteBank(int64_t atIndex) {
    auto all = allCollections();
    if (atIndex < 0 || atIndex >= int64_t(all.size())) return false;
    auto collection = all[size_t(atIndex)];
    if (!collection->canEditPresets() || !collection->canEditBank()) return false;
    // Collections that are not user banks end here at the latest. The match is by id, so user
    // banks need distinct ids.
    auto it = std::find_if(c_.otherBanks.begin(), c_.otherBanks.end(),
                           [&](const PresetBankPtr& b) { return b->id() == collection->id(); });
    if (it == c_.otherBanks.end()) return false;
    PresetBankPtr bank = *it;
    for (const auto& preset : bank->presets()) {
        // A preset another bank still lists stays.
        bool shared = std::any_of(c_.otherBanks.begin(), c_.otherBanks.end(), [&](const PresetBankPtr& other) {
            // Favourites do not count as sharing. If this bank lists 10 and 11, another user bank
            // lists 11 and the favourites list 10, then 10 is deleted and leaves the favourites,
            // while 11 stays.
            return other != bank && other->contains(preset->id());
        });
        if (shared) continue;
        if (c_.presetsDataSource) c_.presetsDataSource->deletePreset(preset);
        // The pool has deleted it already: the favourites only drop the number.
        if (c_.favoritesBank && c_.favoritesBank->contains(preset->id())) c_.favoritesBank->removePreset(preset);
    }
    c_.otherBanks.erase(std::find(c_.otherBanks.begin(), c_.otherBanks.end(), bank));
    return true;
}

void TemporaryLocalPresetBanks::moveBank(int64_t fromIndex, int64_t toIndex) {
    printDetail("move bank from " + std::to_string(fromIndex) + " to " + std::to_string(toIndex));
    const int64_t from = fromIndex - 4;
    // A target before the user banks means the first of them, but a source there is refused below.
    const int64_t to = std::max<int64_t>(toIndex, 4) - 4;
    const int64_t n = int64_t(c_.otherBanks.size());
    if (from < 0 || from >= n || to >= n) {
        print("cannot move " + std::to_string(from) + " to " + std::to_string(to) + "... have " + std::to_string(n) +
              " items");
        return;
    }
    PresetBankPtr bank = c_.otherBanks[size_t(from)];
    c_.otherBanks.erase(c_.otherBanks.begin() + from);
    // `to` is the position in the finished list. With A B C D, moving 4 to 6 gives from 0 and to
    // 2: erasing leaves B C D, inserting gives B C A D.
    c_.otherBanks.insert(c_.otherBanks.begin() + to, bank);
    for (size_t p = 0; p < c_.otherBanks.size(); ++p) {
        // Ids follow the new order, so an id noted before a move may name another bank afterwards.
        c_.otherBanks[p]->setId(int64_t(p) + 4);
        // Numbers past 255 do not fit: those banks go unnumbered.
        c_.otherBanks[p]->setMidiNumber(p + 2 <= 255 ? std::optional<uint8_t>(uint8_t(p + 2)) : std::nullopt);
    }
    for (const auto& b : c_.otherBanks) b->save();
}

}  // namespace tessaly
