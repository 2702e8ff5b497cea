/*
 * Reads version and name texts from the main bundle, and the model and system release from the
 * machine, with a fixed fallback text when a lookup fails. The timing and alert helpers put the
 * caller's completion in shared ownership, so the closures they hand out can be copied and can run
 * after the helper has returned. The named measure is built on the plain one, and presentAlert
 * completes the whole Alert before passing it to present.
 */
#include "support/AppInfo.h"

#include <sys/utsname.h>

#include <chrono>
#include <memory>

#include "platform/foundation/Bundle.h"
#include "platform/foundation/Console.h"
#include "support/Folders.h"

namespace support {

std::string releaseVersionNumber() {
    return platform::Bundle::main().string("CFBundleShortVersionString").value_or("");
}

std::string buildVersionNumber() { return platform::Bundle::main().string("CFBundleVersion").value_or(""); }

std::string versionAndBuild() { return releaseVersionNumber() + "(" + buildVersionNumber() + ")"; }

std::string appName() { return platform::Bundle::main().string("CFBundleName").value_or("Unknown App"); }

std::string deviceModel() {
    auto name = readSmallFile("/sys/class/dmi/id/product_name", 256);
    if (name) {
        while (!name->empty() && (name->back() == '\n' || name->back() == ' ')) name->pop_back();
        bool printable = !name->empty();
        // One byte outside printable ASCII, including any UTF-8 multibyte character, rejects the
        // whole name.
        for (unsigned char c : *name)
            if (c < 0x20 || c > 0x7E) printable = false;
        if (printable) return *name;
    }
    return "Linux computer";
}

std::string getOSVersion() {
    utsname u{};
    if (uname(&u) != 0) return "Linux";
    return std::string(u.sysname) + " " + u.release;
}

void measure(const std::function<void(std::function<void()>)>& block, std::function<void(double)> completion) {
    auto start = std::chrono::steady_clock::now();
    auto done = std::make_shared<std::function<void(double)>>(std::move(completion));
    // Calling the action twice reports twice, both times measured from the same start.
    block([start, done] {
        if (*done) (*done)(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    });
}

void measure(const std::string& name, const std::function<void(std::function<void()>)>& block) {
    measure(block, [name](double seconds) { platform::printDetail(name + " - time: " + std::to_string(seconds)); });
}

void AlertPresenter::presentAlert(const std::string& title, const std::string& message,
                                  const std::string& firstActionText, const std::optional<std::string>& secondActionText,
                                  std::function<void(const AlertAction&)> completion) {
    Alert alert{title, message, {}};
    auto shared = std::make_shared<std::function<void(const AlertAction&)>>(std::move(completion));
    auto add = [&](const std::string& text) {
        AlertAction action{text, AlertAction::Style::defaultStyle, {}};
        // The action is copied while its handler is still empty, so the completion receives title
        // and style but no handler.
        action.handler = [shared, action] {
            if (*shared) (*shared)(action);
        };
        alert.actions.push_back(action);
    };
    add(firstActionText);
    if (secondActionText) add(*secondActionText);
    present(alert);
}

}  // namespace support
