/*
 * Builds the main screen and ties its controls to the hosted instrument: the unit's pages above,
 * and over them a sliding panel with a strip of buttons and a piano keyboard. Keys become MIDI
 * notes, and strip buttons open popups through performSegue. Settings live in appSettings_, which
 * is loaded at construction and applied by updateAppFromSettings once the engine exists, after a
 * change of the key settings and again shortly after the screen appears. The panel's place is kept
 * as keyboardTop_, where it is now, and targetTop_, where it is going; setKeyboardTop is the one
 * method that moves it.
 */
#include "app/MainScreen.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QVariantAnimation>
#include <algorithm>
#include <cmath>

#include "app/InfoController.h"
#include "app/Layout.h"
#include "app/MIDILearnController.h"
#include "engine/MIDIEvent.h"
#include "host/MIDIManager.h"
#include "host/UserDefaults.h"

namespace tessaly {

namespace {

// Passes stepper changes on to the screen without keeping it alive; once the screen is gone a
// change is ignored. The pointer must come from a MainViewController, because the cast back is not
// checked.
class ForwardingStepperDelegate : public faro::StepperDelegate {
public:
    explicit ForwardingStepperDelegate(std::weak_ptr<platform::UIViewController> screen) : screen_(std::move(screen)) {}
    void stepperValueChanged(faro::StepperButtons&, int value) override {
        if (auto s = std::static_pointer_cast<MainViewController>(screen_.lock())) s->octaveStepperChanged(value);
    }

private:
    std::weak_ptr<platform::UIViewController> screen_;
};

// Key faces: light keys ivory and near-black, dark keys grey 48 and grey 20, each with a soft
// shade towards its front edge; a pressed key is lit in the accent colour so it reads at once.
platform::UIImagePtr keyFace(bool dark, bool black, bool down) {
    const QSize size = black ? QSize(40, 200) : QSize(60, 300);
    // Drawn at twice the nominal size, so a black key is 80 by 400 pixels and a white one 120 by
    // 600. The painter is scaled to match, and all coordinates below stay in nominal units.
    const double scale = 2.0;
    QImage image(size * scale, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(scale, scale);
    QColor face = black ? (dark ? QColor(20, 20, 20) : QColor(24, 24, 26)) : (dark ? QColor(48, 48, 48) : QColor(255, 250, 238));
    if (down) face = black ? QColor(63, 118, 137) : (dark ? QColor(63, 118, 137) : QColor(170, 205, 218));
    QLinearGradient shade(0, 0, 0, size.height());
    shade.setColorAt(0, face);
    shade.setColorAt(0.8, face);
    // The face colour holds down to 80 % of the length and then darkens to the front edge, where
    // its brightness is divided by 1.4 on black keys and by 1.18 on white ones.
    shade.setColorAt(1, face.darker(black ? 140 : 118));
    QPainterPath body;
    // The shape starts 4 above the image, as far as the corner radius, so the rounded top corners
    // are cut off and only the front corners look round. Its lower edge ends half a unit inside
    // the image, which leaves room for the outline.
    body.addRoundedRect(QRectF(0.5, -4, size.width() - 1, size.height() + 3.5), 4, 4);
    p.fillPath(body, shade);
    p.setPen(QPen(dark || black ? QColor(10, 10, 10) : QColor(150, 150, 150), 1));
    p.drawPath(body);
    // The painter has to let go of the image before the image is passed on.
    p.end();
    return platform::UIImage::make(image, scale);
}

// The arguments are dark, black and down, in that order. Every combination is drawn once here, so
// changing the colour mode or pressing a key needs no new drawing.
void installKeyFaces(faro::PianoKeyboardDarkMode& k) {
    k.whiteKeyUpDarkModeImage = keyFace(true, false, false);
    k.whiteKeyDownDarkModeImage = keyFace(true, false, true);
    k.blackKeyUpDarkModeImage = keyFace(true, true, false);
    k.blackKeyDownDarkModeImage = keyFace(true, true, true);
    k.whiteKeyUpLightModeImage = keyFace(false, false, false);
    k.whiteKeyDownLightkModeImage = keyFace(false, false, true);
    k.blackKeyUpLightModeImage = keyFace(false, true, false);
    k.blackKeyDownLightModeImage = keyFace(false, true, true);
}

// Without stored settings the screen starts with 24 dark keys and no labels, and leaves the other
// fields at their defaults. Nothing is written here; the fallback is stored with the first later
// save.
vantor::AudioInstrumentAppSettings loadSettings(const vantor::UserDefaults& defaults) {
    if (auto stored = vantor::AudioInstrumentAppSettings::fromUserDefaults(defaults)) return *stored;
    vantor::AudioInstrumentAppSettings fallback;
    fallback.numberOfKeys = 24;
    fallback.keyColorChoice = 1;
    fallback.keyLabelsEnabled = false;
    return fallback;
}

}  // namespace

OctaveStepper::OctaveStepper(QWidget* parent) : faro::StepperButtons(QRectF(), parent) {
    textBackgroundColor = QColor::fromRgbF(0.199979f, 0.200013f, 0.199971f);
    setClipsToBounds(true);
    layer()->cornerRadius = 4;
    layer()->borderWidth = 1.5;
}

// The base constructor has already run when the colours are set, so the button's look is refreshed
// at the end.
KeyboardToggleButton::KeyboardToggleButton(QWidget* parent) : faro::ToggleButton(QRectF(), parent) {
    layer()->cornerRadius = 4;
    layer()->borderWidth = 1.5;
    offColor = QColor(48, 48, 48);
    onColor = QColor(63, 118, 137);
    refreshUIState();
}

KeyboardMomentaryButton::KeyboardMomentaryButton(QWidget* parent) : faro::MomentaryButton(QRectF(), parent) {
    layer()->cornerRadius = 4;
    layer()->borderWidth = 1.5;
    offColor = QColor(48, 48, 48);
    onColor = QColor(65, 65, 65);
    refreshUIState();
}

// The label ignores the mouse so that a tap on the text reaches the button under it. Its object
// name matters: setKeyboardTop looks for a direct child called "title" to size it with the button.
platform::UILabel* addButtonTitle(platform::UIView* button, const std::string& title) {
    auto* label = makeLabel(title, 11, button, true, Qt::AlignCenter);
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    label->setUserInteractionEnabled(false);
    label->setObjectName("title");
    return label;
}

// Only a reference to the defaults is kept, so they must outlive the screen.
MainViewController::MainViewController(vantor::UserDefaults& defaults, platform::AUAudioUnitFactory instrument)
    : defaults_(defaults), instrument_(std::move(instrument)), appSettings_(loadSettings(defaults)) {}

// The timers and both animations call back into this object through a bare pointer, so they are
// stopped before any member is destroyed.
MainViewController::~MainViewController() {
    timers_.stopAll();
    if (panelAnimation_) panelAnimation_->stop();
    if (bannerFade_) bannerFade_->stop();
    if (banner_) banner_->setVisible(false);  // its glitch timer stops with the screen
}

void MainViewController::loadView() {
    auto* root = new LayoutHookView(QRectF(0, 0, 1280, 800));
    root->setBackgroundColor(QColor(28, 28, 28));
    root->onLayout = [this] { layoutScreen(); };
    setView(root);
}

// Builds the widgets, then runs the base class's own loading, and only then places the panel,
// since setKeyboardTop uses the keyboard and each strip button without a null check. The screen
// must already be held by a shared_ptr, because shared_from_this is called along the way.
void MainViewController::viewDidLoad() {
    auto* root = view();
    defaults_.set(kFirstLaunchKey, platform::PlistValue(true));
    pluginUI_ = new platform::UIView(QRectF(), root);
    setPluginView(pluginUI_);
    // Should the engine be created during this call, hostEngineCreated still works: layoutScreen
    // returns while panel_ is null, and updateAppFromSettings skips a missing keyboard.
    registerPlugin(description(kManufacturerCode, kSubType), instrument_, 2);

    panel_ = new platform::UIView(QRectF(), root);
    panel_->setBackgroundColor(QColor(22, 22, 22));
    strip_ = new platform::UIView(QRectF(), panel_);
    strip_->setBackgroundColor(QColor(34, 34, 36));
    keyboard_ = new faro::PianoKeyboardDarkMode(QRectF(), panel_);
    // This pointer shares the screen's reference count but points at its PianoKeyboardDelegate
    // part. Making a new shared_ptr from `this` would start a second count and delete the screen
    // twice.
    keyboard_->delegate = std::shared_ptr<faro::PianoKeyboardDelegate>(shared_from_this(),
                                                                        static_cast<faro::PianoKeyboardDelegate*>(this));
    installKeyFaces(*keyboard_);
    keyboard_->setBackgroundColor(QColor(10, 10, 10));  // the seams between keys
    keyboard_->setDarkMode(appSettings_.keyColorChoice == 1);
    // What the keyboard calls its octave is the MIDI number of its first key here, as noteFor adds
    // it directly to the key index.
    keyboard_->setOctave(kDefaultKeyboardStartNote);
    // The stored count may be anything a byte holds: 5 gives 12 keys and 88 gives 61.
    keyboard_->setNumberOfKeys(std::clamp(int(appSettings_.numberOfKeys), 12, 61));

    octaveStepper_ = new OctaveStepper(strip_);
    // The member keeps the forwarding object alive for as long as the screen lives.
    stepperDelegate_ = std::make_shared<ForwardingStepperDelegate>(weak_from_this());
    octaveStepper_->delegate = stepperDelegate_;
    addButtonTitle(octaveStepper_->dnButton(), "<");
    addButtonTitle(octaveStepper_->upButton(), ">");
    holdButton_ = new KeyboardToggleButton(strip_);
    addButtonTitle(holdButton_, "HOLD");
    showKeyboardButton_ = new TitleButton("KEYBOARD +", strip_);
    showKeyboardButton_->setAction([this] { showKeyboardTapped(); });
    keyboardSettingsButton_ = new KeyboardMomentaryButton(strip_);
    addButtonTitle(keyboardSettingsButton_, "KEYS");
    appSettingsButton_ = new KeyboardMomentaryButton(strip_);
    addButtonTitle(appSettingsButton_, "SETTINGS");
    midiLearnButton_ = new TitleButton("MIDI LEARN", strip_);
    midiLearnButton_->setAction([this] { midiLearnButtonTapped(); });
    midiPanicButton_ = new TitleButton("PANIC", strip_);
    midiPanicButton_->setAction([this] { midiPanicTapped(); });
    bluetoothButton_ = new BluetoothMIDIButton(strip_);
    // The list is asked for on demand, so it holds the sources of that moment; it is empty once
    // the screen is gone or while there is no engine.
    bluetoothButton_->sources = [weak = weak_from_this()]() -> std::vector<std::string> {
        auto self = std::static_pointer_cast<MainViewController>(weak.lock());
        if (!self || !self->hostEngine()) return {};
        return self->hostEngine()->midiManager().connectedSourceNames();
    };
    bluetoothButton_->printer = [this](const std::string& line) { print(line); };
    infoButton_ = new TitleButton("INFO", strip_);
    infoButton_->setAction([this] { performSegue(kSegueInfo); });
    for (platform::UIView* b :
         std::initializer_list<platform::UIView*>{showKeyboardButton_, midiLearnButton_, midiPanicButton_, infoButton_}) {
        b->layer()->cornerRadius = 4;
        b->layer()->borderWidth = 1.5;
    }

    AUv3WrapperVC::viewDidLoad();
    // The panel starts with just its strip showing at the bottom edge, which leaves the keyboard a
    // height of 0 until the panel slides up.
    setKeyboardTop(root->height() - kHeaderHeight);
    targetTop_ = keyboardTop_;
    setUpKeyboardButtons();
    // The names are given to all 128 notes in advance, so showing them later takes only the
    // showNotes flag.
    for (int n = 0; n < 128; ++n) keyboard_->setLabel(n, faro::Note::name(n, false));
    keyboard_->showNotes = false;
    bluetoothButton_->layer()->cornerRadius = 4;
    bluetoothButton_->layer()->borderWidth = 1.5;

    banner_ = new GlitchLabel(QRectF(), root);
    banner_->setText("OXAL");
    if (auto font = platform::fontNamed("VCROSDMono", 92)) banner_->setFont(*font, 92);
    banner_->textAlignment = Qt::AlignCenter;
    banner_->setVisible(false);
    banner_->setAttribute(Qt::WA_TransparentForMouseEvents);
    layoutScreen();
}

void MainViewController::setUpKeyboardButtons() {
    std::weak_ptr<platform::UIViewController> weak = weak_from_this();
    // Each tap reports its press and its release: only the press acts, so one tap opens one popup.
    keyboardSettingsButton_->callback = [weak](bool pressed) {
        auto self = std::static_pointer_cast<MainViewController>(weak.lock());
        if (!self || !pressed) return;
        // Clearing the flag before the toggle means the toggle always ends in the enlarged state,
        // whatever the panel showed before. The popup can then be tried against a large keyboard,
        // and its closing message toggles the panel back to rest.
        self->showKeyboardSelected_ = false;
        self->toggleKeyboardSize();
        self->performSegue(kSegueKeyboardSettings);
    };
    appSettingsButton_->callback = [weak](bool pressed) {
        auto self = std::static_pointer_cast<MainViewController>(weak.lock());
        if (!self || !pressed) return;
        self->performSegue(kSegueAppSettings);
    };
    holdButton_->callback = [weak](bool on) {
        if (auto self = std::static_pointer_cast<MainViewController>(weak.lock())) self->holdToggled(on);
    };
}

void MainViewController::layoutScreen() {
    // A layout pass can come before viewDidLoad has built the panel.
    if (!panel_) return;
    const QRectF b = view()->bounds();
    // The pages fill the screen above the panel's resting place (they reflow, never scale).
    pluginUI_->setFrame(QRectF(0, 0, b.width(), restTop()));
    if (auto& vc = unitViewController())
        if (vc->isViewLoaded()) vc->view()->setFrame(pluginUI_->bounds());
    // A layout pass during a slide must not jump to the end, so the panel is laid out again at its
    // present place and the animation goes on from there.
    if (!panelAnimation_ || panelAnimation_->state() != QAbstractAnimation::Running) {
        // A resize keeps the panel at the place its state names.
        if (appeared_) targetTop_ = showKeyboardSelected_ ? kHeaderHeight : restTop();
        else targetTop_ = b.height() - kHeaderHeight;
        setKeyboardTop(targetTop_);
    } else {
        setKeyboardTop(keyboardTop_);
    }
    if (banner_) banner_->setFrame(QRectF(0, b.height() * 0.2, b.width(), 140));
}

// Moves the panel to `top`, measured from the top of the screen, and lays out everything in it. It
// runs for each frame of a slide. The panel never gets lower than its strip, and the keyboard
// takes the remaining height, down to 0.
void MainViewController::setKeyboardTop(double top) {
    keyboardTop_ = top;
    const QRectF b = view()->bounds();
    panel_->setFrame(QRectF(0, top, b.width(), std::max(kHeaderHeight, b.height() - top)));
    panel_->raise();
    strip_->setFrame(QRectF(0, 0, b.width(), kHeaderHeight));
    keyboard_->setFrame(QRectF(0, kHeaderHeight, b.width(), std::max(0.0, panel_->height() - kHeaderHeight)));
    // The strip: octave stepper, hold and the keyboard's size on the left, the rest on the right.
    const double h = kHeaderHeight - 8, y = 4;
    double x = 8;
    auto place = [&](platform::UIView* v, double w) {
        v->setFrame(QRectF(x, y, w, h));
        x += w + 8;
    };
    place(octaveStepper_, 112);
    place(holdButton_, 72);
    place(showKeyboardButton_, 96);
    // Works back from the right edge: four buttons of 96, one of 40 and one of 56, with gaps of 8.
    // On a screen 1280 wide the group starts at 752, and the last button runs from 1216 to 1272, 8
    // short of the edge.
    x = b.width() - 8 - (96 + 8) * 4 - (40 + 8) - 56;
    place(keyboardSettingsButton_, 96);
    place(appSettingsButton_, 96);
    place(midiLearnButton_, 96);
    place(midiPanicButton_, 96);
    place(bluetoothButton_, 40);
    place(infoButton_, 56);
    // These buttons carry their text as a child label, which does not follow their size by itself.
    for (platform::UIView* button : std::initializer_list<platform::UIView*>{holdButton_, keyboardSettingsButton_, appSettingsButton_,
                                                                             octaveStepper_->dnButton(), octaveStepper_->upButton()})
        if (auto* title = button->findChild<platform::UILabel*>("title", Qt::FindDirectChildrenOnly))
            title->setFrame(button->bounds());
    keyboard_->setNeedsLayout();
    // Raising the panel above put it over the banner, so the banner is brought back to the front.
    if (banner_) banner_->raise();
}

// The resting place follows the width of the screen, but on a wide, low one it is held back so
// that the strip stays in view.
double MainViewController::restTop() const {
    const QRectF b = const_cast<MainViewController*>(this)->view()->bounds();
    return std::min(b.width() * kRestRatio, b.height() - kHeaderHeight);
}

void MainViewController::animateKeyboardTop(double to) {
    targetTop_ = to;
    if (!panelAnimation_) {
        panelAnimation_ = std::make_unique<QVariantAnimation>();
        QObject::connect(panelAnimation_.get(), &QVariantAnimation::valueChanged,
                         [this](const QVariant& v) { setKeyboardTop(v.toDouble()); });
        // Settles on the exact target once the slide has run to its end.
        QObject::connect(panelAnimation_.get(), &QVariantAnimation::finished, [this] {
            setKeyboardTop(targetTop_);
            keyboard_->setNeedsLayout();
        });
    }
    // Stopping a slide midway does not emit finished, so the panel does not jump to its target
    // first. The new slide then starts from where the panel is, which lets a quick second tap turn
    // it round smoothly.
    panelAnimation_->stop();
    panelAnimation_->setDuration(300);
    panelAnimation_->setStartValue(keyboardTop_);
    panelAnimation_->setEndValue(to);
    panelAnimation_->start();
}

// The flag, the button's title and the target change together here; layoutScreen relies on the
// flag to find the panel's place after a resize. Enlarged, the panel leaves a band of
// kHeaderHeight free at the top.
void MainViewController::toggleKeyboardSize() {
    const double rest = restTop();
    showKeyboardSelected_ = !showKeyboardSelected_;
    showKeyboardButton_->setTitle(showKeyboardSelected_ ? "KEYBOARD -" : "KEYBOARD +");
    animateKeyboardTop(showKeyboardSelected_ ? kHeaderHeight : rest);
}

// Half a second after appearing the panel slides to rest and the banner shows. At two seconds the
// banner starts a fade of two more, so it is gone after about four, and the launch is counted,
// saved and the settings applied again.
void MainViewController::viewDidAppear() {
    timers_.start("panelToRest", 0.5, false, [this] {
        appeared_ = true;
        animateKeyboardTop(restTop());
        if (banner_) {
            banner_->raise();
            banner_->setVisible(true);
        }
    });
    timers_.start("bannerFade", 2.0, false, [this] {
        if (banner_) {
            bannerFade_ = std::make_unique<QVariantAnimation>();
            bannerFade_->setDuration(2000);
            bannerFade_->setStartValue(1.0);
            bannerFade_->setEndValue(0.0);
            QObject::connect(bannerFade_.get(), &QVariantAnimation::valueChanged, [this](const QVariant& v) {
                if (banner_) {
                    banner_->layer()->opacity = v.toDouble();
                    banner_->update();
                }
            });
            QObject::connect(bannerFade_.get(), &QVariantAnimation::finished, [this] { removeBanner(); });
            bannerFade_->start();
        }
        appSettings_.incrementLaunchCount();
        appSettings_.saveToUserDefaults(defaults_);
        updateAppFromSettings(appSettings_);
    });
}

// Called from the fade's finished signal. The pointer is cleared at once so that layout and a
// second call skip the banner, while the widget itself is deleted later, from the event loop.
void MainViewController::removeBanner() {
    if (!banner_) return;
    banner_->setVisible(false);  // stops its timer
    banner_->deleteLater();
    banner_ = nullptr;
}

// The settings that concern the engine can take effect from here on, as updateAppFromSettings
// passes over them while there is no engine.
void MainViewController::hostEngineCreated() {
    updateAppFromSettings(appSettings_);
    layoutScreen();
    // Where the sound goes and where MIDI comes from, for the terminal (the manager names each
    // source as it connects).
    if (auto* host = hostEngine()) {
        auto* device = host->engine().device();
        if (host->isRunning() && device)
            print("Playing on " + device->name() + " at " + std::to_string(int(device->sampleRate())) + " Hz, " +
                  std::to_string(device->bufferFrames()) + " frames per period");
        else
            print("Not playing: " + (host->lastError() ? host->lastError()->localizedDescription() : std::string("no audio device")));
        print("MIDI input: " + host->midiManager().midiInputDisplayName());
    }
}

void MainViewController::instantiationFailed(const std::string& reason) {
    showAlert(*this, kNoInstrumentTitle, reason + "\nRun scripts/setup to install the sounds, or set TESSALY_ASSET_ROOT.",
              {{"Ok", {}}});
}

// The distance is taken larger minus smaller, since the unsigned values would wrap below zero. On
// a tie the later entry wins: if the table held 256 followed by 512, a request for 384 would be
// 128 away from both and give 512.
uint32_t MainViewController::nearestBufferSize(uint64_t frames) {
    uint32_t best = AppSettingsPopUp::kBufferSizes.front();
    for (uint32_t size : AppSettingsPopUp::kBufferSizes) {
        const auto d = [&](uint32_t s) { return s > frames ? s - frames : frames - s; };
        if (d(size) <= d(best)) best = size;
    }
    return best;
}

// Limited to the MIDI range before it is narrowed to a byte: index 3 from note 60 gives 63, and
// index 10 from note 120 gives 127.
uint8_t MainViewController::noteFor(int index, int firstNote) { return uint8_t(std::clamp(index + firstNote, 0, 127)); }

// The engine and the keyboard are handled apart, so this may be called when just one of them
// exists. It applies the settings without storing them; callers save first if the change is to
// last.
void MainViewController::updateAppFromSettings(const vantor::AudioInstrumentAppSettings& s) {
    if (hostEngine()) {
        setAlwaysOnEnabled(s.alwaysOn);
        setBackgroundAudioEnabled(s.backgroundAudio);
        setMidiReceiveChannel(s.midiChannel);
        // A size the table does not hold plays at the nearest one it does; the device may still
        // grant another period (a JACK server keeps its own).
        setBuffserSize(nearestBufferSize(s.bufferSize));
    }
    if (keyboard_) {
        keyboard_->setDarkMode(s.keyColorChoice == 1);
        keyboard_->setNumberOfKeys(std::clamp(int(s.numberOfKeys), 12, 61));
        keyboard_->showNotes = s.keyLabelsEnabled;
        keyboard_->setNeedsLayout();
    }
}

// This is the period the device really runs with, which may differ from the stored setting; 0
// means that nothing is playing.
uint32_t MainViewController::grantedBufferSize() const {
    auto* host = hostEngine();
    if (!host || !host->isRunning()) return 0;
    auto* device = host->engine().device();
    return device ? device->bufferFrames() : 0;
}

void MainViewController::pianoKeyDown(int index) { playMIDINote(noteFor(index, keyboard_->octave()), 100); }

void MainViewController::pianoKeyUp(int index) { stopMIDINote(noteFor(index, keyboard_->octave()), 0); }

// One step moves the first key by 12 semitones, so -1 starts the keyboard an octave below its
// default.
void MainViewController::octaveStepperChanged(int value) { keyboard_->setOctave(12 * value + kDefaultKeyboardStartNote); }

void MainViewController::holdToggled(bool on) { keyboard_->setLatch(on); }

void MainViewController::midiLearnButtonTapped() { performSegue(kSegueMIDILearn); }

void MainViewController::midiPanicTapped() {
    for (int n = 0; n < 128; ++n) stopMIDINote(uint8_t(n), 0);
    // Notes held by the pedal or sounding on other channels stop too: pedal up, all notes off
    // and all sound off on every channel.
    for (uint8_t channel = 0; channel < 16; ++channel) {
        // The low four bits of the status byte carry the channel, so index 3 gives 0xB3. The pedal
        // goes up first because a receiver may keep sustained notes sounding through all notes off
        // while it is down.
        const uint8_t status = uint8_t(midi::kControlChange | channel);
        sendMIDIData({status, midi::kSustainController, 0});
        sendMIDIData({status, midi::kAllNotesOffController, 0});
        sendMIDIData({status, midi::kAllSoundOffController, 0});
    }
    // The unit takes them all at the start of its next render call, before it renders it.
    showAlert(*this, "Midi Panic", "All notes have been turned off", {{"Ok", {}}});
}

// Returns true only if a popup was really shown; an unknown identifier, a popup already open or a
// refused presentation gives false. Each popup is filled with its values and its delegate before
// it is presented.
bool MainViewController::performSegue(const std::string& identifier) {
    if (presentedViewController()) return false;  // one popup at a time
    std::shared_ptr<platform::UIViewController> destination;
    auto self = std::static_pointer_cast<MainViewController>(shared_from_this());
    if (identifier == kSegueKeyboardSettings) {
        auto popup = std::make_shared<KeyboardSettingsPopUp>();
        popup->delegate = std::shared_ptr<KeySettingsPopUpDelegate>(self, static_cast<KeySettingsPopUpDelegate*>(this));
        // These come from the keyboard and not from appSettings_, so the popup starts with the key
        // count in use after clamping.
        popup->numberOfKeys = keyboard_->numberOfKeys();
        popup->labelMode = keyboard_->showNotes;
        popup->darkMode = keyboard_->darkMode();
        destination = popup;
    } else if (identifier == kSegueAppSettings) {
        auto popup = std::make_shared<AppSettingsPopUp>();
        popup->delegate = std::shared_ptr<AppSettingsDelegate>(self, static_cast<AppSettingsDelegate*>(this));
        popup->midiChannelIn = appSettings_.midiChannel;
        popup->alwaysOn = appSettings_.alwaysOn;
        popup->backgroundAudioEnabled = appSettings_.backgroundAudio;
        popup->bufferSize = appSettings_.bufferSize;
        popup->printer = printer;
        destination = popup;
    } else if (identifier == kSegueMIDILearn) {
        auto learn = std::make_shared<MIDILearnController>();
        learn->midiMapSource = midiMapDataSource();
        learn->midiMapDelegate = midiMapDelegate();
        learn->printer = printer;
        // The hook keeps a bare pointer to the host, so the engine must outlive the learn screen.
        // Without an engine no hook is set, and the learn screen skips saving.
        if (auto* host = hostEngine()) learn->saveMappings = [host] { host->midiManager().saveMappings(); };
        destination = learn;
    } else if (identifier == kSegueInfo) {
        destination = std::make_shared<InfoController>();
    } else {
        return false;
    }
    if (!presentModal(*this, destination, ModalStyle::fullScreen)) return false;
    // This call starts the learn screen's observer, so it is made only once the screen has been
    // presented.
    if (auto learn = std::dynamic_pointer_cast<MIDILearnController>(destination)) learn->viewDidAppear();
    return true;
}

void MainViewController::keySettingsDidChange(int numberOfKeys, bool labelMode, bool darkMode, bool isClosing) {
    // The closing message only returns the panel to rest; its other values are ignored, as changes
    // were stored when they were made.
    if (isClosing) {
        toggleKeyboardSize();
        return;
    }
    // The setting is a single byte, so a count outside it keeps the old value; 300 would otherwise
    // wrap to 44.
    if (numberOfKeys >= 0 && numberOfKeys <= 255) appSettings_.numberOfKeys = uint8_t(numberOfKeys);
    appSettings_.keyLabelsEnabled = labelMode;
    appSettings_.keyColorChoice = darkMode ? 1 : 0;
    appSettings_.saveToUserDefaults(defaults_);
    updateAppFromSettings(appSettings_);
}

}  // namespace tessaly
