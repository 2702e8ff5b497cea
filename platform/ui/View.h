#pragma once
// The view layer over Qt widgets: views with a layout pass and a root layer, values set by name
// after creation (as interface files do), touches (mouse as one touch), tracking controls with
// value-changed actions, image views, labels, and the responder walk.
#include <QColor>
#include <QElapsedTimer>
#include <QFont>
#include <QMarginsF>
#include <QWidget>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "platform/ui/Image.h"
#include "platform/ui/Layer.h"

namespace platform {

// Marks the constructor that interface files use (the platform's init(coder:)).
struct Coder {};

using InspectableValue = std::variant<bool, double, std::string, QColor, UIImagePtr>;
using InspectableList = std::vector<std::pair<std::string, InspectableValue>>;

bool inspectableBool(const InspectableValue& v);
double inspectableDouble(const InspectableValue& v);
std::string inspectableString(const InspectableValue& v);
QColor inspectableColor(const InspectableValue& v);
UIImagePtr inspectableImage(const InspectableValue& v);

// The platform's named colours.
namespace SystemColor {
QColor background();  // the system background (black in the dark appearance this system uses)
QColor blue();
QColor green();
QColor yellow();
QColor red();
QColor lightGray();
}  // namespace SystemColor

// A font by family name at a size in points; absent when the family is not installed.
// "VCROSDMono" and "VCR OSD Mono" name the on-screen-display face (Terminus, else DejaVu Sans Mono).
std::optional<QFont> fontNamed(const std::string& name, double size);
QFont systemFont(double size, bool bold = false);
// Pixel-exact point size (points are logical pixels here).
void setFontSize(QFont& font, double size);

struct UITouch {
    int id = 0;
    QPointF location;       // in the receiving view
    QPointF startLocation;  // where it began
};

class UIViewController;
class UIImageView;

class UIResponder {
public:
    virtual ~UIResponder() = default;
    virtual UIResponder* next() const = 0;
};

enum class UIViewContentMode { scaleToFill = 0, scaleAspectFit = 1, scaleAspectFill = 2, redraw = 3, center = 4 };

class UIView : public QWidget, public UIResponder {
public:
    explicit UIView(const QRectF& frame = {}, QWidget* parent = nullptr);
    explicit UIView(Coder, QWidget* parent = nullptr);
    ~UIView() override;

    // Frame in the superview, bounds in own coordinates (points = logical pixels).
    QRectF frame() const { return QRectF(geometry()); }
    void setFrame(const QRectF& frame);
    QRectF bounds() const { return QRectF(QPointF(0, 0), QSizeF(size())); }
    void addSubview(UIView* view);
    UIView* superview() const { return dynamic_cast<UIView*>(parentWidget()); }

    // Runs on every size change and when asked; the first one before the first paint.
    virtual void layoutSubviews() {}
    void setNeedsLayout() { needsLayout_ = true; update(); }
    void layoutIfNeeded();
    void setNeedsDisplay() { update(); }
    // Custom drawing inside the view's layer, before its sublayers.
    virtual void draw(QPainter& painter, const QRectF& rect);

    const CALayerPtr& layer() const { return layer_; }
    std::optional<QColor> backgroundColor() const { return layer_->backgroundColor; }
    void setBackgroundColor(std::optional<QColor> colour) { layer_->backgroundColor = colour; update(); }
    bool clipsToBounds() const { return layer_->masksToBounds; }
    void setClipsToBounds(bool clip) { layer_->masksToBounds = clip; update(); }
    QColor tintColor() const;
    void setTintColor(std::optional<QColor> colour) { tint_ = colour; update(); }
    UIViewContentMode contentMode = UIViewContentMode::scaleToFill;
    bool isUserInteractionEnabled() const { return interaction_; }
    void setUserInteractionEnabled(bool on) { interaction_ = on; }
    bool isMultipleTouchEnabled = false;
    // A scale about the centre applied when drawing (the platform's scale transform).
    double scale() const { return scale_; }
    virtual void setScale(double s) { scale_ = s; update(); }
    bool translatesAutoresizingMaskIntoConstraints = true;

