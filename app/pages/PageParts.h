#pragma once
// Small pieces the instrument's pages share.
#include <QColor>

#include <memory>
#include <string>
#include <vector>

#include "app/pages/PagesModel.h"
#include "auv3/ui/ControlPanel.h"
#include "platform/ui/View.h"

namespace tessaly {

// The control bound under `id`, or none.
inline AUParameterUIControl* controlWithID(const std::vector<AUControlDefinition>& controls, const std::string& id) {
    for (const auto& d : controls)
        if (d.id == id) return d.control;
    return nullptr;
}

// The appearance calls the root sends its pages: the page it shows gets will-appear and
// did-appear, the page it covers will-disappear. A control panel's own viewWillAppear is the
// same call.
class PageAppearance {
public:
    virtual ~PageAppearance() = default;
    virtual void viewWillAppear(bool animated) = 0;
    virtual void viewDidAppear(bool animated) = 0;
    virtual void viewWillDisappear(bool animated) = 0;
};

// A centred label in `parent`.
inline platform::UILabel* addCentredLabel(platform::UIView* parent, const std::string& text, double size, QColor colour) {
    auto* l = new platform::UILabel;
    l->setText(text);
    l->setFont(platform::systemFont(size), size);
    l->setTextColor(colour);
    l->textAlignment = Qt::AlignCenter;
    parent->addSubview(l);
    return l;
}

// The value part of a parameter's display text under its control: "Reverb Mix: 50%" shows "50%";
// a text that is all value ("L1: 50% / L2: 50%", two ": ") shows whole; nothing without a
// model or for an id it does not know.
inline void showValueText(platform::UILabel* label, const std::shared_ptr<PagesModel>& model, const std::string& id) {
    auto text = model ? model->displayText(id) : std::nullopt;
    if (text) {
        const auto colon = text->find(": ");
        if (colon != std::string::npos && text->find(": ", colon + 2) == std::string::npos) text = text->substr(colon + 2);
    }
    label->setText(text.value_or(""));
}

}  // namespace tessaly
