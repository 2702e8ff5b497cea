#pragma once
// Small drawing and view helpers of the host's screens: a dot, the two-colour gradient, an image
// at an alpha, button images from the interface images, and adding a child controller's view.
#include <QColor>
#include <QLinearGradient>
#include <QPointF>
#include <memory>
#include <string>

#include "platform/ui/Image.h"
#include "platform/ui/View.h"
#include "platform/ui/ViewController.h"

class QPainter;

namespace tessaly {

// A full circle of radius 6 around `at`, stroked and filled in `colour`; the painter's state is
// as it was afterwards.
void drawDot(QPainter& painter, QPointF at, const QColor& colour);

// From `from` at `start` (location 0) to `to` at `end` (location 1).
QLinearGradient gradientFromColors(const QColor& from, const QColor& to, QPointF start, QPointF end);

// A new image of the same size and scale: `image` drawn at `alpha` over transparency.
platform::UIImagePtr imageWithAlpha(const platform::UIImage& image, double alpha);

// The interface image `imageName` (the name carries its extension) as the button's image, fitted
// inside it and inset by the paddings left and right, top and bottom. A missing image, or a file
// that is no image, leaves the button as it was.
void setButtonImage(platform::UIButton& button, const std::string& imageName, double widthPadding, double heightPadding);
// The same image as the button's background in `state`.
void setButtonBGImage(platform::UIButton& button, const std::string& imageName, platform::UIControlState state);

// Puts the child's view into the parent's and the child among the parent's children.
void addAndSetView(platform::UIViewController& parent, const std::shared_ptr<platform::UIViewController>& child);

}  // namespace tessaly
