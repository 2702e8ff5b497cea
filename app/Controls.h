#pragma once
// The few table-cell controls the application's popups use: a segmented control, an on/off
// switch, a bordered title button and a stepper of integers.
#include <functional>
#include <string>
#include <vector>

#include "platform/ui/View.h"

namespace tessaly {

// Segments of equal width; -1 selects none. A tap on a segment selects it and sends valueChanged.
class SegmentedControl : public platform::UIControl {
public:
    explicit SegmentedControl(std::vector<std::string> titles, QWidget* parent = nullptr);
    const std::vector<std::string>& titles() const { return titles_; }
    std::string titleForSegment(int index) const;
    int selectedSegmentIndex() const { return selected_; }
    void setSelectedSegmentIndex(int index);  // no action is sent
    int numberOfSegments() const { return int(titles_.size()); }
    QRectF segmentRect(int index) const;
    // As a tap on the segment: selects it and sends valueChanged.
    void tapSegment(int index);
    void draw(QPainter& painter, const QRectF& rect) override;

protected:
    void touchesEnded(const std::vector<platform::UITouch>& touches) override;

private:
    std::vector<std::string> titles_;
    int selected_ = -1;
};

// A switch: a tap flips it (when enabled) and sends valueChanged.
class Switch : public platform::UIControl {
public:
    explicit Switch(QWidget* parent = nullptr);
    bool isOn() const { return on_; }
    void setOn(bool on);  // no action is sent
    bool isEnabled() const { return enabled_; }
    void setEnabled(bool enabled);
    void toggle();  // as a tap
    void draw(QPainter& painter, const QRectF& rect) override;

protected:
    void touchesEnded(const std::vector<platform::UITouch>& touches) override;

private:
    bool on_ = false;
    bool enabled_ = true;
};

// A rounded button with a title (corner radius 4, border 1.5), acting on touch up inside.
class TitleButton : public platform::UIButton {
public:
    explicit TitleButton(const std::string& title, QWidget* parent = nullptr);
    void setAction(std::function<void()> action);
    void setTitle(const std::string& title);
    void setFaceColor(QColor colour) { setBackgroundColor(colour); }
    // As a tap.
    void tap() { sendActions(platform::UIControlEvent::touchUpInside); }
};

// "-" value "+" over a range; each change sends valueChanged.
class IntStepper : public platform::UIView {
public:
    IntStepper(int minimum, int maximum, QWidget* parent = nullptr);
    int value() const { return value_; }
    void setValue(int value);  // clamped, no action
    void stepUp() { step(1); }
    void stepDown() { step(-1); }
    std::function<void(int)> onChange;
    TitleButton* downButton() const { return down_; }
    TitleButton* upButton() const { return up_; }
    void layoutSubviews() override;

private:
    void step(int by);
    int minimum_, maximum_, value_ = 0;
    TitleButton* down_;
    TitleButton* up_;
};

// The popups' colours (one family with the pages).
namespace AppColours {
QColor page();        // grey 40
QColor raised();      // (62, 62, 67)
QColor border();      // grey 17
QColor accent();      // (63, 118, 137)
QColor text();        // grey 238
QColor secondary();   // grey 205
}  // namespace AppColours

// A label in the system font.
platform::UILabel* makeLabel(const std::string& text, double size, QWidget* parent, bool bold = false,
                             Qt::Alignment alignment = Qt::AlignLeft | Qt::AlignVCenter);

}  // namespace tessaly