    // Interface-file values: each class registers the names it accepts.
    bool setValueForKey(const std::string& key, const InspectableValue& value);
    bool hasInspectable(const std::string& key) const { return inspectables_.count(key) != 0; }

    // Double taps (made from interface files only, as the platform's recogniser).
    void setDoubleTapAction(std::function<void()> action);
    // Single taps (a touch that ends where it began). A view given a tap action takes clicks
    // even when its class lets them through by default (labels, image views).
    void setTapAction(std::function<void()> action);

    // The controller whose root view this is (set by the controller).
    UIViewController* viewController() const { return controller_; }
    UIResponder* next() const override;

    // Live touches, by id.
    const std::map<int, UITouch>& liveTouches() const { return touches_; }
    // Ends every live touch as cancelled (hiding, losing the window, an explicit reset).
    void cancelAllTouches();

protected:
    void registerInspectable(const std::string& key, std::function<void(const InspectableValue&)> setter);
    virtual void touchesBegan(const std::vector<UITouch>&) {}
    virtual void touchesMoved(const std::vector<UITouch>&) {}
    virtual void touchesEnded(const std::vector<UITouch>&) {}
    virtual void touchesCancelled(const std::vector<UITouch>&) {}

    bool event(QEvent* e) override;
    void paintEvent(QPaintEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void showEvent(QShowEvent* e) override;
    void hideEvent(QHideEvent* e) override;
    void changeEvent(QEvent* e) override;

private:
    friend class UIViewController;
    void setUp();
    void routeBegan(std::vector<UITouch> t);
    void routeMoved(std::vector<UITouch> t);
    void routeEnded(std::vector<UITouch> t, bool cancelled);
    void noteTap(const UITouch& t);

    CALayerPtr layer_;
    double scale_ = 1.0;
    std::optional<QColor> tint_;
    bool interaction_ = true;
    bool needsLayout_ = true;
    bool inLayout_ = false;
    std::map<std::string, std::function<void(const InspectableValue&)>> inspectables_;
    std::map<int, UITouch> touches_;
    std::function<void()> doubleTap_;
    std::function<void()> tap_;
    QElapsedTimer lastTap_;
    QRectF dirtyRect_;
    QPointF lastTapAt_;
    UIViewController* controller_ = nullptr;
};

// Makes a view the way an interface file does: the coder constructor, then the values by name
// in file order (unknown names print a line and are skipped). The first layout follows later.
template <class T, class... Args>
std::unique_ptr<T> instantiateFromInterface(const InspectableList& values, Args&&... args) {
    auto view = std::make_unique<T>(Coder{}, std::forward<Args>(args)...);
    for (const auto& [key, value] : values) view->setValueForKey(key, value);
    return view;
}

enum class UIControlEvent { valueChanged = 1 << 12, touchDown = 1 << 0, touchUpInside = 1 << 6 };

// A view that tracks one touch at a time and sends actions.
class UIControl : public UIView {
public:
    using UIView::UIView;
    int addTarget(UIControlEvent event, std::function<void()> action);
    void removeTarget(int token);
    void sendActions(UIControlEvent event);
    bool isTracking() const { return tracking_.has_value(); }

