/*
 * Declares two text views whose look can be set from code or through inspectable properties.
 * ScaledLabel has plain fields that are read at layout, while VersionLabel has setters that update
 * its inner label at once.
 */
#pragma once
// A label whose font follows its size, and a view showing the bundle's version.
#include <string>

#include "platform/ui/View.h"

namespace faro {

class ScaledLabel : public platform::UILabel {
public:
    explicit ScaledLabel(const QRectF& frame = {}, QWidget* parent = nullptr);
    explicit ScaledLabel(platform::Coder, QWidget* parent = nullptr);
    // Fraction of the frame's height, or of its width with scaleToWidth. Both fields are read in
    // layoutSubviews, so a change shows after the next layout.
    float fontScale = 0.8f;
    bool scaleToWidth = false;
    void layoutSubviews() override;

private:
    void setUpScaled();
};

class VersionLabel : public platform::UIView {
public:
    explicit VersionLabel(const QRectF& frame = {}, QWidget* parent = nullptr);
    explicit VersionLabel(platform::Coder, QWidget* parent = nullptr);

    bool showBuild() const { return showBuild_; }
    void setShowBuild(bool on) { showBuild_ = on; updateText(); }
    bool showVersionText() const { return showVersionText_; }
    void setShowVersionText(bool on) { showVersionText_ = on; updateText(); }
    float fontSize() const { return fontSize_; }
    void setFontSize(float size) { fontSize_ = size; updateFont(); }
    QColor fontColour() const { return fontColour_; }
    void setFontColour(QColor c) { fontColour_ = c; updateFont(); }
    std::string fontName() const { return fontName_; }
    // Name, size and colour are applied together by updateFont, so these setters may be called in
    // any order.
    void setFontName(std::string name) { fontName_ = std::move(name); updateFont(); }

    std::string textToShow() const;
    platform::UILabel* textLabel() const { return label_; }
    void layoutSubviews() override;

private:
    void setUpVersion();
    void updateText();
    void updateFont();
    bool showBuild_ = false;
    float fontSize_ = 22;
    QColor fontColour_ = Qt::black;
    std::string fontName_ = "Courier";
    bool showVersionText_ = false;
    std::string build_, version_;
    // Created in setUpVersion with this view as its parent; both constructors call that before any
    // setter can run.
    platform::UILabel* label_ = nullptr;
};

}  // namespace faro
