#pragma once
// The map editor's dialog that assigns destination numbers and a place name to the selected tiles.

#include "model/TLTypes.h"

#include <QDialog>

#include <string>
#include <utility>
#include <vector>

class QCheckBox;
class QLineEdit;
class QPushButton;

namespace tolvane {

class TTownNumberEditor : public QDialog {
    Q_OBJECT
public:
    explicit TTownNumberEditor(QWidget* parent = nullptr);
    ~TTownNumberEditor() override;

    // The numbers whose boxes are checked.
    TTileNumbers GetTileNumbers() const;
    // Checks exactly the boxes of the numbers in the set; other members are ignored.
    void SetTileNumbers(const TTileNumbers& numbers);
    std::string GetTownName() const;
    void SetTownName(const std::string& name);

    // The box of a number ("CheckBox35", "CheckBox2A"), null for a number without one.
    QCheckBox* CheckBoxOf(TTileNumber number) const;
    // The special numbers of the boxes "1a" … "6a", "1b" … "6b", in that order.
    static const TTileNumber kSpecialNumbers[12];

    QLineEdit* Edit1 = nullptr;
    QPushButton* Button1 = nullptr;
    QPushButton* Button2 = nullptr;

private:
    std::vector<std::pair<QCheckBox*, TTileNumber>> boxes_;
};

} // namespace tolvane