    virtual bool beginTracking(const UITouch& touch);
    virtual bool continueTracking(const UITouch& touch);
    virtual void endTracking(const UITouch* touch);
    virtual void cancelTracking();

protected:
    void touchesBegan(const std::vector<UITouch>& touches) override;
    void touchesMoved(const std::vector<UITouch>& touches) override;
    void touchesEnded(const std::vector<UITouch>& touches) override;
    void touchesCancelled(const std::vector<UITouch>& touches) override;

private:
    struct Target {
        int token;
        UIControlEvent event;
        std::function<void()> action;
    };
    std::vector<Target> targets_;
    int nextToken_ = 1;
    std::optional<int> tracking_;
};

enum class UIControlState { normal = 0, highlighted = 1, disabled = 2, selected = 4 };

// A control with a title for its normal state, optionally underlined, an image, and background
// images by state.
class UIButton : public UIControl {
public:
    explicit UIButton(const QRectF& frame = {}, QWidget* parent = nullptr);
    std::optional<std::string> title;
    bool titleUnderlined = false;
    QColor titleColor = Qt::white;
    QFont titleFont;
    UIImageView* imageView() const { return imageView_; }
    // How far the image view keeps from the bounds.
    QMarginsF imageEdgeInsets() const { return imageInsets_; }
    void setImageEdgeInsets(QMarginsF insets);
    bool isSelected() const { return selected_; }
    void setSelected(bool selected);
    // Disabled, else highlighted while a touch tracks, else selected, else normal.
    UIControlState state() const;
    // Drawn over the bounds under the title; a state without one shows the normal state's.
    void setBackgroundImage(UIImagePtr image, UIControlState state);
    UIImagePtr backgroundImage(UIControlState state) const;
    void layoutSubviews() override;
    void draw(QPainter& painter, const QRectF& rect) override;
    bool beginTracking(const UITouch& touch) override;
    void endTracking(const UITouch* touch) override;
    void cancelTracking() override;

private:
    UIImageView* imageView_ = nullptr;
    QMarginsF imageInsets_;
    bool selected_ = false;
    std::map<UIControlState, UIImagePtr> backgrounds_;
};

// A view whose content is larger than its bounds, shown from an offset.
class UIScrollView : public UIView {
public:
    explicit UIScrollView(const QRectF& frame = {}, QWidget* parent = nullptr);
    QSizeF contentSize;
    QMarginsF contentInset;
    QPointF contentOffset() const { return offset_; }
    // Animated moves take 0.3 s on the event loop.
    void setContentOffset(QPointF offset, bool animated);

private:
    QPointF offset_;
    QObject* animation_ = nullptr;
};

// Shows one image with a content mode.
class UIImageView : public UIView {
public:
    explicit UIImageView(const QRectF& frame = {}, QWidget* parent = nullptr);
    const UIImagePtr& image() const { return image_; }
    void setImage(UIImagePtr image) { image_ = std::move(image); update(); }
    // Where the image lands in the bounds under the content mode.
    QRectF imageRect() const;
    void draw(QPainter& painter, const QRectF& rect) override;

private:
    UIImagePtr image_;
};

// Text in a font and colour, aligned in the bounds.
class UILabel : public UIView {
public:
    explicit UILabel(const QRectF& frame = {}, QWidget* parent = nullptr);
    explicit UILabel(Coder, QWidget* parent = nullptr);
    std::string text() const { return text_; }
    void setText(std::string text) { text_ = std::move(text); update(); }
    const QFont& font() const { return font_; }
    double fontSize() const { return fontSize_; }
    void setFont(const QFont& font, double size) { font_ = font; fontSize_ = size; update(); }
    QColor textColor() const { return textColor_; }
    void setTextColor(QColor c) { textColor_ = c; update(); }
    Qt::Alignment textAlignment = Qt::AlignLeft | Qt::AlignVCenter;
    // Lines longer than the bounds break at spaces, or inside a word too long for a line.
    bool wordWrap = false;
    // With wordWrap: the lines after the first of each wrapped line are indented by this much,
    // and lines the text breaks itself ('\n') are set apart by paragraphSpacing.
    double hangingIndent = 0;
    double paragraphSpacing = 0;
    // One line that is wider than the bounds is drawn smaller, down to minimumScaleFactor of the
    // font's size, rather than cut.
    bool adjustsFontSizeToFitWidth = false;
    double minimumScaleFactor = 0.7;
    // The height the text takes at `width`, wrapped when wordWrap is set.
    double textHeight(double width) const;
    void draw(QPainter& painter, const QRectF& rect) override;

private:
    void setUpLabel();
    QFont sizedFont() const;
    std::string text_;
    QFont font_;
    double fontSize_ = 17;
    QColor textColor_ = Qt::white;
};

}  // namespace platform
