#pragma once
// Touch buttons showing an image over a background colour: momentary, toggle and multi-stage,
// plus a rounded platform-style button.
#include <functional>
#include <optional>
#include <vector>

#include "platform/ui/View.h"

namespace faro {

class ButtonBase : public platform::UIView {
public:
    explicit ButtonBase(const QRectF& frame = {}, QWidget* parent = nullptr);
    explicit ButtonBase(platform::Coder, QWidget* parent = nullptr);
    platform::UIViewContentMode imageContentMode = platform::UIViewContentMode::scaleAspectFit;
    void updateImage(platform::UIImagePtr image);
    platform::UIImageView* imageView() const { return imageView_; }
    void layoutSubviews() override;

private:
    void initFunctions();
    platform::UIImageView* imageView_ = nullptr;
};

class MomentaryButton : public ButtonBase {
public:
    explicit MomentaryButton(const QRectF& frame = {}, QWidget* parent = nullptr);
    explicit MomentaryButton(platform::Coder, QWidget* parent = nullptr);

    std::function<void(bool)> callback = [](bool) {};
    std::function<void(bool)> secondaryCallback = [](bool) {};
    platform::UIImagePtr onImage, offImage;
    QColor onColor{66, 193, 247};
    QColor offColor{15, 46, 63};

    bool isPressed() const { return pressed_; }
    // Shows a state without running a callback (states pushed from outside).
    virtual void updateUIState(bool isPressed);
    void refreshUIState() { updateUIState(isPressed()); }
    void layoutSubviews() override;

protected:
    void touchesBegan(const std::vector<platform::UITouch>&) override;
    void touchesEnded(const std::vector<platform::UITouch>&) override;
    void touchesCancelled(const std::vector<platform::UITouch>&) override;
    void showState(bool isPressed) { MomentaryButton::updateUIState(isPressed); }
    void press(bool down);
    bool pressed_ = false;

private:
    void setUpMomentary();
};

class ToggleButton : public MomentaryButton {
public:
    using MomentaryButton::MomentaryButton;

protected:
    void touchesBegan(const std::vector<platform::UITouch>&) override;
    void touchesEnded(const std::vector<platform::UITouch>&) override {}
    void touchesCancelled(const std::vector<platform::UITouch>&) override {}
};

// A toggle drawn as a switch: an accent track with the thumb at the right when on, a dim
// track with the thumb at the left when off, so the state reads by position as well as colour.
class ToggleSwitch : public ToggleButton {
public:
    explicit ToggleSwitch(const QRectF& frame = {}, QWidget* parent = nullptr);
    explicit ToggleSwitch(platform::Coder, QWidget* parent = nullptr);

    QColor trackOnColour{63, 118, 137};
    QColor trackOffColour{48, 48, 48};
    QColor thumbOnColour{238, 238, 238};
    QColor thumbOffColour{120, 120, 120};
    QColor borderColour{34, 34, 34};

    // Where the track and the thumb are drawn for the present state.
    QRectF trackRect() const;
    QRectF thumbRect() const;
    void draw(QPainter& painter, const QRectF& rect) override;

private:
    void setUpSwitch();
};

class MultiStageButton : public ButtonBase {
public:
    explicit MultiStageButton(const QRectF& frame = {}, QWidget* parent = nullptr);
    explicit MultiStageButton(platform::Coder, QWidget* parent = nullptr);

    int stageValue = 0;
    int numberOfStages = 3;
    platform::UIImagePtr offImage;
    std::optional<QColor> offColour;
    platform::UIImagePtr highlightImage;
    std::optional<QColor> highlightColour;
    std::vector<platform::UIImagePtr> stageImages;
    std::vector<QColor> stageBGColours{platform::SystemColor::green(), platform::SystemColor::yellow(),
                                       platform::SystemColor::red()};
    std::function<void(int)> multiStageCallback = [](int) {};

    void refreshUIState();
    void updateButtonVisualState(int value);
    void layoutSubviews() override;

protected:
    void touchesBegan(const std::vector<platform::UITouch>&) override;
    void touchesEnded(const std::vector<platform::UITouch>&) override;
    void touchesCancelled(const std::vector<platform::UITouch>&) override { refreshUIState(); }

private:
    void setUpStages();
};

// A control with a title, rounded corners (4 points) and a 1.5-point border.
class RoundedUIButton : public platform::UIControl {
public:
    explicit RoundedUIButton(const QRectF& frame = {}, QWidget* parent = nullptr);
    explicit RoundedUIButton(platform::Coder, QWidget* parent = nullptr);
    std::string title;
    QColor titleColor = Qt::white;
    void draw(QPainter& painter, const QRectF& rect) override;

private:
    void setUpRounded();
};

}  // namespace faro
