/*
 * Lays out a dialog of check boxes that each stand for one tile number, and converts between those
 * boxes and a set of numbers. The constructor files every box with its number in boxes_, and the
 * set getter, the set setter and the lookup all walk that list, so a box left out of it would be
 * ignored by all three. OK and Cancel only end the dialog and leave the boxes and the name as they
 * stand, so its result alone tells whether to use them.
 */
#include "client/ui/TownNumberEditor.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace tolvane {

// The index decides caption and place, the entry decides the number. The order is not numeric:
// index 1 is the box "2a" with tni21, and index 6 is "1b" with tni12. Sorting this table would
// give boxes the wrong numbers.
const TTileNumber TTownNumberEditor::kSpecialNumbers[12] = {tni11, tni21, tni13, tni14, tni15, tni16,
                                                            tni12, tni22, tni23, tni24, tni25, tni26};

TTownNumberEditor::TTownNumberEditor(QWidget* parent) : QDialog(parent) {
    setWindowTitle("Assign destination numbers");
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    QFont bold = font();
    bold.setBold(true);
    setFont(bold);

    auto* layout = new QVBoxLayout(this);
    // Holds the dialog at its layout's size hint, so the user cannot resize it.
    layout->setSizeConstraint(QLayout::SetFixedSize);
    layout->addWidget(new QLabel("Regular destinations:", this));
    auto* panel1 = new QWidget(this);
    panel1->setObjectName("Panel1");
    auto* regular = new QGridLayout(panel1);
    for (int d1 = 1; d1 <= 6; ++d1)
        for (int d2 = 1; d2 <= 6; ++d2) {
            // The tens are the row and the units the column: d1 = 3, d2 = 5 gives "35", the name
            // "CheckBox35" and the grid cell (2, 4).
            const QString digits = QString::number(d1 * 10 + d2);
            auto* box = new QCheckBox(digits, panel1);
            box->setObjectName("CheckBox" + digits);
            regular->addWidget(box, d1 - 1, d2 - 1);
            boxes_.emplace_back(box, TileNumberFromInteger(d1 * 10 + d2));
        }
    layout->addWidget(panel1);

    layout->addWidget(new QLabel("Special destinations:", this));
    auto* panel2 = new QWidget(this);
    panel2->setObjectName("Panel2");
    auto* special = new QGridLayout(panel2);
    for (int i = 0; i < 12; ++i) {
        // i = 7 gives 7 % 6 + 1 = 2 and "b", so "2b" in the second row and second column, named
        // "CheckBox2B".
        const QString caption = QString::number(i % 6 + 1) + (i < 6 ? "a" : "b");
        auto* box = new QCheckBox(caption, panel2);
        box->setObjectName("CheckBox" + caption.toUpper());
        special->addWidget(box, i / 6, i % 6);
        boxes_.emplace_back(box, kSpecialNumbers[i]);
    }
    layout->addWidget(panel2);

    auto* nameRow = new QHBoxLayout;
    nameRow->addWidget(new QLabel("Name:", this));
    Edit1 = new QLineEdit(this);
    Edit1->setFrame(false);
    nameRow->addWidget(Edit1, 1);
    layout->addLayout(nameRow);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    Button1 = new QPushButton("OK", this);
    Button1->setDefault(true);
    Button2 = new QPushButton("Cancel", this);
    buttons->addWidget(Button1);
    buttons->addWidget(Button2);
    layout->addLayout(buttons);
    connect(Button1, &QPushButton::clicked, this, &QDialog::accept);
    connect(Button2, &QPushButton::clicked, this, &QDialog::reject);
}

TTownNumberEditor::~TTownNumberEditor() = default;

// A number without a box does not survive a SetTileNumbers followed by this call.
TTileNumbers TTownNumberEditor::GetTileNumbers() const {
    TTileNumbers numbers;
    for (const auto& [box, number] : boxes_)
        if (box->isChecked()) numbers.Include(number);
    return numbers;
}

void TTownNumberEditor::SetTileNumbers(const TTileNumbers& numbers) {
    for (const auto& [box, number] : boxes_)
        box->setChecked(numbers.Contains(number));
}

std::string TTownNumberEditor::GetTownName() const {
    return Edit1->text().toStdString();
}

void TTownNumberEditor::SetTownName(const std::string& name) {
    Edit1->setText(QString::fromStdString(name));
}

QCheckBox* TTownNumberEditor::CheckBoxOf(TTileNumber number) const {
    for (const auto& [box, n] : boxes_)
        if (n == number) return box;
    return nullptr;
}

} // namespace tolvane
