// The preset browser over the real instrument and a store in a scratch folder: the first
// selection, edit and move permissions, stepping, import, save-as, deleting the selected bank,
// moves with dangling numbers, and share exports.
#include <gtest/gtest.h>

#include <QDir>
#include <QTest>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include "platform/foundation/Console.h"
#include "tests/app/pages/PresetBrowserSupport.h"
#include "widgets/Buttons.h"

using namespace testsupport;

// Nothing here picks a collection by hand, so the selection comes from open() alone. It is held in
// two places, the page's selectedCollection and the highlighted row of the table, and both have to
// name the same bank.
TEST(PresetBrowser, FirstShowSelectsTheStarterBankAndNumbersRowsFromOne) {
    Browser b;
    b.open();
    ASSERT_TRUE(b.page().selectedCollection);
    EXPECT_EQ(b.page().selectedCollection->name(), "Starter Bank");
    EXPECT_EQ(b.presetNames(), (std::vector<std::string>{"Glass Keys", "Warm Pad", "Night Bass"}));
    auto* first = dynamic_cast<PresetCell*>(b.page().presetsTableView()->cellForRow(0));
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->presetNameLabel()->text(), "1: Glass Keys");
    const auto row = b.collectionRow("Starter Bank");
    ASSERT_TRUE(row);
    EXPECT_EQ(b.page().collectionsTableView()->indexPathForSelectedRow(), row);
}

// The Keys bank is still written to the asset root with this option off, so the store does hold a
// bank and a preset. The empty selection comes from the missing starter bank and not from an empty
// store.
TEST(PresetBrowser, WithoutAStarterBankNothingIsSelected) {
    BrowserOptions options;
    options.starterBank = false;
    Browser b(options);
    b.open();
    EXPECT_FALSE(b.page().selectedCollection);
    EXPECT_EQ(b.page().presetsTableView()->numberOfRows(), 0);
    // The header's arrows then have nothing to step through.
    b.root->loadNextPreset();
    // With no collection there are no rows to count through, so a step has to return before it
    // works out a row.
    EXPECT_FALSE(b.model->loadedPreset());
}

TEST(PresetBrowser, EditAndMovePermissionsFollowTheCollection) {
    Browser b;
    b.open();
    // The bank is added through the store behind the page's back. Without the reloadBoth() below,
    // the page would not yet list it and the row lookup for "Loose" could fail.
    auto loose = b.store().createNewBank("Loose");
    ASSERT_TRUE(loose);
    loose->setMidiNumber(std::nullopt);
    b.page().reloadBoth();
    struct Case {
        std::string collection;
        bool bankEdit, bankMove, presetEdit, presetMove;
    };
    const std::vector<Case> cases = {
        {"All", false, false, false, false},
        {"Alphabetical", false, false, false, false},
        {"Favorites", false, false, true, true},   // read-only bank whose presets can be arranged
        {"Loose", true, false, true, true},        // editable but without a MIDI number
        {"Starter Bank", true, true, true, true},  // an editable user bank
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.collection);
        const auto row = b.collectionRow(c.collection);
        ASSERT_TRUE(row);
        auto& bankList = *b.page().collectionsTableView();
        EXPECT_EQ(b.page().canEditRow(bankList, *row), c.bankEdit);
        EXPECT_EQ(b.page().canMoveRow(bankList, *row), c.bankMove);
        // The two bank checks above take the row they ask about, but the preset checks below
        // depend on the selected collection, so the tap has to come between them. Row 0 is asked
        // about even where the list is empty, as in Favorites here, so the answer comes from the
        // collection and not from a preset in that row.
        b.tapCollection(c.collection);
        auto& presetList = *b.page().presetsTableView();
        EXPECT_EQ(b.page().canEditRow(presetList, 0), c.presetEdit);
        EXPECT_EQ(b.page().canMoveRow(presetList, 0), c.presetMove);
    }
    // No selection: no preset row can be edited.
    b.page().selectedCollection = nullptr;
    // The field is set directly, with no reload, so the table may still show the rows of the last
    // tapped bank. The page has to answer from the missing collection and not from what the table
    // holds.
    EXPECT_FALSE(b.page().canEditRow(*b.page().presetsTableView(), 0));
}

TEST(PresetBrowser, ArrowsStepThroughTheSelectedCollectionAndWrap) {
    Browser b;
    b.open();
    struct Case {
        std::optional<std::string> selected;
        bool next;
        std::string loads;
    };
    // The three rows are 0 to 2. With no selection, next starts at row 0 and previous at row 2.
    // From Night Bass in row 2, next wraps to row 0; from Glass Keys in row 0, previous wraps to
    // row 2.
    const std::vector<Case> cases = {
        {std::nullopt, true, "Glass Keys"}, {std::nullopt, false, "Night Bass"}, {"Glass Keys", false, "Night Bass"},
        {"Glass Keys", true, "Warm Pad"},   {"Night Bass", true, "Glass Keys"},  {"Warm Pad", false, "Glass Keys"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.selected.value_or("none") + (c.next ? " next" : " previous"));
        // Each step leaves its preset selected, so the selection is cleared first. Otherwise the
        // second case, which starts from nothing, would start from the Glass Keys that the first
        // one loaded.
        b.page().selectedPreset = nullptr;
        if (c.selected)
            for (const auto& p : b.page().presetRows())
                if (p->name() == *c.selected) b.page().selectedPreset = p;
        // Unloading first makes a step that does nothing fail. The second and third cases both
        // expect Night Bass, so the third would pass on the leftover of the second if the
        // instrument kept it.
        b.unit->setCurrentPreset(std::nullopt);
        c.next ? b.root->loadNextPreset() : b.root->loadPreviousPreset();
        EXPECT_EQ(b.loadedName(), c.loads);
        // The browser follows the loaded preset.
        ASSERT_TRUE(b.page().selectedPreset);
        EXPECT_EQ(b.page().selectedPreset->name(), c.loads);
    }
    // One preset: both arrows give it.
    b.tapCollection("Keys");
    // The last case above left Glass Keys loaded, so the first pass really has to load Tine Piano.
    // In the second pass the step back wraps from the single row to itself.
    for (bool next : {true, false}) {
        next ? b.root->loadNextPreset() : b.root->loadPreviousPreset();
        EXPECT_EQ(b.loadedName(), "Tine Piano");
    }
    // An empty collection loads nothing.
    b.tapCollection("Favorites");
    // Tine Piano is still loaded from the loop above. It is cleared so that the last check shows
    // that neither arrow loaded anything.
    b.unit->setCurrentPreset(std::nullopt);
    b.root->loadNextPreset();
    b.root->loadPreviousPreset();
    EXPECT_FALSE(b.loadedName());
}

