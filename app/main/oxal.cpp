// The standalone instrument with its screens: the pages above the on-screen keyboard, playing
// live on JACK from every MIDI source, the mouse and the touch screen. With --jack it starts a
// dummy JACK server of its own for a try-out.
#include <signal.h>

#include <QApplication>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "app/AppEntry.h"
#include "engine/Settings.h"
#include "host/TryOutJackServer.h"
#include "platform/ui/Application.h"
#include "platform/foundation/ChildProcess.h"
#include "platform/foundation/Console.h"
#include "support/Settings.h"

namespace {

// Ctrl-C and a polite kill quit through the event loop, so settings are written and the engine
// stops in order.
volatile sig_atomic_t stopAsked = 0;

void usage(FILE* to) {
    std::fprintf(to,
                 "usage: oxal [options]\n"
                 "  --jack            start a dummy JACK server for a try-out (stopped on exit)\n"
                 "  --period FRAMES   period of that server (default 256)\n"
                 "  --verbose         also the framework's log\n"
                 "  --help            this text\n"
                 "Plays on the running JACK server; every MIDI source is connected as it appears.\n");
}

}  // namespace

int main(int argc, char** argv) {
    platform::catchStopSignals([](int) { stopAsked = 1; });  // before any thread starts
    bool startJack = false, verbose = false;
    uint32_t period = 256;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--help" || a == "-h") {
            usage(stdout);
            return 0;
        } else if (a == "--jack") {
            startJack = true;
        } else if (a == "--verbose") {
            verbose = true;
        } else if (a == "--period" && i + 1 < argc) {
            char* end = nullptr;
            const long n = std::strtol(argv[++i], &end, 10);
            if (*end != '\0' || n < 16 || n > 8192) {
                usage(stderr);
                return 2;
            }
            period = uint32_t(n);
        } else if (a.rfind("-platform", 0) == 0 || a.rfind("-style", 0) == 0) {
            ++i;  // Qt's own options
        } else {
            usage(stderr);
            return 2;
        }
    }
    signal(SIGPIPE, SIG_IGN);  // the JACK server going away must not end the program
    tessaly::Settings::enableLogging.store(verbose);
    if (verbose) platform::setDetailPrinting(true);

    std::optional<vantor::TryOutJackServer> server;
    if (startJack) {
        server.emplace();
        if (!server->start("oxal", period)) {
            std::fprintf(stderr, "Could not start a dummy JACK server (is jackd installed?)\n");
            server.reset();
        }
    }
    const bool jack = vantor::jackServerAnswers();
    if (!jack) std::fprintf(stderr, "No JACK server: the instrument renders silently until one runs (try --jack).\n");

    // The support layer's settings (<config>/support.json), the review prompt's among them.
    support::SupportSettings::loadCurrent();
    QApplication& app = platform::ensureApplication(false);
    platform::MainQueue::bridgeFoundationQueue();
    tessaly::OxalAppOptions options;
    options.host.device = jack ? vantor::HostEngineOptions::Device::jack : vantor::HostEngineOptions::Device::automatic;
    options.host.jackClientName = "oxal";
    options.printer = [verbose](const std::string& line) {
        // MIDI set-up chatter and the hosting's progress are for --verbose.
        if (!verbose && (line.rfind("midiSetupChanged:", 0) == 0 || line.rfind("midi notif", 0) == 0 ||
                         line.rfind("midi prop change", 0) == 0 || line.rfind("Vantor: ", 0) == 0))
            return;
        std::printf("%s\n", line.c_str());
        std::fflush(stdout);
    };
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&app] {
        if (stopAsked) app.quit();
    });
    watch.start(100);

    int status = 0;
    {
        tessaly::OxalApp oxal(options);
        oxal.launch();
        status = app.exec();
    }
    return status;
}
