#pragma once
// Application and bundle information, timing helpers and the alert model (what an alert shows
// and which choice does what; the UI layer draws it).
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace support {

// From the main bundle's information dictionary; empty when missing or not text.
std::string releaseVersionNumber();
std::string buildVersionNumber();
// "1.2(34)"; "()" when both are missing.
std::string versionAndBuild();
// "CFBundleName", else "Unknown App".
std::string appName();
// The machine's model as the firmware names it, else "Linux computer".
std::string deviceModel();
// The operating system's name and release, "Linux 6.1.0".
std::string getOSVersion();

// Prints name + " - time: " + seconds once the block calls its completion.
void measure(const std::string& name, const std::function<void(std::function<void()>)>& block);
// Hands the elapsed seconds to `completion` once the block calls its action.
void measure(const std::function<void(std::function<void()>)>& block, std::function<void(double)> completion);

struct AlertAction {
    enum class Style { defaultStyle, cancel };
    std::string title;
    Style style = Style::defaultStyle;
    std::function<void()> handler;  // may be empty
};

struct Alert {
    std::string title;
    std::string message;
    std::vector<AlertAction> actions;
};

// Something that can show an alert (a screen of the UI layer, or a test).
class AlertPresenter {
public:
    virtual ~AlertPresenter() = default;
    virtual void present(const Alert& alert) = 0;

    // One default-style button for the first text and a second when given; both hand the
    // tapped action to the completion.
    void presentAlert(const std::string& title, const std::string& message, const std::string& firstActionText,
                      const std::optional<std::string>& secondActionText,
                      std::function<void(const AlertAction&)> completion);
};

}  // namespace support
