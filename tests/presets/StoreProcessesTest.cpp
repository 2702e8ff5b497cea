// Stores in several processes over one folder: concurrent writers lose nothing of each other,
// and a writer killed at any moment leaves every file whole.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <random>
#include <set>

#include "platform/foundation/AtomicFile.h"
#include "tests/testsupport/presets/PresetTestSupport.h"

using namespace testsupport;

namespace {

// Sends a forked child's standard output to /dev/null so that it does not mix with the parent's
// test report; standard error is left alone. dup2 gives STDOUT_FILENO its own reference, so the
// first descriptor can be closed.
void silenceOutput() {
    int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, STDOUT_FILENO);
    ::close(null);
}

// Each child adds presets to the shared "User Bank", marks some as favourites and makes a bank.
void writer(const StoreFolder& folder, int readFd, const std::string& tag, int count) {
    silenceOutput();
    // The store is opened before the wait, so the start byte leads straight to the writes. Every
    // way out is _exit, which skips the test framework's teardown inherited from the parent; codes
    // 2 to 5 tell the parent which step failed.
    auto store = folder.open();
    char go = 0;
    if (::read(readFd, &go, 1) != 1) _exit(2);
    auto bank = bankNamed(*store, "User Bank");
    if (!bank) _exit(3);
    for (int i = 0; i < count; ++i) {
        auto preset = bank->createNewInitPreset();
        if (!preset) _exit(4);
        store->renamePreset(preset->id(), tag + " " + std::to_string(i));
        bank->save();
        if (i % 5 == 0) store->setFavorite(preset->id(), true);
    }
    if (!store->createNewBank(tag)) _exit(5);
    _exit(0);
}

}  // namespace

TEST(StoreProcesses, TwoStoresOnOneFolderKeepEachOthersChanges) {
    StoreFolder folder;
    folder.addDefaultBank("Keys", {"Rhodes"});
    // Done before the fork, so both children find User Bank on disk and do not race to create it.
    folder.open();  // first start: Keys and User Bank with its init preset
    constexpr int kPerWriter = 25;
    int go[2];
    ASSERT_EQ(::pipe(go), 0);
    std::vector<pid_t> children;
    for (const char* tag : {"A", "B"}) {
        pid_t pid = ::fork();
        // writer ends in _exit, so a child never reaches push_back or forks a child of its own.
        if (pid == 0) writer(folder, go[0], tag, kPerWriter);
        children.push_back(pid);
    }
    // One byte per child: with a single byte the second reader would block for good, since the
    // pipe's write end stays open.
    const char start[2] = {'g', 'g'};
    ASSERT_EQ(::write(go[1], start, 2), 2);
    for (pid_t pid : children) {
        int status = 0;
        ::waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child exit " << WEXITSTATUS(status);
    }
    ::close(go[0]);
    ::close(go[1]);

    auto store = folder.open();
    auto bank = bankNamed(*store, "User Bank");
    ASSERT_TRUE(bank);
    auto presets = bank->presets();
    // The init preset plus 25 from each writer: 51. A writer that saved an older list over the
    // other's would bring this lower.
    EXPECT_EQ(presets.size(), size_t(1 + 2 * kPerWriter));
    std::set<std::string> names;
    std::set<int64_t> ids;
    for (const auto& p : presets) names.insert(p->name()), ids.insert(p->id());
    // A set drops duplicates, so equal sizes mean that the two processes did not hand out the same
    // id twice.
    EXPECT_EQ(ids.size(), presets.size());
    for (const char* tag : {"A", "B"}) {
        for (int i = 0; i < kPerWriter; ++i) EXPECT_TRUE(names.count(std::string(tag) + " " + std::to_string(i)));
        EXPECT_TRUE(bankNamed(*store, tag)) << tag;
    }
    // Every fifth preset from i = 0 is a favourite, so the division rounds up: (25 + 4) / 5 = 5
    // per writer, 10 in all.
    EXPECT_EQ(store->favoritesBank()->presets().size(), size_t(2 * ((kPerWriter + 4) / 5)));
    EXPECT_EQ(store->userBanks().size(), 4u);
}