// The choice is random and no seed is set, so the test names no preset. It checks what has to hold
// after every draw: something is loaded, and the selected collection contains it and is not the
// favourites bank.
TEST(PresetBrowser, TheDiceLoadsAStorePresetAndSelectsItsBank) {
    Browser b;
    b.open();
    for (int i = 0; i < 8; ++i) {
        b.root->loadRandomPreset();
        auto loaded = b.model->loadedPreset();
        ASSERT_TRUE(loaded);
        ASSERT_TRUE(b.page().selectedCollection);
        EXPECT_TRUE(b.page().selectedCollection->contains(loaded->id()));
        EXPECT_NE(b.page().selectedCollection, b.store().favoritesBank());
    }
}

TEST(PresetBrowser, RowLoadsOutsideTheListPrintNoActiveBank) {
    Browser b;
    b.open();
    platform::CapturingConsole console;
    // The list has rows 0 to 2, so 3 is the first row past its end and -1 lies before its start.
    // Each call prints the message once, which gives the count of two, and neither may reach the
    // instrument.
    b.root->loadPreset(b.page(), 3);
    b.root->loadPreset(b.page(), -1);
    EXPECT_EQ(console.count("no active bank"), 2u);
    EXPECT_FALSE(b.loadedName());
    // A valid row after the two refused ones shows that a refusal leaves the list usable. Row 1 is
    // the second preset, Warm Pad.
    b.page().presetsTableView()->tapRow(1);
    pumpQueueAndEvents();
    EXPECT_EQ(b.loadedName(), "Warm Pad");
}

TEST(PresetBrowser, MixedImportTakesTheBankAndThePresetAndRefusesTheRest) {
    Browser b;
    b.open();
    testsupport::ScratchDir picks("browser-picks");
    // The extension is in capitals, so this file is taken only if extensions are compared without
    // regard to case. Its two presets count towards the total checked after the import.
    writePlistFile(picks.path("Pads.OXALPRESETBANK"),
                   bankFile(7, "Pads", {instrumentPreset(*b.unit, 1, "Soft Pad", 0.3f),
                                        instrumentPreset(*b.unit, 2, "Hard Pad", 0.6f)}));
    writePlistFile(picks.path("Bright.oxalPreset"), instrumentPreset(*b.unit, 5, "Bright", 0.8f));
    picks.write("notes.txt", "not a preset");
    // Refused, and none of them leaves anything behind.
    std::string deep;
    // Every opened array is closed again, so the text is well-formed XML. What the import has to
    // cope with is the depth of 400 levels, one inside the other.
    for (int i = 0; i < 400; ++i) deep += "<array>";
    for (int i = 0; i < 400; ++i) deep += "</array>";
    picks.write("Deep.oxalPreset", "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>x</key>" + deep +
                                       "</dict></plist>");
    // One byte over the limit is the smallest size that is too large, so this tests the limit
    // itself and not just a very big file.
    picks.write("Huge.oxalPresetBank", std::string(kMaximumImportBytes + 1, ' '));
    // A folder can carry the preset extension too. A check of the name alone would let it through
    // to the reading of the file.
    std::filesystem::create_directories(picks.path("Folder.oxalPreset"));
    // This is a readable property list with a number but no name. The next one has a name of the
    // wrong type, an integer where a string belongs. Both parse, so they have to be refused by
    // their content.
    writePlistFile(picks.path("NoName.oxalPreset"), {{"preset-number", PlistValue(int64_t(3))}});
    writePlistFile(picks.path("NotABank.oxalPresetBank"), {{"name", PlistValue(int64_t(3))}});
    const auto presetsBefore = b.store().presets().size();
    // A single preset goes into the collection that is selected at the time of the import, so the
    // starter bank is chosen before the button is clicked. That is why Bright is expected at the
    // end of its list below.
    b.tapCollection("Starter Bank");
    // The hook takes the place of the file dialog and returns the paths at once. It holds picks by
    // reference, and picks is destroyed before b, whose destructor clears the hook, so no import
    // may be started once picks is gone.
    PresetFileDialogs::choose = [&picks] {
        return std::vector<std::string>{picks.path("Pads.OXALPRESETBANK"), picks.path("Bright.oxalPreset"),
                                        picks.path("notes.txt"),           picks.path("Deep.oxalPreset"),
                                        picks.path("Huge.oxalPresetBank"), picks.path("Folder.oxalPreset"),
                                        picks.path("NoName.oxalPreset"),   picks.path("NotABank.oxalPresetBank")};
    };
    platform::CapturingConsole console;
    b.root->view()->resize(1024, 640);  // the smallest window the pages are laid out for
    QTest::mouseClick(b.page().importButton(), Qt::LeftButton);
    pumpQueueAndEvents();
    // Three presets are added: two from the Pads bank and one from Bright.oxalPreset.
    EXPECT_EQ(b.store().presets().size(), presetsBefore + 3);
    EXPECT_TRUE(b.collectionRow("Pads"));
    // The list still shows the starter bank although Pads was imported as well, so importing a
    // bank does not take the selection away from the bank the user was in.
    EXPECT_EQ(b.presetNames(), (std::vector<std::string>{"Glass Keys", "Warm Pad", "Night Bass", "Bright"}));
    const auto& refusals = b.root->lastImportRefusals();
    // Eight files were picked and two were taken, which leaves six refusals.
    ASSERT_EQ(refusals.size(), 6u);
    for (const char* name : {"notes.txt", "Deep.oxalPreset", "Huge.oxalPresetBank", "Folder.oxalPreset",
                             "NoName.oxalPreset", "NotABank.oxalPresetBank"}) {
        SCOPED_TRACE(name);
        // Calling rfind with position 0 is a test for a prefix. Each refusal starts with the
        // file's name and a colon, and each refused file has to appear exactly once.
        EXPECT_EQ(std::count_if(refusals.begin(), refusals.end(),
                                [&](const std::string& r) { return r.rfind(std::string(name) + ": ", 0) == 0; }),
                  1);
    }
    // The user is told, in one alert.
    EXPECT_NE(b.root->presentedViewController(), nullptr);
    // A QImage made from a size and a format has undefined pixels, so it is filled before the view
    // is painted into it. Otherwise parts that the view leaves unpainted would show whatever was
    // in memory.
    QImage shot(b.root->view()->size(), QImage::Format_ARGB32_Premultiplied);
    shot.fill(Qt::transparent);
    b.root->view()->render(&shot);
    QDir().mkpath(TESSALY_SCREENS_DIR);  // a fresh build may not have run the tests that make it
    EXPECT_TRUE(shot.save(QString(TESSALY_SCREENS_DIR) + "/pages-presets-import-refused.png"));
    // No import copy is left in the temporary folder.
    for (const auto& e : std::filesystem::directory_iterator(std::filesystem::temp_directory_path()))
        if (e.path().filename().string().rfind("import-", 0) == 0) {
            // The temporary folder is shared with other programs and tests, so finding an
            // "import-" folder proves nothing. The check looks inside each one for the file name
            // this test uses.
            for (const auto& f : std::filesystem::directory_iterator(e.path()))
                EXPECT_NE(f.path().filename().string(), "Pads.OXALPRESETBANK");
        }
}

