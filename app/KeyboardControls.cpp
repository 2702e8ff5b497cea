/*
 * Joins an on-screen piano and its octave and hold strip to a hosted instrument unit. A strip
 * button updates the strip's own state and then tells the delegate, which moves the piano or
 * switches its latch; piano keys become MIDI notes through the base class. Loading the view
 * creates the piano and hands over the plug-in container, so start() does that before it loads the
 * unit. Saved settings wait in a member until the engine exists.
 */
#include "app/KeyboardControls.h"

#include <algorithm>

#include "app/Layout.h"
#include "host/UserDefaults.h"

namespace tessaly {

void KeyboardControls::loadView() {
    auto* root = new LayoutHookView();
    root->onLayout = [this] { layout(); };
    setView(root);
}

void KeyboardControls::viewDidLoad() {
    auto* root = view();
    topHalf_ = new platform::UIView(QRectF(), root);
    bottomHalf_ = new platform::UIView(QRectF(), root);
    octaveTitleLabel_ = makeLabel("OCTAVE", 11, topHalf_, true, Qt::AlignCenter);
    dn_ = new TitleButton("<", topHalf_);
    dn_->titleColor = QColor(170, 170, 170);
    octaveLabel_ = makeLabel("0", 13, topHalf_, false, Qt::AlignCenter);
    up_ = new TitleButton(">", topHalf_);
    up_->titleColor = QColor(170, 170, 170);
    holdButtonLabel_ = makeLabel("LATCH", 11, bottomHalf_, true, Qt::AlignCenter);
    hold_ = new TitleButton("hold", bottomHalf_);
    // The three buttons share one handler, which tells them apart by the pointer captured here.
    for (TitleButton* b : {dn_, up_, hold_}) b->setAction([this, b] { buttonAction(b); });
}

void KeyboardControls::layout() {
    // The root's layout hook is set before viewDidLoad() makes the children, so a call may come
    // too early.
    if (!topHalf_) return;
    auto* root = view();
    // Each half is placed before its children, whose places are worked out from it.
    placeEvenly(topHalf_, root, 1, 0.5, 1, 0.5);
    placeEvenly(octaveTitleLabel_, topHalf_, 1, 1.0 / 3, 1, 1.0 / 3);
    placeEvenly(dn_, topHalf_, 1.0 / 3, 1.0 / 3, 1.0 / 3, 1);
    placeEvenly(octaveLabel_, topHalf_, 1.0 / 3, 1.0 / 3, 1, 1);
    placeEvenly(up_, topHalf_, 1.0 / 3, 1.0 / 3, 5.0 / 3, 1);
    placeEvenly(bottomHalf_, root, 1, 0.5, 1, 1.5);
    placeEvenly(holdButtonLabel_, bottomHalf_, 1, 1.0 / 3, 1, 1.0 / 3);
    placeEvenly(hold_, bottomHalf_, 1, 1.0 / 3, 1, 1);
}

void KeyboardControls::buttonAction(platform::UIView* sender) {
    if (sender && sender == dn_) {
        --currentOctave_;
        // Clamps the octave before the delegate sees it, so at the lowest octave a press reports
        // the same note again. One octave is 12 notes: from a starting note of 48, octave -1 gives
        // 36.
        refresh();
        if (delegate) delegate->octaveDnPressed(*this, currentOctave_, uint8_t(originalStartingNote + 12 * currentOctave_));
    } else if (sender && sender == up_) {
        ++currentOctave_;
        refresh();
        if (delegate) delegate->octaveUpPressed(*this, currentOctave_, uint8_t(originalStartingNote + 12 * currentOctave_));
    } else if (sender && sender == hold_) {
        holdEnabled_ = !holdEnabled_;
        // The state reads in the face and the title, not in colour alone.
        hold_->setFaceColor(holdEnabled_ ? QColor(65, 65, 65) : QColor(48, 48, 48));
        hold_->setTitle(holdEnabled_ ? "HOLD ON" : "hold");
        if (delegate) delegate->holdPressed(*this, holdEnabled_);
    }
}

void KeyboardControls::refresh() {
    currentOctave_ = std::clamp(currentOctave_, lowestOctave, highestOctave);
    // Gives "+1", " 0" and " -1": the sign of a negative number comes from to_string().
    octaveLabel_->setText((currentOctave_ > 0 ? "+" : " ") + std::to_string(currentOctave_));
}

// Falls back to default settings when none can be read.
StandaloneSynthWrapper::StandaloneSynthWrapper(vantor::UserDefaults& defaults)
    : appSettings_(vantor::AudioInstrumentAppSettings::fromUserDefaults(defaults).value_or(vantor::AudioInstrumentAppSettings())) {}

void StandaloneSynthWrapper::start(const std::string& manufacturerString, const std::string& componentSubtype,
                                   platform::AUAudioUnitFactory auSubclass, uint32_t channelCount, bool forceRegister) {
    view();  // the plug-in view must exist before the unit's view lands in it
    // The piano exists from viewDidLoad() on, so these calls depend on the view() above.
    keyboard_->setOctave(keyboardStartNote_);
    keyboard_->setNumberOfKeys(26);
    loadOrRegisterPlugin(manufacturerString, componentSubtype, std::move(auSubclass), channelCount, forceRegister);
}

void StandaloneSynthWrapper::loadView() {
    auto* root = new LayoutHookView(QRectF(0, 0, 1024, 768));
    root->setBackgroundColor(QColor(28, 28, 28));
    root->onLayout = [this] { layoutWrapper(); };
    setView(root);
}

void StandaloneSynthWrapper::viewDidLoad() {
    auto* root = view();
    localPluginView_ = new platform::UIView(QRectF(), root);
    // Must precede the base class's viewDidLoad(), which puts the loading image into the current
    // container.
    setPluginView(localPluginView_);
    AUv3WrapperVC::viewDidLoad();
    keyboardContainer_ = new platform::UIView(QRectF(), root);
    keyboard_ = new faro::PianoKeyboard(QRectF(), keyboardContainer_);
    // An aliasing pointer: it shares ownership with this screen but points at its delegate base.
    // shared_from_this() throws if no shared_ptr owns the screen yet.
    keyboard_->delegate = std::shared_ptr<faro::PianoKeyboardDelegate>(
        shared_from_this(), static_cast<faro::PianoKeyboardDelegate*>(this));
    controls_->delegate = this;
    addChild(controls_);
    auto* strip = controls_->view();
    strip->setParent(keyboardContainer_);
    strip->setBackgroundColor(QColor(72, 72, 74));
    // Layout calls made before the container existed did nothing, so the children get their first
    // places here.
    layoutWrapper();
}

void StandaloneSynthWrapper::layoutWrapper() {
    if (!keyboardContainer_) return;
    const QRectF b = view()->bounds();
    // At 768 high the keyboard area starts at 537.6 and takes 230.4; the plug-in view gets the
    // rest above.
    keyboardContainer_->setFrame(QRectF(0, b.height() * 0.7, b.width(), b.height() * 0.3));
    placeEvenly(keyboard_, keyboardContainer_, 0.9, 1, 1.1, 1);
    placeEvenly(controls_->view(), keyboardContainer_, 0.1, 1, 0.1, 1);
    localPluginView_->setFrame(QRectF(0, 0, b.width(), b.height() * 0.7));
    controls_->layout();
}

// The earliest point at which the engine settings take effect, as the base class ignores them
// without an engine.
void StandaloneSynthWrapper::hostEngineCreated() { updateAppFromSettings(appSettings_); }

void StandaloneSynthWrapper::updateAppFromSettings(const vantor::AudioInstrumentAppSettings& app) {
    setAlwaysOnEnabled(app.alwaysOn);
    setBackgroundAudioEnabled(app.backgroundAudio);
    setMidiReceiveChannel(app.midiChannel);
    // Limited before narrowing to 32 bits: 4294967296 would otherwise wrap to 0.
    setBuffserSize(uint32_t(std::min<uint64_t>(app.bufferSize, UINT32_MAX)));
}

uint8_t StandaloneSynthWrapper::noteFor(int index) const {
    // Key indexes count from the piano's starting note: key 5 from 48 is 53, and key 20 from 120
    // is held at 127.
    return uint8_t(std::clamp(index + keyboard_->octave(), 0, 127));
}

// Goes through playMIDINote() because that also starts the engine; the release below needs just
// the message.
void StandaloneSynthWrapper::pianoKeyDown(int index) { playMIDINote(noteFor(index), 100); }

void StandaloneSynthWrapper::pianoKeyUp(int index) { sendMIDIData({0x80, noteFor(index), 0}); }

void StandaloneSynthWrapper::octaveUpPressed(KeyboardControls&, int, uint8_t startingNote) {
    // The piano is given the starting note, not the octave number.
    keyboard_->setOctave(startingNote);
}

void StandaloneSynthWrapper::octaveDnPressed(KeyboardControls&, int, uint8_t startingNote) {
    keyboard_->setOctave(startingNote);
}

void StandaloneSynthWrapper::holdPressed(KeyboardControls&, bool holdEnabled) {
    keyboard_->setLatch(holdEnabled);
    // Latched keys may still sound after their release, so turning hold off sends a note-off for
    // all 128 notes.
    if (!holdEnabled)
        for (int n = 0; n < 128; ++n) sendMIDIData({0x80, uint8_t(n), 0});
}

}  // namespace tessaly
