#pragma once
// The keyboard's building blocks: note names, keys as two stacked layers with their images, the
// note-name label, and the default key images.
#include <QColor>
#include <QRectF>
#include <memory>
#include <optional>
#include <string>

#include "platform/ui/Layer.h"

namespace faro {

bool isWhitePitchClass(int n);  // index or note mod 12 against the white mask 0xAB5

struct Note {
    static std::string name(int noteNumber, bool preferSharps);
    static int midiNumber(const std::string& name);
};

enum class PianoKeyType { white, black };

// The key's label near its bottom edge: on a grey disc on white keys, bare and higher on black keys.
class NoteNameLayer : public platform::CATextLayer {
public:
    NoteNameLayer(double layerHeight, const QRectF& keyRect, int noteNumber, const std::string& label);
};

// Default key images (absent when no bitmap can be made, as for a zero size).
platform::UIImagePtr makeKeyImage(bool isBlack, bool isDown, int noteNumber, QSizeF size, double cornerRadius);

struct PianoKeyImages {
    platform::UIImagePtr whiteUp, whiteDown, blackUp, blackDown;
};

class PianoKey {
public:
    PianoKey(QColor colour, PianoKeyType type, bool showNotes, int noteNumber, const std::optional<std::string>& label,
             const PianoKeyImages& images, const QRectF& frame, double cornerRadius, QSizeF blackKeySize);

    platform::UIImagePtr upImage, downImage;
    const PianoKeyType type;
    const platform::CALayerPtr imageLayer;
    const platform::CALayerPtr highlightLayer;
    const int noteNumber;
    bool isDown = false;
    bool isLatched = false;
    std::shared_ptr<NoteNameLayer> noteLayer;
    bool resetsHighLight = true;

    void showImage(const platform::UIImagePtr& image) { imageLayer->contents = image; }
};

}  // namespace faro
