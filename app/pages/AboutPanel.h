#pragma once
// The About page: the glitching title, link buttons that open the desktop's URL handler, and the
// support mail (a mailto: address whose body carries the installation id). In the plug-in the
// five link buttons only say to open the application; policy and terms do nothing there.
#include <QUrl>

#include <functional>
#include <memory>
#include <string>

#include "app/pages/AnimatedLabels.h"
#include "app/pages/PageParts.h"
#include "app/pages/PagesModel.h"
#include "platform/ui/ViewController.h"
#include "widgets/Buttons.h"

namespace tessaly {

// The page's addresses: settings with these defaults, overridden member by member from
// <config folder>/about.json (a missing or non-text member keeps its default).
struct AboutSettings {
    std::string websiteURL = "https://tessaly.example/oxal-synth";
    std::string moreAppsURL = "https://tessaly.example/apps";
    std::string tutorialURL = "https://tessaly.example/oxal-synth/tutorial";
    // The framework-code button's own page (a button named so must not open the tutorial).
    std::string frameworkCodeURL = "https://tessaly.example/framework";
    std::string policyURL = "https://tessaly.example/privacy";
    std::string termsURL = "https://tessaly.example/terms";
    std::string supportMailAddress = "support@tessaly.example";
    std::string appName = "Oxal Synth";

    static AboutSettings fromText(const std::string& text);
    static std::string defaultFile();
    // The defaults when the file is missing, too large or damaged.
    static AboutSettings load(const std::string& file = defaultFile());
};

class AboutViewController : public platform::UIViewController, public PageAppearance {
public:
    static constexpr const char* kExtensionAlertTitle = "AUv3 Mode";
    static constexpr const char* kExtensionAlertMessage = "Please open the standalone app to visit links. Thank you :)";

    AboutSettings settings = AboutSettings::load();
    // Whether links open (the application) or ask for the application (the plug-in), and the
    // installation id; weak: the root owns the model.
    std::weak_ptr<PagesModel> model;
    // Hands a checked address to the desktop; replaceable for tests.
    std::function<bool(const QUrl&)> openURL;

    AboutViewController();
    void loadView() override;
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewDidAppear(bool) override {}
    void viewWillDisappear(bool animated) override;

    // Button actions.
    void viewAppWebsiteTapped();
    void moreAppsTapped();
    void watchVideoTapped();
    void watchTutorialTapped();
    void tessalyCodeTapped();
    void contactUsTapped();
    void policyAction();
    void termsAction();

    // Opens an http or https address; anything else does nothing and answers false.
    bool openURLString(const std::string& text);
    bool isStandalone() const;

    GlitchLabel* glitchLabel() const { return glitch_; }
    faro::RoundedUIButton* appWebsiteButton() const { return website_; }
    platform::UIButton* policyButton() const { return policy_; }
    platform::UIButton* termsButton() const { return terms_; }
    // The six link and mail buttons in their order on the page.
    const std::vector<faro::RoundedUIButton*>& linkButtons() const { return links_; }

private:
    void link(const std::string& address);
    GlitchLabel* glitch_ = nullptr;
    faro::RoundedUIButton* website_ = nullptr;
    platform::UIButton *policy_ = nullptr, *terms_ = nullptr;
    std::vector<faro::RoundedUIButton*> links_;
    std::shared_ptr<void> mail_;
};

}  // namespace tessaly
