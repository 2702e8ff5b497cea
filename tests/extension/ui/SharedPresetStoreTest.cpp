// The application and the plug-in's UI on one preset store folder, each in its own process: a
// preset saved in one shows in the other's browser after its refresh, both ways, and when both
// save at once none is lost. This process is the plug-in's UI (its pages' model over a host
// double that answers for the DSP); the application is a child started from this binary, driven
// line by line through a pipe.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <set>
#include <sstream>
#include <thread>

#include "app/pages/inprocess/InstrumentPagesModel.h"
#include "app/pages/RootViewController.h"
#include "platform/foundation/ChildProcess.h"
#include "platform/foundation/PropertyListSerialization.h"
#include "tests/extension/ui/PortHostDouble.h"
#include "tests/testsupport/Scratch.h"
#include "tests/testsupport/instrument/InstrumentFixture.h"
#include "tests/testsupport/instrument/PresetFiles.h"
#include "tests/testsupport/platform/ui/WindowClicks.h"

extern char** environ;

namespace {

using namespace tessaly;
using platform::PlistDictionary;
using platform::PlistValue;

constexpr const char* kGroup = "group.test.shared-store";

void pumpEvents() {
    for (int i = 0; i < 6; ++i) {
        platform::MainQueue::pump();
        QCoreApplication::processEvents();
    }
}

PresetStoreLocations storeLocations(const std::string& container, const std::string& assets) {
    return {platform::URL(container), kGroup, oxal::AssetsBundle{oxal::FileConstants::kAssetsBundleIdentifier, assets}};
}

// Shows a root and builds its store there, then opens the browser as the header's display does.
void openStore(AudioUnitViewController& root, const PresetStoreLocations& locations) {
    root.view()->resize(1280, 800);
    root.view()->show();
    pumpEvents();
    root.setUpBankStore(locations);
    testsupport::clickThroughWindow(root.headerPanel()->displayLabel());
    pumpEvents();
}

// Save-as through the header's popup; a refused save leaves the popup up, and is cancelled here.
bool saveThroughPopup(AudioUnitViewController& root, const std::string& name) {
    root.showSavePopup("New Preset");
    pumpEvents();
    auto* popup = dynamic_cast<RenamePopupViewController*>(root.presentedViewController());
    if (!popup) return false;
    const bool saved = root.renamePopup(*popup, "New Preset", name);
    pumpEvents();
    if (!saved) {
        if (auto* alert = popup->presentedViewController()) alert->dismiss();
        pumpEvents();
        popup->cancelButtonPressed();
        pumpEvents();
    }
    return saved;
}

// The display tap refreshes the browser from the folder; then the selected bank and its rows.
std::vector<std::string> refreshedRows(AudioUnitViewController& root) {
    testsupport::clickThroughWindow(root.headerPanel()->displayLabel());
    pumpEvents();
    auto& page = *root.presetsPanel();
    std::vector<std::string> out{page.selectedCollection ? page.selectedCollection->name() : std::string("(none)")};
    for (const auto& p : page.presetRows()) out.push_back(p->name());
    return out;
}

std::string joined(const std::vector<std::string>& parts) {
    std::string out;
    for (const auto& p : parts) out += (out.empty() ? "" : "\t") + p;
    return out;
}

std::vector<std::string> split(const std::string& line) {
    std::vector<std::string> out;
    std::stringstream in(line);
    for (std::string part; std::getline(in, part, '\t');) out.push_back(part);
    return out;
}

std::string plistText(const PlistDictionary& d) {
    const auto data = platform::PropertyListSerialization::data(PlistValue(d));
    return std::string(data.begin(), data.end());
}

// The asset root (sounds, the init preset and a starter bank) and the shared container, with
// the instrument that made their states.
struct SharedFiles {
    SharedFiles() {
        using testsupport::instrumentPreset;
        testsupport::writePlistFile(assets.path("initPreset.oxalPreset"), instrumentPreset(*unit, 0, "Init", 0.5f));
        const std::vector<PlistDictionary> starter = {instrumentPreset(*unit, 1, "Glass Keys", 0.2f),
                                                      instrumentPreset(*unit, 2, "Warm Pad", 0.4f)};
        testsupport::writePlistFile(assets.path("PresetBanks/StarterBank.oxalPresetBank"),
                                    testsupport::bankFile(100, "Starter Bank", starter));
    }
    PresetStoreLocations locations() const { return storeLocations(container.root().string(), assets.root()); }