TEST(PresetBrowser, SaveAsRefusesANameInUseAndKeepsThePopup) {
    Browser b;
    b.open();
    ASSERT_TRUE(b.saveAs("Mine"));
    // One popup serves both tries, so the second refusal also shows that the first left it in
    // working order.
    b.root->showSavePopup("New Preset");
    pumpQueueAndEvents();
    auto* popup = dynamic_cast<RenamePopupViewController*>(b.root->presentedViewController());
    ASSERT_NE(popup, nullptr);
    platform::CapturingConsole console;
    // Mine was saved by the test and Glass Keys came with a built-in bank, so the check for a name
    // in use covers the presets of both origins. Passing "New Preset" as the old name marks the
    // save as a new preset, for which a taken name is refused.
    for (const char* taken : {"Mine", "Glass Keys"}) {
        EXPECT_FALSE(b.root->renamePopup(*popup, "New Preset", taken));
        EXPECT_TRUE(console.contains(std::string("already have a preset named ") + taken));
        EXPECT_EQ(b.root->presentedViewController(), popup);
    }
    popup->cancelButtonPressed();
}

TEST(PresetBrowser, SaveAsUnderTheSameNameReplacesThatPreset) {
    Browser b;
    b.open();
    ASSERT_TRUE(b.saveAs("Mine"));
    const auto first = b.model->loadedPreset();
    ASSERT_TRUE(first);
    const size_t count = b.store().presets().size();
    // The old name equals the new one here, and that turns the save into a replacement. With "New
    // Preset" as the old name, the same request would be refused because the name is in use.
    ASSERT_TRUE(b.saveAs("Mine", "Mine"));
    EXPECT_EQ(b.store().presets().size(), count);
    ASSERT_TRUE(b.model->loadedPreset());
    // The id has to survive the replacement, so that whatever refers to the preset by its id still
    // finds it. The unchanged count alone would not show this, since deleting the preset and
    // adding another gives the same total.
    EXPECT_EQ(b.model->loadedPreset()->id(), first->id());
}

TEST(PresetBrowser, SaveAsWhileAReadOnlyCollectionShowsGoesToTheDefaultBank) {
    Browser b;
    b.open();
    // All is a view over the presets and cannot take a new one, so the save has to find a target
    // of its own and then move the page's selection there. Otherwise the user would not see where
    // the preset went.
    b.tapCollection("All");
    ASSERT_TRUE(b.saveAs("Fresh"));
    auto target = b.store().defaultBank();
    ASSERT_TRUE(target);
    EXPECT_TRUE(target->contains("Fresh"));
    ASSERT_TRUE(b.page().selectedCollection);
    EXPECT_EQ(b.page().selectedCollection->id(), target->id());
    EXPECT_EQ(b.loadedName(), "Fresh");
}

// open() is not used because it would build the store. The view is sized and shown by hand, so the
// popup has a window but the root has no store behind it.
TEST(PresetBrowser, SaveAsWithoutAStoreKeepsThePopupOpen) {
    Browser b;
    b.root->view()->resize(1280, 800);
    b.root->view()->show();
    pumpQueueAndEvents();
    b.root->showSavePopup("New Preset");
    pumpQueueAndEvents();
    auto* popup = dynamic_cast<RenamePopupViewController*>(b.root->presentedViewController());
    ASSERT_NE(popup, nullptr);
    EXPECT_FALSE(b.root->renamePopup(*popup, "New Preset", "Lost"));
    pumpQueueAndEvents();
    EXPECT_EQ(b.root->presentedViewController(), popup);
    // The reason appears in an alert presented by the popup, not by the root. The root still
    // presents the popup, so the typed name is not lost.
    EXPECT_TRUE(shows(popup->presentedViewController(), "there is no preset store"));
    // Cancel takes the popup and what it shows.
    popup->cancelButtonPressed();
    pumpQueueAndEvents();
    EXPECT_EQ(b.root->presentedViewController(), nullptr);
}

