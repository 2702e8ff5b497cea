#pragma once
// The multi-touch piano keyboard: 12 to 61 keys from a first note, any number of fingers, latch
// mode, labels, highlights; it reports key indices (0 = the first note) to its delegate.
#include <array>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/View.h"
#include "widgets/keyboard/PianoKey.h"

namespace faro {

class PianoKeyboardDelegate {
public:
    virtual ~PianoKeyboardDelegate() = default;
    virtual void pianoKeyDown(int index) = 0;
    virtual void pianoKeyUp(int index) = 0;
};

struct AccessibilityElement {
    std::optional<std::string> identifier;
    QRectF frame;  // in window coordinates
};

class PianoKeyboard : public platform::UIView {
public:
    explicit PianoKeyboard(const QRectF& frame = {}, QWidget* parent = nullptr);
    explicit PianoKeyboard(platform::Coder, QWidget* parent = nullptr);
    ~PianoKeyboard() override;

    std::weak_ptr<PianoKeyboardDelegate> delegate;
    bool latch = false;
    bool showNotes = true;
    platform::UIImagePtr whiteKeyUpImage, whiteKeyDownImage, blackKeyUpImage, blackKeyDownImage;

    int octave() const { return octave_; }
    void setOctave(int note);
    int numberOfKeys() const { return numberOfKeys_; }
    void setNumberOfKeys(int n);
    float blackKeyHeight() const { return blackKeyHeight_; }
    void setBlackKeyHeight(float setting);  // a setting 0...10
    float blackKeyWidth() const { return blackKeyWidth_; }
    void setBlackKeyWidth(float setting);   // a setting 0...8
    double keyCornerRadius() const { return keyCornerRadius_; }
    int whiteKeyCount() const { return whiteKeyCount_; }

    void setLatch(bool isEnabled);
    void toggleLatch();
    void toggleShowNotes();
    std::optional<bool> keyIsDown(int index) const;
    void setLabel(int note, const std::string& text);

    void highlightKeys(const std::vector<int>& noteNumbers, const QColor& color, bool play);
    void highlightKeys(const std::vector<std::string>& noteNames, const QColor& color, bool play);
    void highlightKey(const std::string& noteName, const QColor& color, bool play);
    void highlightKey(int noteNumber, const QColor& color, bool play, bool resets);
    void reset(bool didPlay);

    // The key at an index (absent outside the keys or before the first layout).
    std::shared_ptr<PianoKey> key(int index) const;
    const std::vector<AccessibilityElement>& accessibilityElements() const { return accessibility_; }

    void layoutSubviews() override;

protected:
    void touchesBegan(const std::vector<platform::UITouch>& touches) override;
    void touchesMoved(const std::vector<platform::UITouch>& touches) override;
    void touchesEnded(const std::vector<platform::UITouch>& touches) override;
    void touchesCancelled(const std::vector<platform::UITouch>& touches) override;
    void hideEvent(QHideEvent* e) override;

private:
    void setUpKeyboard();
    void buildKeys();
    void updateKeys();
    void releaseAllKeys();
    // Reports every key that sounds (down or latched) as up and clears it.
    void releaseSoundingKeys();
    void keyDown(int i);
    void keyUp(int i);

    std::vector<std::shared_ptr<PianoKey>> keysArray_;
    std::map<int, QPointF> currentTouches_;
    int octave_ = 60;
    int numberOfKeys_ = 24;
    float blackKeyHeight_ = 0.6f;
    float blackKeyWidth_ = 0.6f;
    int whiteKeyCount_ = 0;
    double keyCornerRadius_ = 0;
    std::array<std::optional<std::string>, 128> labels_;
    std::vector<AccessibilityElement> accessibility_;
};

// Two full sets of key images, one chosen by `darkMode` into the keyboard's four images.
class PianoKeyboardDarkMode : public PianoKeyboard {
public:
    explicit PianoKeyboardDarkMode(const QRectF& frame = {}, QWidget* parent = nullptr);
    explicit PianoKeyboardDarkMode(platform::Coder, QWidget* parent = nullptr);

    bool darkMode() const { return darkMode_; }
    void setDarkMode(bool on);
    platform::UIImagePtr whiteKeyUpDarkModeImage, whiteKeyDownDarkModeImage, blackKeyUpDarkModeImage,
        blackKeyDownDarkModeImage;
    platform::UIImagePtr whiteKeyUpLightModeImage, whiteKeyDownLightkModeImage, blackKeyUpLightModeImage,
        blackKeyDownLightModeImage;

private:
    void setUpDarkMode();
    bool darkMode_ = true;
};

}  // namespace faro