    testsupport::InstrumentAssets assets;
    testsupport::ScratchDir container{"shared-store"};
    std::shared_ptr<oxal::Conductor> conductor = oxal::Conductor::create({assets.root()});
    std::shared_ptr<oxal::OxalSynth_AudioUnit> unit =
        std::make_shared<oxal::OxalSynth_AudioUnit>(oxal::oxalSynthComponentDescription(), 0, conductor);
};

// The plug-in's UI as a host opens it: the pages' model over the host's ports, the root over
// the model, the store from the shared folder. `dspState` is what the DSP answers when asked
// for its state (none: it has not answered yet).
struct PlugInSide {
    PlugInSide(const SharedFiles& files, const std::optional<PlistDictionary>& dspState) {
        if (dspState) host.answerState(*model, plistText(*dspState));
        openStore(*root, files.locations());
    }
    testsupport::ui::RecordingHost host;
    std::shared_ptr<oxal::lv2::PortPagesModel> model = oxal::lv2::PortPagesModel::make(host.portHost());
    std::shared_ptr<AudioUnitViewController> root = std::make_shared<AudioUnitViewController>(model);
};

// The application in a child process. Commands, one a line on its standard input, each
// answered with one line on descriptor 3:
//   save NAME       -> "ok" or "refused"
//   burst TAG N     -> saves "TAG 0" ... "TAG N-1"; "ok" or "refused"
//   rows            -> the selected bank and its rows after a refresh, tab-separated
// It ends when its input closes, or with this process.
class ApplicationSide {
public:
    explicit ApplicationSide(const SharedFiles& files) {
        int in[2], out[2];
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, out[1], 3);
        const std::vector<std::string> args = {"/proc/self/exe", "--application-side", files.container.root().string(),
                                               files.assets.root()};
        std::vector<char*> argv;
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        ::close(out[1]);
        commands_ = in[1];
        replies_ = out[0];
    }
    ~ApplicationSide() {
        if (commands_ >= 0) ::close(commands_);
        // Its input closed, it ends by itself; one that does not is stopped by its pid.
        if (pid_ > 0) {
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            while (!platform::childExited(pid_) && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            if (!platform::childExited(pid_)) platform::stopChild(pid_);
        }
        if (replies_ >= 0) ::close(replies_);
    }
    bool started() const { return pid_ > 0; }

    void send(const std::string& command) {
        const std::string line = command + "\n";
        ASSERT_EQ(::write(commands_, line.data(), line.size()), ssize_t(line.size()));
    }
    // The next answer line; none when the child ended or was silent for a generous time.
    std::optional<std::string> answer() {
        for (;;) {
            if (const auto end = buffered_.find('\n'); end != std::string::npos) {
                std::string line = buffered_.substr(0, end);
                buffered_.erase(0, end + 1);
                return line;
            }
            pollfd p{replies_, POLLIN, 0};
            if (::poll(&p, 1, 180000) <= 0) return std::nullopt;
            char chunk[4096];
            const ssize_t n = ::read(replies_, chunk, sizeof chunk);
            if (n <= 0) return std::nullopt;
            buffered_.append(chunk, size_t(n));
        }
    }
    std::optional<std::string> ask(const std::string& command) {
        send(command);
        return answer();
    }
    std::vector<std::string> rows() { return split(ask("rows").value_or("")); }

private:
    pid_t pid_ = -1;
    int commands_ = -1, replies_ = -1;
    std::string buffered_;
};

std::vector<std::string> numbered(const std::string& tag, int count) {
    std::vector<std::string> out;
    for (int i = 0; i < count; ++i) out.push_back(tag + " " + std::to_string(i));
    return out;
}

std::multiset<std::string> asSet(const std::vector<std::string>& v) { return {v.begin(), v.end()}; }

}  // namespace

int applicationSideMain(int argc, char** argv) {
    if (argc < 4) return 2;
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // The store prints as it works; the answers have their own descriptor.
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, STDOUT_FILENO);
    FILE* answers = ::fdopen(3, "w");
    if (!answers) return 3;
    auto conductor = oxal::Conductor::create({argv[3]});
    auto unit = std::make_shared<oxal::OxalSynth_AudioUnit>(oxal::oxalSynthComponentDescription(), 0, conductor);
    auto model = std::make_shared<InstrumentPagesModel>(unit);
    auto root = std::make_shared<AudioUnitViewController>(model);
    openStore(*root, storeLocations(argv[2], argv[3]));
    char buffer[4096];
    while (std::fgets(buffer, sizeof buffer, stdin)) {
        std::string line(buffer);
        if (!line.empty() && line.back() == '\n') line.pop_back();
        std::string reply;
        if (line.rfind("save ", 0) == 0) {
            reply = saveThroughPopup(*root, line.substr(5)) ? "ok" : "refused";
        } else if (line.rfind("burst ", 0) == 0) {
            std::stringstream words(line.substr(6));
            std::string tag;
            int count = 0;
            words >> tag >> count;
            reply = "ok";
            for (const auto& name : numbered(tag, count))
                if (!saveThroughPopup(*root, name)) reply = "refused";
        } else if (line == "rows") {
            reply = joined(refreshedRows(*root));
        }
        std::fprintf(answers, "%s\n", reply.c_str());
        std::fflush(answers);
    }
    return 0;
}