TEST(PresetBrowser, AFailedSaveAsKeepsThePopupSaysWhyAndKeepsNothing) {
    Browser b;
    b.open();
    struct Case {
        const char* what;
        std::optional<std::string> failingSuffix;  // writes of files ending so fail ("" every write)
        std::string name;
        std::string reason;
        bool laterSaves;  // the same name saves once the fault is gone
    };
    // The third name is built with its length, 3 + 1 + 4 = 8 characters, because a string made
    // from the literal alone would stop at the null character and become the valid name "Bad". It
    // has no failing suffix, so the store refuses it while writes work normally.
    const std::vector<Case> cases = {
        // The new preset's bank is written first.
        {"a full disk", "", "Lost", "its bank could not be written", true},
        {"a bank file that cannot be written", ".oxalPresetBank", "Unlisted", "its bank could not be written", true},
        {"a name the store cannot keep", std::nullopt, std::string("Bad\0Name", 8), "the store could not write it",
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The state is recorded anew for each case because a case may end with a successful save.
        // Lost, saved at the end of the first case, belongs to what the second case has to leave
        // unchanged.
        const auto files = folderNames(b.files.storeFolder());
        const auto presets = b.store().presets().size();
        const auto rows = b.presetNames();
        b.root->showSavePopup("New Preset");
        pumpQueueAndEvents();
        auto* popup = dynamic_cast<RenamePopupViewController*>(b.root->presentedViewController());
        ASSERT_NE(popup, nullptr);
        platform::CapturingConsole console;
        {
            // The inner block limits the fault to the one attempt: when it ends, the destructor
            // removes the hook, and the retry below can write. An empty suffix matches every path
            // and fails every write, while no suffix at all installs no hook.
            std::optional<FailingWrites> failing;
            if (c.failingSuffix) failing.emplace(*c.failingSuffix);
            EXPECT_FALSE(b.root->renamePopup(*popup, "New Preset", c.name));
            pumpQueueAndEvents();
        }
        EXPECT_EQ(b.root->presentedViewController(), popup);
        EXPECT_TRUE(console.contains("could not save preset " + c.name + ": " + c.reason));
        ASSERT_NE(popup->presentedViewController(), nullptr);
        EXPECT_TRUE(shows(popup->presentedViewController(), c.reason));
        // The alert is removed but the popup under it stays, and the retry below uses that same
        // popup.
        popup->presentedViewController()->dismiss();
        // Nothing of it in the store, its folder or the list.
        EXPECT_EQ(b.store().presets().size(), presets);
        // Comparing the file names finds a stray or half-written file that the count of presets in
        // memory would not show.
        EXPECT_EQ(folderNames(b.files.storeFolder()), files);
        // Opening the browser again refreshes its list, so the comparison below is made against
        // rows read from the store after the failure and not against those already on screen.
        b.showBrowser();
        EXPECT_EQ(b.presetNames(), rows);
        if (c.laterSaves) {
            // Saving under the same name has to succeed now. If the failed try had left its name
            // in the store, this one would be refused as already in use.
            EXPECT_TRUE(b.root->renamePopup(*popup, "New Preset", c.name));
            pumpQueueAndEvents();
            EXPECT_EQ(b.root->presentedViewController(), nullptr);
            EXPECT_EQ(b.loadedName(), c.name);
        } else {
            popup->cancelButtonPressed();
            pumpQueueAndEvents();
        }
    }
    // Replacing a preset under its own name on a full disk keeps the one on disk.
    const auto kept = b.model->loadedPreset();
    // The loaded preset is now Unlisted, the last one whose retry succeeded, since the third case
    // saves nothing. Its own name is passed as both old and new name below, which makes the save a
    // replacement.
    ASSERT_TRUE(kept);
    b.root->showSavePopup(kept->name());
    pumpQueueAndEvents();
    auto* popup = dynamic_cast<RenamePopupViewController*>(b.root->presentedViewController());
    ASSERT_NE(popup, nullptr);
    {
        // Without a suffix every write fails, the bank's as well as the preset's, so the
        // replacement cannot be completed whichever file comes first.
        FailingWrites full;
        EXPECT_FALSE(b.root->renamePopup(*popup, kept->name(), kept->name()));
        pumpQueueAndEvents();
    }
    EXPECT_EQ(b.root->presentedViewController(), popup);
    popup->cancelButtonPressed();
    pumpQueueAndEvents();
    // Memory and disk agree: the retried saves are there once, the failed tries not at all.
    const auto sortedNames = [](const std::vector<PresetPtr>& presets) {
        // The names are sorted because the order of presets may differ between the two stores.
        // Duplicates are kept, so a preset stored twice still makes the lists differ.
        std::vector<std::string> names;
        for (const auto& p : presets) names.push_back(p->name());
        std::sort(names.begin(), names.end());
        return names;
    };
    // A second store made over the same locations reads what is on disk and shares no memory with
    // the first. This is how a save that exists only in memory would be found.
    auto reopened = BanksFromDisk::create(*bankStoreConfiguration(b.files.locations()));
    const auto names = sortedNames(reopened->presets());
    EXPECT_EQ(names, sortedNames(b.store().presets()));
    EXPECT_EQ(std::count(names.begin(), names.end(), "Lost"), 1);
    EXPECT_EQ(std::count(names.begin(), names.end(), "Unlisted"), 1);
    for (const auto& bank : reopened->userBanks())
        if (bank->name() == "Starter Bank") {
            EXPECT_TRUE(bank->contains("Unlisted"));
        }
}

TEST(PresetBrowser, AnImportTheStoreCannotWriteIsRefusedAndLeavesNothing) {
    Browser b;
    b.open();
    testsupport::ScratchDir picks("browser-picks");
    writePlistFile(picks.path("Pads.oxalPresetBank"), bankFile(7, "Pads", {instrumentPreset(*b.unit, 1, "Soft Pad", 0.3f)}));
    writePlistFile(picks.path("Bright.oxalPreset"), instrumentPreset(*b.unit, 5, "Bright", 0.8f));
    // The bank comes before the single preset, and the expected refusals below are in the same
    // order, because the two lists are compared element by element.
    PresetFileDialogs::choose = [&picks] {
        return std::vector<std::string>{picks.path("Pads.oxalPresetBank"), picks.path("Bright.oxalPreset")};
    };
    struct Case {
        const char* what;
        std::string failingSuffix;
        std::vector<std::string> refusals;
    };
    const std::vector<Case> cases = {
        {"a full disk", "", {"Pads.oxalPresetBank: the bank could not be added", "Bright.oxalPreset: the bank could not be written"}},
        {"bank files that cannot be written",
         ".oxalPresetBank",
         {"Pads.oxalPresetBank: the bank could not be added", "Bright.oxalPreset: the bank could not be written"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto files = folderNames(b.files.storeFolder());
        const auto presets = b.store().presets().size();
        const auto banks = b.collectionNames();
        const auto rows = b.presetNames();
        {
            // The failure hook lives for this one import. It is gone before the checks, and the
            // second case installs its own with a different suffix.
            FailingWrites failing(c.failingSuffix);
            QTest::mouseClick(b.page().importButton(), Qt::LeftButton);
            pumpQueueAndEvents();
        }
        // The whole list is compared, so the second case also shows that each import starts a new
        // list of refusals and does not add to that of the import before.
        EXPECT_EQ(b.root->lastImportRefusals(), c.refusals);
        // The user is told, and nothing was half imported.
        auto* alert = b.root->presentedViewController();
        ASSERT_NE(alert, nullptr);
        EXPECT_TRUE(shows(alert, c.refusals.back()));
        // The alert is dismissed before the browser is used again, so that it does not cover the
        // header line that showBrowser() clicks or the import button in the next case.
        alert->dismiss();
        EXPECT_EQ(b.store().presets().size(), presets);
        EXPECT_EQ(folderNames(b.files.storeFolder()), files);
        b.showBrowser();
        EXPECT_EQ(b.collectionNames(), banks);
        EXPECT_EQ(b.presetNames(), rows);
    }
    // The lists above come from memory. Reading the folder again shows that neither the preset nor
    // the bank reached the disk in either case.
    auto reopened = BanksFromDisk::create(*bankStoreConfiguration(b.files.locations()));
    for (const auto& p : reopened->presets()) EXPECT_NE(p->name(), "Bright");
    for (const auto& c : reopened->allCollections()) EXPECT_NE(c->name(), "Pads");
}

TEST(PresetBrowser, DeletingTheSelectedBankMovesTheSelectionAndKeepsItDeleted) {
    Browser b;
    b.open();
    // The button switches reorder mode on and off. This tap turns it on for the deletion, and the
    // one before the save turns it off again.
    b.page().reorderButtonTapped();
    const auto row = b.collectionRow("Starter Bank");
    ASSERT_TRUE(row);
    b.page().collectionsTableView()->userDeleteRow(*row);
    pumpQueueAndEvents();
    EXPECT_FALSE(b.collectionRow("Starter Bank"));
    ASSERT_TRUE(b.page().selectedCollection);
    // The deleted bank was the selected one, so the page has to let go of it and choose another.
    // If it kept the old pointer, the save below could write the bank back.
    EXPECT_NE(b.page().selectedCollection->name(), "Starter Bank");
    // A save into the browser's target does not bring the deleted bank back.
    b.page().reorderButtonTapped();
    ASSERT_TRUE(b.saveAs("After"));
    // The starter bank's file is still in the asset root, and the reopened store is given the same
    // list of built-in banks. The deletion therefore has to be remembered on disk, or the bank
    // would be installed again here.
    auto reopened = BanksFromDisk::create(*bankStoreConfiguration(b.files.locations()));
    for (const auto& c : reopened->allCollections()) EXPECT_NE(c->name(), "Starter Bank");
}

TEST(PresetBrowser, MovesAndScrollsUseTheRowsNotTheNumberList) {
    Browser b;
    b.open();
    // A selected collection can also be a view such as All, which has no number list of its own.
    // The cast succeeds for a real bank, and the test needs one to change its numbers.
    auto bank = std::dynamic_pointer_cast<PresetBank>(b.page().selectedCollection);
    ASSERT_TRUE(bank);
    // A number the pool lacks (deleted from the store through another bank) stays listed.
    auto numbers = bank->presetNumbers();
    // The list now has four numbers for three rows, so each preset's position in it is one more
    // than its row. Code that mixes up the two picks the wrong preset.
    numbers.insert(numbers.begin(), 987654);
    bank->setPresetNumbers(numbers);
    b.page().reloadBoth();
    ASSERT_EQ(b.presetNames(), (std::vector<std::string>{"Glass Keys", "Warm Pad", "Night Bass"}));
    b.page().reorderButtonTapped();
    // Row 2 is Night Bass, which stands at position 3 of the number list. Using the row as a
    // position would move Warm Pad instead, and the order below would not come out.
    b.page().presetsTableView()->userMoveRow(2, 0);
    pumpQueueAndEvents();
    EXPECT_EQ(b.presetNames(), (std::vector<std::string>{"Night Bass", "Glass Keys", "Warm Pad"}));
    // Stepping from the last row wraps to the first row shown.
    b.page().reorderButtonTapped();
    b.page().selectedPreset = b.page().presetRows().back();
    b.root->loadNextPreset();
    EXPECT_EQ(b.loadedName(), "Night Bass");
    // The answer has to be the row on screen. It is used to select and scroll to a preset, and a
    // position counted with the missing number could be off by one.
    EXPECT_EQ(b.page().rowOfPreset(b.page().selectedPreset->id()), 0);
}

TEST(PresetBrowser, SteppingScrollsToTheRowOfThePresetPastMissingNumbers) {
    BrowserOptions options;
    options.starterPresets.clear();
    // The names count from one and the rows from zero, so row 10 holds Sound 11. Thirty presets
    // are enough to make the list longer than its view, which is checked below.
    for (int i = 1; i <= 30; ++i) options.starterPresets.push_back("Sound " + std::to_string(i));
    Browser b(options);
    b.open();
    auto bank = std::dynamic_pointer_cast<PresetBank>(b.page().selectedCollection);
    ASSERT_TRUE(bank);
    // Numbers the pool lacks ahead of every row: a position in the number list is three rows off.
    auto numbers = bank->presetNumbers();
    numbers.insert(numbers.begin(), {987651, 987652, 987653});
    bank->setPresetNumbers(numbers);
    b.page().reloadBoth();
    auto& list = *b.page().presetsTableView();
    ASSERT_EQ(list.numberOfRows(), 30);
    ASSERT_GT(list.contentHeight(), list.height()) << "the list must scroll";
    // Rows 10 and 20 lie well away from both ends of the thirty. Near an end the list cannot
    // scroll far enough to bring a row to the middle.
    for (int row : {10, 20}) {
        SCOPED_TRACE(row);
        // Going back to the top in each pass makes the position below the result of this step and
        // not of the one before.
        list.setContentOffset(0);
        // The row before the target is selected, so that one step forward lands on the target: row
        // 9 leads to row 10, which is Sound 11.
        b.page().selectedPreset = b.page().presetRows()[size_t(row - 1)];
        b.root->loadNextPreset();
        pumpQueueAndEvents();
        EXPECT_EQ(b.loadedName(), options.starterPresets[size_t(row)]);
        // The loaded preset's row sits in the middle of the list.
        auto* cell = list.cellForRow(row);
        const int centre = cell->mapTo(&list, QPoint(0, cell->height() / 2)).y();
        // Half a row of tolerance allows for rounding but not for a mix-up of rows and positions.
        // With three missing numbers in front, row 10 is at position 13, and scrolling there would
        // put the cell three row heights off.
        EXPECT_NEAR(centre, list.height() / 2, PresetsPanelViewController::kRowHeight / 2);
    }
}

TEST(PresetBrowser, TheStarRemovesAFavouriteWhereverItIsTapped) {
    Browser b;
    b.open();
    // The cell is looked up on every call because a tap can reload the table. The assertion inside
    // leaves only this lambda and not the test.
    auto star = [&b](int row) {
        auto* cell = dynamic_cast<PresetCell*>(b.page().presetsTableView()->cellForRow(row));
        ASSERT_NE(cell, nullptr);
        QTest::mouseClick(cell->favoriteButton(), Qt::LeftButton);
        pumpQueueAndEvents();
    };
    auto stars = [&b] {
        std::vector<bool> out;
        for (int i = 0; i < b.page().presetsTableView()->numberOfRows(); ++i)
            out.push_back(dynamic_cast<PresetCell*>(b.page().presetsTableView()->cellForRow(i))->isFavorite);
        return out;
    };
    auto favouritesOnDisk = [&b] {
        std::vector<std::string> out;
        // Every call opens a new store over the same folder, so it shows that the change from a
        // tap was written at once and does not wait for the first store to close.
        auto reopened = BanksFromDisk::create(*bankStoreConfiguration(b.files.locations()));
        for (const auto& p : reopened->favoritesBank()->presets()) out.push_back(p->name());
        return out;
    };
    star(0);
    star(2);
    ASSERT_EQ(stars(), (std::vector<bool>{true, false, true}));
    // Off in the favourites' own list: the row goes from it.
    b.tapCollection("Favorites");
    ASSERT_EQ(b.presetNames(), (std::vector<std::string>{"Glass Keys", "Night Bass"}));
    // In this list row 0 is Glass Keys, and taking its star off removes the row itself. In the
    // starter bank the same tap changes the star and the row stays.
    star(0);
    EXPECT_EQ(b.presetNames(), (std::vector<std::string>{"Night Bass"}));
    EXPECT_EQ(favouritesOnDisk(), (std::vector<std::string>{"Night Bass"}));
    // Off in its bank: the star goes out there.
    b.tapCollection("Starter Bank");
    // Glass Keys lost its star in another list, and its own bank has to show that. Night Bass in
    // row 2 is still a favourite.
    EXPECT_EQ(stars(), (std::vector<bool>{false, false, true}));
    star(2);
    EXPECT_EQ(stars(), (std::vector<bool>{false, false, false}));
    EXPECT_TRUE(b.store().favoritesBank()->presets().empty());
    EXPECT_TRUE(favouritesOnDisk().empty());
}

TEST(PresetBrowser, NewBankIsSelectedByItsId) {
    Browser b;
    b.open();
    QTest::mouseClick(b.page().newBankButton(), Qt::LeftButton);
    pumpQueueAndEvents();
    ASSERT_TRUE(b.page().selectedCollection);
    EXPECT_EQ(b.page().selectedCollection->name(), "New Bank");
    // The table's highlight and the page's selection are separate, so a new bank that is selected
    // in the page could still leave the highlight on the old row.
    EXPECT_EQ(b.page().collectionsTableView()->indexPathForSelectedRow(), b.collectionRow("New Bank"));
    EXPECT_EQ(b.page().presetsTableView()->numberOfRows(), 0);
}

TEST(PresetBrowser, ShareExportsLiveInAFolderOfTheirOwnAndGoWhenTheSheetCloses) {
    Browser b;
    b.open();
    // A file of the export's name where the store used to write it is left alone.
    const auto temp = std::filesystem::path(platform::FileManager::defaultManager().temporaryDirectory().path());
    // The row is tapped first because the share button is shown on the selected row and is hidden
    // on the others.
    b.page().presetsTableView()->tapRow(0);
    pumpQueueAndEvents();
    auto* cell = dynamic_cast<PresetCell*>(b.page().presetsTableView()->cellForRow(0));
    ASSERT_NE(cell, nullptr);
    ASSERT_TRUE(cell->cellSelected());
    EXPECT_TRUE(cell->cellButtons()->isVisibleTo(cell));
    EXPECT_EQ(cell->cellButtonWidthConstraint(), PresetCell::cellButtonWidth);
    QTest::mouseClick(cell->shareButton(), Qt::LeftButton);
    pumpQueueAndEvents();
    auto* sheet = dynamic_cast<ShareSheetController*>(b.page().presentedViewController());
    ASSERT_NE(sheet, nullptr);
    std::optional<std::filesystem::path> exported;
    // The folder's name is not known beforehand and the temporary folder is shared, so the export
    // is found by the "share-" prefix together with the preset's file inside.
    for (const auto& e : std::filesystem::directory_iterator(temp))
        if (e.path().filename().string().rfind("share-", 0) == 0 &&
            std::filesystem::exists(e.path() / "Glass Keys.oxalPreset"))
            exported = e.path();
    ASSERT_TRUE(exported);
    sheet->cancel();
    pumpQueueAndEvents();
    // The whole folder has to go, not just the file in it, or every share would leave an empty
    // folder behind.
    EXPECT_FALSE(std::filesystem::exists(*exported));

    // writeShareExport never reuses a folder: two exports of one name are two files.
    auto one = writeShareExport({{"name", PlistValue(std::string("x"))}}, "../Same", "oxalPreset");
    auto two = writeShareExport({{"name", PlistValue(std::string("y"))}}, "../Same", "oxalPreset");
    ASSERT_TRUE(one && two);
    EXPECT_NE(one->file.path(), two->file.path());
    for (const auto* e : {&*one, &*two}) {
        // The name given was "../Same", which as a path would lead out of the export's folder. The
        // file's parent being that very folder shows that the name cannot choose the place.
        EXPECT_EQ(std::filesystem::path(e->file.path()).parent_path(), std::filesystem::path(e->folder.path()));
        EXPECT_TRUE(e->remove());
    }
}

TEST(PresetBrowser, OnlyTheSelectedRowShowsButtonsAndNoneInReorderMode) {
    Browser b;
    b.open();
    b.page().presetsTableView()->tapRow(1);
    pumpQueueAndEvents();
    auto& list = *b.page().presetsTableView();
    for (int row = 0; row < list.numberOfRows(); ++row) {
        auto* cell = dynamic_cast<PresetCell*>(list.cellForRow(row));
        ASSERT_NE(cell, nullptr);
        // isVisibleTo(cell) asks whether the buttons would show if the cell did. The answer
        // depends on the row's own state and not on whether the window is visible at the moment.
        EXPECT_EQ(cell->cellButtons()->isVisibleTo(cell), row == 1) << row;
    }
    b.page().reorderButtonTapped();
    for (int row = 0; row < list.numberOfRows(); ++row) {
        auto* cell = dynamic_cast<PresetCell*>(list.cellForRow(row));
        EXPECT_FALSE(cell->cellButtons()->isVisibleTo(cell)) << row;
        // Hiding the buttons is not enough, as their space would stay reserved. In reorder mode
        // the width drops to 0, while a selected row normally has cellButtonWidth.
        EXPECT_EQ(cell->cellButtonWidthConstraint(), 0);
        ASSERT_NE(cell->reorderControlImageView(), nullptr);
        EXPECT_EQ(cell->reorderControlImageView()->tintColor(), QColor(Qt::white));
    }
    for (int row = 0; row < b.page().collectionsTableView()->numberOfRows(); ++row) {
        auto* cell = dynamic_cast<PresetCollectionCell*>(b.page().collectionsTableView()->cellForRow(row));
        ASSERT_NE(cell, nullptr);
        EXPECT_FALSE(cell->editButtonsView()->isVisibleTo(cell));
    }
}

TEST(PresetBrowser, DescriptionEditsReachTheInstrumentTrimmed) {
    Browser b;
    b.open();
    auto* text = b.page().descriptionTextView();
    // Setting the text by code does not end an edit, so the handler is called directly afterwards.
    // Spaces and line breaks are cut at both ends, and the spaces between the words stay.
    text->setPlainText("  \n bright and glassy \n ");
    b.page().textViewDidEndEditing(*text);
    EXPECT_EQ(b.model->presetDescription(), "bright and glassy");
    // Text made of nothing but white space becomes an empty description. It has to replace the one
    // set above and must not be ignored as no input.
    text->setPlainText(" \n\n ");
    b.page().textViewDidEndEditing(*text);
    EXPECT_EQ(b.model->presetDescription(), "");
}

TEST(PresetBrowser, AMissingPlaceLeavesNoStoreAndEmptyLists) {
    Browser b;
    b.root->view()->resize(1280, 800);
    b.root->view()->show();
    pumpQueueAndEvents();
    const std::string message = "could not get sharedGroupURL group.test.browser while initing presetBanks";
    testsupport::ScratchDir noInit("browser-noinit");
    const auto good = b.files.locations();
    struct Case {
        const char* what;
        PresetStoreLocations locations;
        const char* why;  // in the window's message
    };
    // Each copy starts as the working locations and has one part broken, so each case can fail for
    // one reason only.
    auto noContainer = good, noBundle = good, noInitPreset = good, blockedFolder = good;
    noContainer.container.reset();
    noBundle.bundle.reset();
    // The bundle is present and its root is a real folder, but initPreset.oxalPreset is not in it.
    // This is a different case from having no bundle at all, and it has a message of its own.
    noInitPreset.bundle = oxal::AssetsBundle{oxal::FileConstants::kAssetsBundleIdentifier, noInit.root().string()};
    // A regular file where the "Presets" folder would be.
    testsupport::ScratchDir blocked("browser-blocked");
    // The store keeps its files in "Presets" inside the container. A regular file of that name
    // prevents a folder from being made there, even though the container itself exists.
    blocked.write("Presets", "not a folder");
    blockedFolder.container = platform::URL(blocked.root().string());
    for (const auto& c : std::vector<Case>{{"container", noContainer, "no folder for the preset store"},
                                           {"bundle", noBundle, "no asset folder"},
                                           {"init preset", noInitPreset, "holds no presets (initPreset.oxalPreset)"},
                                           {"folder", blockedFolder, "cannot be made"}}) {
        SCOPED_TRACE(c.what);
        platform::CapturingConsole console;
        // The same root is set up again in each case, so a failed attempt must leave it able to
        // try once more, and the reason it gives has to be replaced by the new one.
        b.root->setUpBankStore(c.locations);
        EXPECT_EQ(console.count(message), 1u);
        EXPECT_EQ(console.count(c.why), 1u) << "the terminal says why";
        EXPECT_FALSE(b.root->localPresetBanks());
        EXPECT_NE(b.root->presetStoreProblem().find(c.why), std::string::npos);
        pumpQueueAndEvents();
        // The window says so on the heads-up line, and how to mend it when the browser is asked for.
        EXPECT_EQ(b.root->headerPanel()->displayLabel()->text(), "No presets - click for details");
        b.showBrowser();
        EXPECT_EQ(b.page().collectionsTableView()->numberOfRows(), 0);
        EXPECT_EQ(b.page().presetsTableView()->numberOfRows(), 0);
        auto* alert = b.root->presentedViewController();
        // shows() returns false for a null controller, so a missing alert fails these checks. The
        // condition on the dismissal below then keeps the test from following a null pointer.
        EXPECT_TRUE(shows(alert, "No Presets"));
        EXPECT_TRUE(shows(alert, c.why));
        if (alert) alert->dismiss();
        pumpQueueAndEvents();
        // Save opens no name box that could keep nothing: it tells the same story.
        b.root->headerPanel()->saveButtonPressed();
        pumpQueueAndEvents();
        alert = b.root->presentedViewController();
        // This line would also hold if nothing were presented, since casting a null pointer gives
        // null. The two checks after it need an alert and rule that out.
        EXPECT_EQ(dynamic_cast<RenamePopupViewController*>(alert), nullptr);
        EXPECT_TRUE(shows(alert, "Could Not Save Preset"));
        EXPECT_TRUE(shows(alert, c.why));
        if (alert) alert->dismiss();
        pumpQueueAndEvents();
    }
}

TEST(PresetBrowser, AnAssetFolderWithoutFactoryBanksSaysHowToInstallThem) {
    Browser b(BrowserOptions{.starterBank = false});
    // The Keys bank is written whatever the options say, so it is removed by hand. The init preset
    // stays, and that is enough for the store to be built.
    std::filesystem::remove(b.files.assets.path("PresetBanks/KeysBank.oxalPresetBank"));
    b.root->view()->resize(1280, 800);
    b.root->view()->show();
    pumpQueueAndEvents();
    platform::CapturingConsole console;
    b.root->setUpBankStore(b.files.locations());
    ASSERT_TRUE(b.root->localPresetBanks()) << "the store works without factory banks";
    // presetStoreProblem() has text here although the store exists, so it cannot be used to tell
    // whether there is a store. localPresetBanks() answers that.
    EXPECT_NE(b.root->presetStoreProblem().find("holds no factory banks"), std::string::npos);
    EXPECT_NE(b.root->presetStoreProblem().find("scripts/setup"), std::string::npos);
    EXPECT_TRUE(console.contains("Presets: the asset folder"));
}

// The application loads the first preset its browser lists when nothing is loaded yet.
TEST(PresetBrowser, TheFirstListedPresetIsLoadedAtTheStart) {
    Browser b;
    b.open();
    // open() loads nothing by itself. The return value tells whether this call loaded a preset,
    // which is why the second call, with Glass Keys already loaded, has to give false.
    ASSERT_TRUE(b.root->loadFirstPresetIfNoneLoaded());
    pumpQueueAndEvents();
    EXPECT_EQ(b.model->currentPresetName(), std::optional<std::string>("Glass Keys"));
    EXPECT_EQ(b.root->headerPanel()->displayLabel()->text(), "Loaded: Glass Keys");
    // Once something is loaded it stays.
    EXPECT_FALSE(b.root->loadFirstPresetIfNoneLoaded());
}

TEST(PresetBrowser, BuiltInBanksComeInListOrderAndMissingOnesAreSkipped) {
    Browser b;
    const auto configuration = bankStoreConfiguration(b.files.locations());
    ASSERT_TRUE(configuration);
    std::vector<std::string> files;
    for (const auto& url : configuration->defaultBankURLs) files.push_back(url.lastPathComponent());
    // The order is that of the list of names and not of the alphabet, which would put Keys first.
    // Of the eleven names in the list, the asset root has files for these two, and the others are
    // left out without an error.
    EXPECT_EQ(files, (std::vector<std::string>{"StarterBank.oxalPresetBank", "KeysBank.oxalPresetBank"}));
    EXPECT_EQ(builtInBankNames().size(), 11u);
    EXPECT_EQ(builtInBankNames().front(), "StarterBank");
}

TEST(PresetBrowser, FollowingTheLoadedPresetSkipsFavouritesAndViews) {
    Browser b;
    b.open();
    auto bank = std::dynamic_pointer_cast<PresetBank>(b.page().selectedCollection);
    ASSERT_TRUE(bank);
    const auto preset = b.page().presetRows().front();
    b.store().setFavorite(preset->id(), true);
    // Listed only by the favourites and the views.
    auto numbers = bank->presetNumbers();
    // The first number belongs to Glass Keys, the preset just made a favourite. With it gone, no
    // user bank lists the preset any more, but the store still has it and it can still be loaded
    // below.
    numbers.erase(numbers.begin());
    bank->setPresetNumbers(numbers);
    ASSERT_TRUE(b.model->loadStorePreset(preset));
    b.page().selectCurrentCollection(true);
    b.page().reloadBoth();
    // The favourites contain the loaded preset, yet the page must not select them or a view such
    // as All. Having found no bank that owns it, the page drops the old selection and shows no
    // rows.
    EXPECT_FALSE(b.page().selectedCollection);
    EXPECT_EQ(b.page().presetsTableView()->numberOfRows(), 0);
}

TEST(PresetBrowser, MovingABankWhileAllShowsReordersBothLists) {
    Browser b;
    b.open();
    b.tapCollection("All");
    ASSERT_EQ(b.presetNames().front(), "Glass Keys");
    b.page().reorderButtonTapped();
    // Both rows are looked up before the move, because the move changes them. Starter Bank's old
    // row is then where Keys has to be found.
    const auto from = b.collectionRow("Keys"), to = b.collectionRow("Starter Bank");
    ASSERT_TRUE(from && to);
    b.page().collectionsTableView()->userMoveRow(*from, *to);
    pumpQueueAndEvents();
    EXPECT_EQ(b.collectionRow("Keys"), to);
    // All lists the presets in the order of their banks, so its first row changes from Glass Keys
    // to Tine Piano even though no preset was moved. The page must reload both lists and still
    // keep All selected.
    EXPECT_EQ(b.presetNames().front(), "Tine Piano");
    ASSERT_TRUE(b.page().selectedCollection);
    EXPECT_EQ(b.page().selectedCollection->name(), "All");
}

TEST(PresetBrowser, RenamingABankKeepsItsFileAndOffersItsOldName) {
    Browser b;
    b.open();
    std::set<std::string> files;
    // The file names are recorded before the rename. A set is used because a folder is listed in
    // no fixed order.
    for (const auto& e : std::filesystem::directory_iterator(b.files.storeFolder())) files.insert(e.path().filename());
    auto* cell = dynamic_cast<PresetCollectionCell*>(
        b.page().collectionsTableView()->cellForRow(*b.collectionRow("Starter Bank")));
    ASSERT_NE(cell, nullptr);
    ASSERT_TRUE(cell->editButton()->isVisibleTo(cell));
    QTest::mouseClick(cell->editButton(), Qt::LeftButton);
    pumpQueueAndEvents();
    auto* popup = dynamic_cast<RenamePopupViewController*>(b.page().presentedViewController());
    ASSERT_NE(popup, nullptr);
    EXPECT_EQ(popup->titleLabelText(), "Rename Bank:");
    EXPECT_EQ(popup->oldName(), "Starter Bank");
    // The unchanged name with spaces closes the popup.
    EXPECT_TRUE(b.page().renamePopup(*popup, "Starter Bank", "  Starter Bank "));
    pumpQueueAndEvents();
    EXPECT_EQ(b.page().presentedViewController(), nullptr);
    // The first popup is closed, so a second one is opened for the real rename. The cell is found
    // again through its name, as the table may have been reloaded meanwhile.
    QTest::mouseClick(dynamic_cast<PresetCollectionCell*>(
                          b.page().collectionsTableView()->cellForRow(*b.collectionRow("Starter Bank")))
                          ->editButton(),
                      Qt::LeftButton);
    pumpQueueAndEvents();
    popup = dynamic_cast<RenamePopupViewController*>(b.page().presentedViewController());
    ASSERT_NE(popup, nullptr);
    EXPECT_TRUE(b.page().renamePopup(*popup, "Starter Bank", "First Steps"));
    pumpQueueAndEvents();
    EXPECT_TRUE(b.collectionRow("First Steps"));
    std::set<std::string> after;
    for (const auto& e : std::filesystem::directory_iterator(b.files.storeFolder())) after.insert(e.path().filename());
    // The bank's name is kept inside its file and does not decide what the file is called. A
    // rename therefore leaves no second file and no orphan, and the reopened store below reads the
    // new name from the old file.
    EXPECT_EQ(after, files);
    auto reopened = BanksFromDisk::create(*bankStoreConfiguration(b.files.locations()));
    bool found = false;
    for (const auto& c : reopened->allCollections()) found = found || c->name() == "First Steps";
    EXPECT_TRUE(found);
}

TEST(PresetBrowser, RenamingOffersAPlaceholderForUnnamedRows) {
    Browser b;
    b.open();
    b.page().presetsTableView()->tapRow(0);
    pumpQueueAndEvents();
    auto* preset = dynamic_cast<PresetCell*>(b.page().presetsTableView()->cellForRow(0));
    ASSERT_NE(preset, nullptr);
    // This clears the name held by the cell and not the preset's own, so the popup shows the
    // placeholder while the store stays as it was.
    preset->itemName.reset();
    preset->editPressed();
    pumpQueueAndEvents();
    auto* popup = dynamic_cast<RenamePopupViewController*>(b.page().presentedViewController());
    ASSERT_NE(popup, nullptr);
    EXPECT_EQ(popup->titleLabelText(), "Rename Preset:");
    EXPECT_EQ(popup->oldName(), "no name set");
    // Presets and banks are renamed through the same popup class, and this member marks a preset
    // rename in progress. It has to be cleared on cancel, as checked below, before the bank's
    // popup is opened.
    EXPECT_TRUE(b.page().renamingPreset);
    popup->cancelButtonPressed();
    pumpQueueAndEvents();
    EXPECT_FALSE(b.page().renamingPreset);
    auto* bank = dynamic_cast<PresetCollectionCell*>(
        b.page().collectionsTableView()->cellForRow(*b.collectionRow("Starter Bank")));
    ASSERT_NE(bank, nullptr);
    bank->itemName.reset();
    bank->editPressed();
    pumpQueueAndEvents();
    popup = dynamic_cast<RenamePopupViewController*>(b.page().presentedViewController());
    ASSERT_NE(popup, nullptr);
    // A bank without a name offers an empty field, whereas a preset offers "no name set".
    EXPECT_EQ(popup->oldName(), "");
    popup->cancelButtonPressed();
}

TEST(PresetBrowser, NewAndDuplicatedPresetsLandInTheRightBank) {
    Browser b;
    b.open();
    struct Case {
        std::string selected;
        std::string receives;
    };
    for (const auto& c : std::vector<Case>{{"Starter Bank", "Starter Bank"}, {"All", "User Bank"}, {"Keys", "Keys"}}) {
        SCOPED_TRACE(c.selected);
        b.tapCollection(c.selected);
        const auto before = b.store().presets().size();
        const auto loaded = b.loadedName();
        std::map<std::string, size_t> counts;
        // A bank that does not exist yet has no entry here. Reading it from the map below gives 0,
        // so a User Bank first made by the click is still expected to hold 0 + 1 presets.
        for (const auto& bank : b.store().userBanks()) counts[bank->name()] = bank->presetNumbers().size();
        QTest::mouseClick(b.page().newInitButton(), Qt::LeftButton);
        pumpQueueAndEvents();
        EXPECT_EQ(b.store().presets().size(), before + 1);
        // Every user bank is checked and not just the receiver, so a preset that lands in two
        // banks, or in the wrong one, is found.
        for (const auto& bank : b.store().userBanks())
            EXPECT_EQ(bank->presetNumbers().size(), counts[bank->name()] + (bank->name() == c.receives ? 1 : 0))
                << bank->name();
        EXPECT_EQ(b.loadedName(), loaded) << "a new preset is not loaded";
    }
    // Duplicate the selected row's preset into the bank that owns it.
    b.tapCollection("Starter Bank");
    b.page().presetsTableView()->tapRow(0);
    pumpQueueAndEvents();
    // The starter bank has four rows by now, its three own presets and the one added by the first
    // case above. The duplicate makes five, both in the list and in the store read back from disk.
    const auto rows = b.page().presetRows().size();
    auto* cell = dynamic_cast<PresetCell*>(b.page().presetsTableView()->cellForRow(0));
    ASSERT_NE(cell, nullptr);
    QTest::mouseClick(cell->duplicateButton(), Qt::LeftButton);
    pumpQueueAndEvents();
    EXPECT_EQ(b.page().presetRows().size(), rows + 1);
    auto reopened = BanksFromDisk::create(*bankStoreConfiguration(b.files.locations()));
    for (const auto& bank : reopened->userBanks())
        if (bank->name() == "Starter Bank") {
            EXPECT_EQ(bank->presets().size(), rows + 1);
        }
}
