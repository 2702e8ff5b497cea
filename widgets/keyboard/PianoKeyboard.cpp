/*
 * Turns touches into key-down and key-up reports for a delegate, and lays out and draws the keys.
 * buildKeys discards the old keys and creates new ones from the current settings, at each layout
 * and after the changes that call for it. Touch events update a map of finger positions, and
 * updateKeys compares the keys under those fingers with each key's isDown to find what changed.
 * Slots in keysArray_ are indexed from the first note, octave_, and may be null. Highlights are a
 * separate path: they colour keys and can report them, but leave isDown and isLatched alone.
 */
#include "widgets/keyboard/PianoKeyboard.h"

#include <algorithm>
#include <cmath>

namespace faro {

using platform::InspectableValue;

PianoKeyboard::PianoKeyboard(const QRectF& frame, QWidget* parent) : UIView(frame, parent) { setUpKeyboard(); }
PianoKeyboard::PianoKeyboard(platform::Coder c, QWidget* parent) : UIView(c, parent) { setUpKeyboard(); }

// Notes still held or latched are reported up, so that a delegate that outlives the keyboard is
// not left with them sounding.
PianoKeyboard::~PianoKeyboard() { releaseSoundingKeys(); }

// Only registers handlers by name; the keys come later, from buildKeys. The handlers for latch,
// showNotes and the images just store the value, which the drawn keys pick up at the next build,
// while numberOfKeys rebuilds at once.
void PianoKeyboard::setUpKeyboard() {
    registerInspectable("latch", [this](const InspectableValue& v) { latch = platform::inspectableBool(v); });
    registerInspectable("showNotes", [this](const InspectableValue& v) { showNotes = platform::inspectableBool(v); });
    registerInspectable("whiteKeyUpImage", [this](const InspectableValue& v) { whiteKeyUpImage = platform::inspectableImage(v); });
    registerInspectable("whiteKeyDownImage", [this](const InspectableValue& v) { whiteKeyDownImage = platform::inspectableImage(v); });
    registerInspectable("blackKeyUpImage", [this](const InspectableValue& v) { blackKeyUpImage = platform::inspectableImage(v); });
    registerInspectable("blackKeyDownImage", [this](const InspectableValue& v) { blackKeyDownImage = platform::inspectableImage(v); });
    registerInspectable("blackKeyHeight", [this](const InspectableValue& v) { setBlackKeyHeight(float(platform::inspectableDouble(v))); });
    registerInspectable("blackKeyWidth", [this](const InspectableValue& v) { setBlackKeyWidth(float(platform::inspectableDouble(v))); });
    registerInspectable("numberOfKeys", [this](const InspectableValue& v) { setNumberOfKeys(int(platform::inspectableDouble(v))); });
}

// The argument is the note number of the first key, not an octave count. Rebuilding at once keeps
// noteNumber - octave_ equal to a key's index, which reset, the highlights and releaseAllKeys rely
// on.
void PianoKeyboard::setOctave(int note) {
    octave_ = note;
    buildKeys();
}

void PianoKeyboard::setNumberOfKeys(int n) {
    // Changing the count before the rebuild is harmless, since buildKeys first releases the old
    // keys by walking the old array.
    numberOfKeys_ = std::clamp(n, 12, 61);
    buildKeys();
}

namespace {
float setting(float v, float hi) {
    // std::clamp would pass NaN through, because its comparisons with NaN are false.
    if (std::isnan(v)) v = 0;
    return std::round(std::clamp(v, 0.0f, hi));  // halves away from zero
}
}  // namespace

// Maps the setting to a share of the view's height, from 0.25 to 0.75: a setting of 7 gives (7 +
// 5) * 0.05 = 0.6. Existing keys keep their size until the next build.
void PianoKeyboard::setBlackKeyHeight(float v) { blackKeyHeight_ = (setting(v, 10) + 5) * 0.05f; }

void PianoKeyboard::setBlackKeyWidth(float v) {
    blackKeyWidth_ = (setting(v, 8) + 10) * 0.05f;
    keyCornerRadius_ = blackKeyWidth_ * 8;
}

void PianoKeyboard::keyDown(int i) {
    // The delegate is held weakly; once it is gone, reports are dropped.
    if (auto d = delegate.lock()) d->pianoKeyDown(i);
}
void PianoKeyboard::keyUp(int i) {
    if (auto d = delegate.lock()) d->pianoKeyUp(i);
}

// All keys are reported up and their flags cleared before the rebuild, so buildKeys finds nothing
// sounding and does not report them a second time.
void PianoKeyboard::setLatch(bool isEnabled) {
    latch = isEnabled;
    releaseAllKeys();
    buildKeys();
}

void PianoKeyboard::toggleLatch() { setLatch(!latch); }

void PianoKeyboard::toggleShowNotes() {
    showNotes = !showNotes;
    // Labels are made in the PianoKey constructor, so showing or hiding them takes new keys.
    buildKeys();
}

std::shared_ptr<PianoKey> PianoKeyboard::key(int index) const {
    if (index < 0 || index >= int(keysArray_.size())) return nullptr;
    return keysArray_[size_t(index)];
}

// Tells whether a finger is on the key. A latched key whose finger has lifted gives false, and an
// index without a key gives no value.
std::optional<bool> PianoKeyboard::keyIsDown(int index) const {
    auto k = key(index);
    if (!k) return std::nullopt;
    return k->isDown;
}

// Stores the label by note number, so it survives a change of octave_; it appears at the next
// build. Notes outside 0...127 are ignored.
void PianoKeyboard::setLabel(int note, const std::string& text) {
    if (note >= 0 && note < 128) labels_[size_t(note)] = text;
}

// With didPlay, each key is reported up whether it sounded or not. Highlights set with resets
// false stay.
void PianoKeyboard::reset(bool didPlay) {
    for (const auto& k : keysArray_) {
        if (!k) continue;
        if (k->resetsHighLight) k->highlightLayer->backgroundColor.reset();
        if (didPlay) keyUp(k->noteNumber - octave_);
    }
    update();
}

// Old highlights are cleared before new ones are set, so a key in both sets ends up coloured.
// Notes beyond the keyboard match no key and are skipped. A played key is not marked as down, so a
// later reset(true) ends it, not releaseSoundingKeys.
void PianoKeyboard::highlightKeys(const std::vector<int>& notes, const QColor& color, bool play) {
    reset(play);
    for (int n : notes)
        for (const auto& k : keysArray_)
            if (k && k->noteNumber == n) {
                k->highlightLayer->backgroundColor = color;
                k->resetsHighLight = true;
                if (play) keyDown(k->noteNumber - octave_);
            }
    update();
}

void PianoKeyboard::highlightKeys(const std::vector<std::string>& names, const QColor& color, bool play) {
    std::vector<int> notes;
    for (const auto& n : names) notes.push_back(Note::midiNumber(n));
    highlightKeys(notes, color, play);
}

void PianoKeyboard::highlightKey(const std::string& name, const QColor& color, bool play) {
    highlightKeys(std::vector<int>{Note::midiNumber(name)}, color, play);
}

// Passing resets as false lets the colour outlast later resets, until the key is highlighted again
// with resetting on or the keys are rebuilt.
void PianoKeyboard::highlightKey(int note, const QColor& color, bool play, bool resets) {
    reset(play);
    for (const auto& k : keysArray_)
        if (k && k->noteNumber == note) {
            k->highlightLayer->backgroundColor = color;
            k->resetsHighLight = resets;
            if (play) keyDown(k->noteNumber - octave_);
        }
    update();
}

// Unlike releaseSoundingKeys, this reports silent keys as well and leaves the images as they are;
// setLatch, its caller, replaces the keys right after.
void PianoKeyboard::releaseAllKeys() {
    for (const auto& k : keysArray_) {
        if (!k) continue;
        if (k->resetsHighLight) k->highlightLayer->backgroundColor.reset();
        keyUp(k->noteNumber - octave_);
        k->isDown = false;
        k->isLatched = false;
    }
}

void PianoKeyboard::releaseSoundingKeys() {
    for (size_t i = 0; i < keysArray_.size(); ++i) {
        const auto& k = keysArray_[i];
        if (!k || !(k->isDown || k->isLatched)) continue;
        keyUp(int(i));
        k->isDown = false;
        k->isLatched = false;
        k->showImage(k->upImage);
    }
}

// A layout pass replaces the keys, so it also ends held and latched notes.
void PianoKeyboard::layoutSubviews() { buildKeys(); }

void PianoKeyboard::buildKeys() {
    // Keys held or latched are reported up before they are replaced: the rebuilt keys start up.
    releaseSoundingKeys();
    const int n = numberOfKeys_;
    whiteKeyCount_ = 0;
    // A finger still resting on the view is forgotten here; its next move adds it again and can
    // press a new key.
    currentTouches_.clear();
    // One slot more than there are keys, so the last stays null and loops over the array must
    // check for it.
    keysArray_.assign(size_t(n) + 1, nullptr);
    for (int j = 0; j < n; ++j) whiteKeyCount_ += isWhitePitchClass(j);
    isMultipleTouchEnabled = true;
    setClipsToBounds(true);
    layer()->removeAllSublayers();
    const QRectF b = bounds();
    // White keys share the full width: 24 keys include 14 white ones, so a view 280 wide gives w =
    // 20, and a width share of 0.6 gives black keys 12 wide.
    const double w = whiteKeyCount_ ? b.width() / whiteKeyCount_ : 0;
    const double bh = b.height() * blackKeyHeight_, bw = w * blackKeyWidth_;
    accessibility_.clear();
    update();
    if (n == 0) return;
    const PianoKeyImages images{whiteKeyUpImage, whiteKeyDownImage, blackKeyUpImage, blackKeyDownImage};
    // Notes outside 0...127 have no label.
    auto labelOf = [this](int note) { return note >= 0 && note < 128 ? labels_[size_t(note)] : std::nullopt; };
    double x = 0;
    for (int j = 0; j < n; ++j) {
        if (!isWhitePitchClass(j)) continue;
        const int note = octave_ + j;
        auto k = std::make_shared<PianoKey>(Qt::white, PianoKeyType::white, showNotes, note, labelOf(note), images,
                                            QRectF(x + 0.5, 0, w, b.height() - 1), keyCornerRadius_, QSizeF());
        x += w;
        keysArray_[size_t(j)] = k;
        layer()->addSublayer(k->imageLayer);
        if (showNotes) {
            const QRectF f = k->imageLayer->frame;
            accessibility_.push_back({labelOf(note), QRectF(mapTo(window(), f.topLeft().toPoint()), f.size())});
        }
    }
    // Black keys go in a second pass so that their layers lie above the white ones. Here x is the
    // boundary between the two neighbouring white keys.
    x = 0;
    for (int k = 0; k < n; ++k) {
        if (isWhitePitchClass(k)) {
            x += w;
            continue;
        }
        const int note = octave_ + k;
        const double half = bw / 2;
        // A larger offset moves the key left of centre. With bw at 12, C# starts 7.2 before the
        // boundary and D# 4.8, which spreads the pair apart; F# and A# do the same around a
        // centred G#.
        double offset = half;
        switch (((note % 12) + 12) % 12) {
            case 1: offset = half + 0.1 * bw; break;
            case 3: offset = half - 0.1 * bw; break;
            case 6: offset = half + 0.11 * bw; break;
            case 10: offset = half - 0.11 * bw; break;
            default: break;
        }
        auto key = std::make_shared<PianoKey>(Qt::black, PianoKeyType::black, showNotes, note, labelOf(note), images,
                                              QRectF(x - offset, 0, bw, bh), keyCornerRadius_, QSizeF(bw, bh));
        keysArray_[size_t(k)] = key;
        layer()->addSublayer(key->imageLayer);
    }
}

// Works out the pressed keys afresh from all fingers, then acts only on differences from isDown.
// Two fingers on one key therefore count once, and the key goes up when the last one leaves. A
// finger sliding across releases one key and presses the next.
void PianoKeyboard::updateKeys() {
    const int n = numberOfKeys_;
    std::vector<bool> pressed(size_t(n), false);
    for (const auto& [id, p] : currentTouches_) {
        std::optional<int> candidate;
        for (int j = 0; j < n && j < int(keysArray_.size()); ++j) {
            const auto& k = keysArray_[size_t(j)];
            if (k && k->imageLayer->frame.contains(p)) {
                candidate = j;
                // Black keys overlap white ones and win: a white hit is kept while the scan goes
                // on, but a black hit ends it.
                if (!isWhitePitchClass(j)) break;
            }
        }
        if (candidate) pressed[size_t(*candidate)] = true;
    }
    for (int i = 0; i < n && i < int(keysArray_.size()); ++i) {
        const auto& k = keysArray_[size_t(i)];
        if (!k || k->isDown == pressed[size_t(i)]) continue;
        // In latch mode only presses act: the first tap reports down and latches, the next reports
        // up and unlatches. Lifting the finger is silent.
        if (latch) {
            if (pressed[size_t(i)]) {
                if (k->isLatched) {
                    keyUp(i);
                    k->showImage(k->upImage);
                    k->isLatched = false;
                } else {
                    keyDown(i);
                    k->showImage(k->downImage);
                    k->isLatched = true;
                }
            }
        } else if (pressed[size_t(i)]) {
            keyDown(i);
            k->showImage(k->downImage);
        } else {
            keyUp(i);
            k->showImage(k->upImage);
        }
        // Updated in latch mode too, since otherwise the next tap on the same key would not count
        // as a change.
        k->isDown = pressed[size_t(i)];
    }
    update();
}

void PianoKeyboard::touchesBegan(const std::vector<platform::UITouch>& touches) {
    for (const auto& t : touches) currentTouches_[t.id] = t.location;
    updateKeys();
}
void PianoKeyboard::touchesMoved(const std::vector<platform::UITouch>& touches) {
    for (const auto& t : touches) currentTouches_[t.id] = t.location;
    updateKeys();
}
void PianoKeyboard::touchesEnded(const std::vector<platform::UITouch>& touches) {
    // The finger is removed first, so updateKeys no longer finds it and lets its key go up.
    for (const auto& t : touches) currentTouches_.erase(t.id);
    updateKeys();
}
void PianoKeyboard::touchesCancelled(const std::vector<platform::UITouch>& touches) {
    for (const auto& t : touches) currentTouches_.erase(t.id);
    updateKeys();
}

void PianoKeyboard::hideEvent(QHideEvent* e) {
    UIView::hideEvent(e);  // cancels the touches: held keys go up
    releaseSoundingKeys();  // and latched notes stop with the keyboard out of sight
}

PianoKeyboardDarkMode::PianoKeyboardDarkMode(const QRectF& frame, QWidget* parent) : PianoKeyboard(frame, parent) {
    setUpDarkMode();
}
PianoKeyboardDarkMode::PianoKeyboardDarkMode(platform::Coder c, QWidget* parent) : PianoKeyboard(c, parent) {
    setUpDarkMode();
}

void PianoKeyboardDarkMode::setUpDarkMode() {
    registerInspectable("darkMode", [this](const InspectableValue& v) { setDarkMode(platform::inspectableBool(v)); });
    auto image = [this](const char* name, platform::UIImagePtr PianoKeyboardDarkMode::*member) {
        // The member pointer is captured by value, because the handler outlives this helper
        // lambda.
        registerInspectable(name, [this, member](const InspectableValue& v) { this->*member = platform::inspectableImage(v); });
    };
    image("whiteKeyUpDarkModeImage", &PianoKeyboardDarkMode::whiteKeyUpDarkModeImage);
    image("whiteKeyDownDarkModeImage", &PianoKeyboardDarkMode::whiteKeyDownDarkModeImage);
    image("blackKeyUpDarkModeImage", &PianoKeyboardDarkMode::blackKeyUpDarkModeImage);
    image("blackKeyDownDarkModeImage", &PianoKeyboardDarkMode::blackKeyDownDarkModeImage);
    image("whiteKeyUpLightModeImage", &PianoKeyboardDarkMode::whiteKeyUpLightModeImage);
    image("whiteKeyDownLightkModeImage", &PianoKeyboardDarkMode::whiteKeyDownLightkModeImage);
    image("blackKeyUpLightModeImage", &PianoKeyboardDarkMode::blackKeyUpLightModeImage);
    image("blackKeyDownLightModeImage", &PianoKeyboardDarkMode::blackKeyDownLightModeImage);
}

// Copies the chosen set into the four images that buildKeys reads, without rebuilding: keys
// already drawn keep theirs until the next build. An image assigned to a set later has no effect
// until this runs again. A null entry makes PianoKey paint its default image.
void PianoKeyboardDarkMode::setDarkMode(bool on) {
    darkMode_ = on;
    whiteKeyUpImage = on ? whiteKeyUpDarkModeImage : whiteKeyUpLightModeImage;
    whiteKeyDownImage = on ? whiteKeyDownDarkModeImage : whiteKeyDownLightkModeImage;
    blackKeyUpImage = on ? blackKeyUpDarkModeImage : blackKeyUpLightModeImage;
    blackKeyDownImage = on ? blackKeyDownDarkModeImage : blackKeyDownLightModeImage;
}

}  // namespace faro
