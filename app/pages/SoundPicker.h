#pragma once
// The sound picker: a grid of the sound table's names in table order. It opens with the layer's
// sound selected and centred; a tap hands the sound to its delegate (the layer page loads it at
// once) and the picker stays open until Done. The table is read once per presentation.
#include <QPointer>
#include <QVariantAnimation>

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/pages/PagesModel.h"
#include "platform/ui/View.h"
#include "platform/ui/ViewController.h"

namespace tessaly {

class SoundPickerController;

class SoundPickerControllerDelegate {
public:
    virtual ~SoundPickerControllerDelegate() = default;
    virtual void soundPicker(SoundPickerController& picker, const PagesModel::SoundEntry& sound) = 0;
};

// One cell: the sound's name, white on the accent face when selected.
class SoundPickerCell : public platform::UIView {
public:
    SoundPickerCell();
    platform::UILabel* soundLabel() const { return soundLabel_; }
    bool isSelected() const { return selected_; }
    void setSelected(bool selected);
    void layoutSubviews() override;
    void draw(QPainter& painter, const QRectF& rect) override;

private:
    platform::UILabel* soundLabel_ = nullptr;
    bool selected_ = false;
};

// A vertical grid of equal cells in rows, scrolled by a content offset.
class SoundCollectionView : public platform::UIView {
public:
    SoundCollectionView();
    QSizeF itemSize{100, 36};
    double minimumLineSpacing = 10;
    double minimumInteritemSpacing = 10;
    QMarginsF sectionInset{16, 16, 16, 16};
    // A tap on a cell.
    std::function<void(size_t)> didSelectItem;

    void reloadData(const std::vector<std::string>& names);
    size_t numberOfItems() const { return cells_.size(); }
    SoundPickerCell* cell(size_t row) const { return row < cells_.size() ? cells_[row] : nullptr; }
    size_t columns() const;
    // In content coordinates.
    QRectF itemFrame(size_t row) const;
    double contentHeight() const;
    double contentOffset() const { return offset_; }
    double maximumOffset() const;
    void setContentOffset(double y, bool animated);
    void scrollToItemCentredVertically(size_t row, bool animated);
    std::optional<size_t> selectedItem() const { return selected_; }
    void selectItem(std::optional<size_t> row);

    void layoutSubviews() override;
    void draw(QPainter& painter, const QRectF& rect) override;

protected:
    void wheelEvent(QWheelEvent* e) override;

private:
    std::vector<SoundPickerCell*> cells_;
    std::optional<size_t> selected_;
    double offset_ = 0;
    QVariantAnimation scroll_;
};

class SoundPickerController : public platform::UIViewController {
public:
    // Item width is the picker's width over this (the platform's value off phones), height 36.
    static constexpr double kWidthDivisor = 3.3, kItemHeight = 36, kLineSpacing = 10;

    std::optional<PagesModel::SoundEntry> selectedSound;
    std::weak_ptr<SoundPickerControllerDelegate> delegate;
    std::weak_ptr<PagesModel> dataSource;
    std::string titleText = "Sounds";

    void loadView() override;
    void viewDidLoad() override;
    // Reads the table, reloads the grid and brings the selected sound into view.
    void viewWillAppear(bool animated);
    void donePressed();
    // A tap on the cell at `row`.
    void collectionViewDidSelectItem(size_t row);

    QSizeF itemSize() const;
    const std::vector<PagesModel::SoundEntry>& sounds() const { return sounds_; }
    std::vector<std::string> soundNames() const;
    SoundCollectionView* collectionView() const { return grid_; }
    platform::UIButton* doneButton() const { return done_; }

private:
    void layoutGrid();
    std::vector<PagesModel::SoundEntry> sounds_;
    SoundCollectionView* grid_ = nullptr;
    platform::UIButton* done_ = nullptr;
    platform::UILabel* title_ = nullptr;
    QPointer<platform::UIView> root_;
};

}  // namespace tessaly
