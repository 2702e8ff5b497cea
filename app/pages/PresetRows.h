/*
 * Declares two table rows that hold an optional id and name, plus weak links to their delegates,
 * and derive their look from selection and editing state. Whoever fills a row sets these fields
 * from outside; the button presses read them later, at the moment of the tap. The accessors hand
 * out the inner views and the current strip widths.
 */
#pragma once
// The preset browser's rows: a preset of the selected collection (rename, share, duplicate and
// favourite buttons, shown only on the selected row) and a bank or view (share and rename
// buttons, shown only on the selected row). The rows act on the browser that shows them.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "app/pages/TableView.h"

namespace tessaly {

// A forward declaration is enough here because the rows only return pointers to the browser; the
// casts and calls need its full type.
class PresetsPanelViewController;

// The drawn glyphs of the rows' buttons.
enum class RowGlyph { star, share, duplicate, rename };

class GlyphButton : public platform::UIButton {
public:
    explicit GlyphButton(RowGlyph glyph, QWidget* parent = nullptr);
    bool isSelected() const { return selected_; }
    // The repaint request matters because draw picks the star's fill from this flag.
    void setSelected(bool selected) { selected_ = selected; update(); }
    RowGlyph glyph() const { return glyph_; }
    void draw(QPainter& painter, const QRectF& rect) override;

private:
    RowGlyph glyph_;
    bool selected_ = false;
};

// Receives a preset row's duplicate press, with the row's itemID as the number.
class PresetCellDelegate {
public:
    virtual ~PresetCellDelegate() = default;
    virtual void duplicatePresetInOwningBank(int64_t presetNumber) = 0;
};

// Has no calls of its own: a bank row only checks that it is still alive before sharing.
class PresetCollectionCellShareDelegate {
public:
    virtual ~PresetCollectionCellShareDelegate() = default;
};

namespace rowcolours {
inline const QColor selected(62, 62, 67);
// Alpha 0 makes an unselected row fully transparent, so what lies behind it shows through.
inline const QColor unselected(65, 70, 77, 0);
inline const QColor presetName(238, 238, 238);
inline const QColor bankSelected(255, 255, 255);
inline const QColor bankUnselected(205, 205, 205);
}  // namespace rowcolours

class PresetCell : public UITableViewCell {
public:
    // Room for three buttons 40 wide plus 52 of spacing.
    static constexpr double cellButtonWidth = 172;
    PresetCell();

    // While empty, share and duplicate presses do nothing.
    std::optional<int64_t> itemID;
    std::optional<std::string> itemName;
    bool isFavorite = false;
    // Weak, so a row does not keep its delegate alive; each use has to allow for its being gone.
    std::weak_ptr<PresetCellDelegate> delegate;

    bool cellSelected() const { return cellSelected_; }
    void setCellSelected(bool selected);
    void updateCellButtons();
    void setEditing(bool editing, bool animated) override;
    void layoutSubviews() override;

    void favoritePressed();
    void duplicatePressed();
    void editPressed();
    void sharePressed();

    platform::UILabel* presetNameLabel() const { return name_; }
    GlyphButton* renameButton() const { return rename_; }
    GlyphButton* shareButton() const { return share_; }
    GlyphButton* duplicateButton() const { return duplicate_; }
    GlyphButton* favoriteButton() const { return favorite_; }
    platform::UIView* cellButtons() const { return buttons_; }
    double cellButtonWidthConstraint() const { return buttonsWidth_; }

private:
    PresetsPanelViewController* page() const;
    bool cellSelected_ = false;
    // Either 0 or cellButtonWidth; set by updateCellButtons and read by the next layout.
    double buttonsWidth_ = 0;
    platform::UILabel* name_ = nullptr;
    GlyphButton *rename_ = nullptr, *share_ = nullptr, *duplicate_ = nullptr, *favorite_ = nullptr;
    platform::UIView* buttons_ = nullptr;
};

class PresetCollectionCell : public UITableViewCell {
public:
    static constexpr double editButtonWidth = 50;
    PresetCollectionCell();

    bool canEdit = true;
    std::optional<int64_t> itemID;
    std::optional<std::string> itemName;
    // The text shown in the row, while itemName is what the rename popup starts from.
    std::optional<std::string> bankLabelText;
    std::weak_ptr<PresetCollectionCellShareDelegate> shareDelegate;

    void setSelected(bool selected, bool animated) override;
    void setEditing(bool editing, bool animated) override;
    void updateAppearance();
    void layoutSubviews() override;

    void sharePressed();
    void editPressed();

    platform::UILabel* nameLabel() const { return name_; }
    GlyphButton* shareButton() const { return share_; }
    GlyphButton* editButton() const { return edit_; }
    platform::UIView* editButtonsView() const { return buttons_; }
    double editButtonWidthConstraint() const { return editWidth_; }

private:
    PresetsPanelViewController* page() const;
    // Either 0 or editButtonWidth; the share button's width is worked out separately during
    // layout.
    double editWidth_ = 0;
    platform::UILabel* name_ = nullptr;
    GlyphButton *share_ = nullptr, *edit_ = nullptr;
    platform::UIView* buttons_ = nullptr;
};

}  // namespace tessaly
