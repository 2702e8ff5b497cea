#pragma once
// The main screen's info panel: what each control of the keyboard strip does and how a MIDI
// keyboard plays the instrument, in a black-bordered box over the dimmed screen.
#include <string>
#include <utility>
#include <vector>

#include "app/Controls.h"
#include "platform/ui/ViewController.h"

namespace tessaly {

class InfoController : public platform::UIViewController {
public:
    // Each line: what to touch, what it does.
    static const std::vector<std::pair<std::string, std::string>>& lines();

    void loadView() override;
    void viewDidLoad() override;

    platform::UIView* moreView() const { return moreView_; }
    TitleButton* closeButton() const { return close_; }
    void closePressed();

private:
    platform::UIView* moreView_ = nullptr;
    TitleButton* close_ = nullptr;
};

}  // namespace tessaly