// Sized to run in seconds: 200 kills of a writer that rotates bank lists and renames presets.
TEST(StoreProcesses, AWriterKilledAtRandomMomentsNeverLeavesADamagedFile) {
    StoreFolder folder;
    folder.addDefaultBank("Keys", {"Rhodes", "Wurli", "Clav"});
    folder.addDefaultBank("Pads", {"Warm", "Glass"});
    // Bank file name to the ids it lists, taken before the first kill. Sets are used because the
    // writer changes the order of a bank but not its members. A file name missing here is taken
    // for a preset file below.
    std::map<std::string, std::set<int64_t>> listed;
    {
        auto store = folder.open();
        for (const auto& b : store->userBanks()) {
            auto numbers = b->presetNumbers();
            listed[b->fileURL()->lastPathComponent()] = std::set<int64_t>(numbers.begin(), numbers.end());
        }
    }
    // The fixed seed repeats the same delays, though the step a kill lands on still depends on
    // scheduling.
    std::mt19937 random(12345);
    constexpr int kKills = 200;
    int damaged = 0;
    for (int kill = 0; kill < kKills; ++kill) {
        int ready[2];
        ASSERT_EQ(::pipe(ready), 0);
        pid_t pid = ::fork();
        if (pid == 0) {
            silenceOutput();
            auto store = folder.open();
            char r = 'r';
            // Sent once the store is open, so the kill comes after the opening and not during it.
            if (::write(ready[1], &r, 1) != 1) _exit(2);
            for (uint64_t k = 0;; ++k) {
                auto banks = store->userBanks();
                auto& bank = banks[k % banks.size()];
                auto n = int64_t(bank->presetNumbers().size());
                if (n > 1) bank->movePreset(0, 0, n - 1);
                auto presets = bank->presets();
                if (!presets.empty()) store->renamePreset(presets[0]->id(), "Take " + std::to_string(k));
            }
        }
        char r = 0;
        ASSERT_EQ(::read(ready[0], &r, 1), 1);
        ::close(ready[0]);
        ::close(ready[1]);
        ::usleep(std::uniform_int_distribution<unsigned>(0, 3000)(random));
        ::kill(pid, SIGKILL);
        int status = 0;
        ::waitpid(pid, &status, 0);
        // A child that left through _exit(2) fails here, as it would not have been stopped in its
        // writes.
        ASSERT_TRUE(WIFSIGNALED(status));

        for (const auto& name : folder.names()) {
            if (name.front() == '.') continue;  // a temporary file the killed writer left
            std::string error;
            auto dict = platform::dictionaryWithContentsOf(platform::URL(folder.file(name)), &error);
            if (!dict) {
                ++damaged;
                ADD_FAILURE() << name << " after kill " << kill << ": " << error;
                continue;
            }
            if (listed.count(name)) {
                auto state = BankFileState::read(*dict);
                ASSERT_TRUE(state) << name;
                // Order is left out, as the kill may fall before or after a move; the ids must be
                // the same in either case.
                EXPECT_EQ(std::set<int64_t>(state->presetNumbers.begin(), state->presetNumbers.end()), listed[name]);
            } else {
                EXPECT_TRUE(isValidPresetDictionary(*dict)) << name;
            }
        }
        // Stops at the first damage, before another writer changes the files that show it.
        if (damaged) break;
    }
    auto store = folder.open();
    EXPECT_EQ(store->userBanks().size(), listed.size());
    EXPECT_EQ(store->presets().size(), 6u);
    for (const auto& b : store->userBanks())
        EXPECT_EQ(b->presets().size(), listed[b->fileURL()->lastPathComponent()].size());
    for (const auto& name : folder.names()) EXPECT_NE(name.front(), '.') << name;  // temporaries cleared
}

TEST(StoreProcesses, AKillBetweenTheTwoWritesOfANewPresetLosesNothing) {
    StoreFolder folder;
    folder.addDefaultBank("Keys", {"Rhodes"});
    folder.open();
    const pid_t pid = ::fork();
    if (pid == 0) {
        silenceOutput();
        auto store = folder.open();
        auto bank = bankNamed(*store, "Keys");
        // Killed as the second of the save's two files is about to be written.
        int writes = 0;
        // Set after the store has opened, so the count starts with the save. Returning 0 lets the
        // first write go ahead; _exit at the second runs no destructors, so nothing can finish the
        // save.
        platform::setAtomicWriteFailureHook([&writes](const platform::URL&) {
            if (++writes == 2) _exit(0);
            return 0;
        });
        store->addNewPreset(presetDict(0, "Saved Late"), bank);
        // Reached if the save made fewer than two writes; the parent's check for exit code 0 then
        // fails.
        _exit(1);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    auto store = folder.open();
    ASSERT_TRUE(bankNamed(*store, "Keys"));
    // The first write alone must hold enough for a new store to list the preset in Keys, after
    // Rhodes.
    EXPECT_EQ(namesOf(bankNamed(*store, "Keys")->presets()), (std::vector<std::string>{"Rhodes", "Saved Late"}));
}