TEST(SharedPresetStore, EachProgramSeesTheOthersPresetsAfterARefreshAndNoneIsLostWhenBothSave) {
    SharedFiles files;
    PlugInSide plugIn(files, testsupport::instrumentPreset(*files.unit, 0, "Plug-in Sound", 0.9f));
    ApplicationSide application(files);
    ASSERT_TRUE(application.started());
    const std::vector<std::string> starter = {"Starter Bank", "Glass Keys", "Warm Pad"};
    ASSERT_EQ(application.rows(), starter);
    ASSERT_EQ(refreshedRows(*plugIn.root), starter);

    // Plug-in to application.
    ASSERT_TRUE(saveThroughPopup(*plugIn.root, "From The Plug-in"));
    auto expected = starter;
    expected.push_back("From The Plug-in");
    EXPECT_EQ(application.rows(), expected);

    // Application to plug-in; the plug-in then loads it as the application saved it.
    ASSERT_EQ(application.ask("save From The Application"), "ok");
    expected.push_back("From The Application");
    EXPECT_EQ(refreshedRows(*plugIn.root), expected);
    const auto& rows = plugIn.root->presetsPanel()->presetRows();
    const size_t sentBefore = plugIn.host.messages().size();
    plugIn.root->presetsPanel()->presetsTableView()->tapRow(int(rows.size()) - 1);
    pumpEvents();
    ASSERT_TRUE(plugIn.model->loadedPreset());
    EXPECT_EQ(plugIn.model->loadedPreset()->name(), "From The Application");
    // The state goes to the DSP (among the timers' messages, when the events took long enough).
    const auto sent = plugIn.host.messages();
    EXPECT_NE(std::find(sent.begin() + long(sentBefore), sent.end(), plugIn.host.urids.applyState), sent.end());

    // Both at once, into the bank each shows: every preset is in both browsers afterwards.
    constexpr int kEach = 10;
    application.send("burst Application " + std::to_string(kEach));
    for (const auto& name : numbered("Plug-in", kEach)) EXPECT_TRUE(saveThroughPopup(*plugIn.root, name)) << name;
    ASSERT_EQ(application.answer(), "ok");
    for (const auto* tag : {"Application", "Plug-in"})
        for (const auto& name : numbered(tag, kEach)) expected.push_back(name);
    const auto inPlugIn = refreshedRows(*plugIn.root);
    const auto inApplication = application.rows();
    ASSERT_FALSE(inPlugIn.empty());
    EXPECT_EQ(inPlugIn.front(), "Starter Bank");
    EXPECT_EQ(asSet(inPlugIn), asSet(expected));
    EXPECT_EQ(inApplication, inPlugIn) << "both list the bank in the same order";
    std::set<int64_t> ids;
    for (const auto& p : plugIn.root->presetsPanel()->presetRows()) ids.insert(p->id());
    EXPECT_EQ(ids.size(), expected.size() - 1) << "every preset has a number of its own";
}

TEST(SharedPresetStore, ThePlugInSavesNothingBeforeTheDSPHasToldItsState) {
    SharedFiles files;
    PlugInSide plugIn(files, std::nullopt);
    const auto before = plugIn.root->localPresetBanks()->presets().size();
    plugIn.root->showSavePopup("New Preset");
    pumpEvents();
    auto* popup = dynamic_cast<RenamePopupViewController*>(plugIn.root->presentedViewController());
    ASSERT_NE(popup, nullptr);
    EXPECT_FALSE(plugIn.root->renamePopup(*popup, "New Preset", "Too Early"));
    pumpEvents();
    EXPECT_EQ(plugIn.root->presentedViewController(), popup) << "the popup stays for another try";
    EXPECT_NE(popup->presentedViewController(), nullptr) << "and says why over it";
    EXPECT_EQ(plugIn.root->localPresetBanks()->presets().size(), before);
    popup->presentedViewController()->dismiss();
    pumpEvents();
    // Once the DSP has answered, the same popup saves.
    plugIn.host.answerState(*plugIn.model, plistText(testsupport::instrumentPreset(*files.unit, 0, "Later", 0.3f)));
    EXPECT_TRUE(plugIn.root->renamePopup(*popup, "New Preset", "Too Early"));
    pumpEvents();
    EXPECT_EQ(plugIn.root->presentedViewController(), nullptr);
    EXPECT_EQ(plugIn.root->localPresetBanks()->presets().size(), before + 1);
}
