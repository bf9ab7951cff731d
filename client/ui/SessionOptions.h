#pragma once
// The dialog in which the user reviews and changes the rules of the active game session.

#include "base/Ids.h"

#include <QDialog>
#include <QDoubleSpinBox>

#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

class QCheckBox;
class QComboBox;
class QFormLayout;
class QLabel;
class QPushButton;
class QRadioButton;
class QSpinBox;
class QTabWidget;
class QVBoxLayout;

namespace tolvane {

class TTolvaneClient;

// A building cost: at its maximum it reads "disallowed", and a text that is not a number counts as the
// maximum. It remembers whether the user has edited it since it was loaded.
class TCostSpinBox : public QDoubleSpinBox {
    Q_OBJECT
public:
    static constexpr const char* kDisallowed = "disallowed";

    explicit TCostSpinBox(QWidget* parent = nullptr);
    // Shows the value (clamped to the field's range) as not touched by the user.
    void Load(double value);
    bool IsTouched() const { return touched_; }

    QString textFromValue(double value) const override;
    double valueFromText(const QString& text) const override;
    QValidator::State validate(QString& input, int& pos) const override;
    void fixup(QString& input) const override;

private:
    bool touched_ = false;
};

class TSessionOptions : public QDialog {
    Q_OBJECT
public:
    using THelpOpener = std::function<void(int context)>;
    static constexpr int kHelpContext = 125;
    // The start town page has no page of its own and shows the window's.
    static constexpr int kPageHelpContexts[] = {126, 127, 128, kHelpContext};
    // The rule "Infinity" when a session does not carry it.
    static constexpr double kDefaultInfinity = 1000.0;

    explicit TSessionOptions(TTolvaneClient& client, QWidget* parent = nullptr);

    // For the main window's menu: shows the dialog modally, frees it when closed and answers its result.
    static int Execute(TTolvaneClient& client, QWidget* parent, THelpOpener help = {});

    // Reads every field from the active session's rules.
    void FormShow();
    // Enables the costs of the terrains the active map has; again once the map's parts have come.
    void ShowMapTerrainCosts();
    // The towns-left field stops one short of the map's towns.
    void BoundTownsLeft();
    // Writes the fields that differ from the cache into it, then sends those rules; nothing when none
    // differs. False, and nothing sent, when the session is gone (the dialog then says so).
    bool ButtonApplyClick();
    void GetHomeTowns();
    // Whether it wrote the start towns.
    bool SetHomeTowns();
    // The help context of the page in view.
    int CurrentHelpContext() const;

    // F1 opens help with CurrentHelpContext(); empty: no help.
    THelpOpener OnHelp;

protected:
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    struct TCostField {
        TCostSpinBox* Field;
        const char* Rule;
        double Scale;        // shown = rule * Scale
        double Loaded = 0.0; // the rule when the dialog was filled
    };
    // A control bound to the rule of that name.
    template <class T>
    struct TRuleField {
        T* Field;
        const char* Rule;
        int32_t Loaded = 0; // the rule when the dialog was filled
        int32_t Shown = 0;  // what the field made of it (within its range)
    };
    // A number shown with one decimal and within the field's range: the rule it showed is kept unless the
    // user changes the field.
    struct TFloatField {
        QDoubleSpinBox* Field;
        const char* Rule;
        double Loaded = 0.0;
        double Shown = 0.0;
    };

    QWidget* BuildBuildingPage();
    QWidget* BuildOperatingPage();
    QWidget* BuildMiscPage();
    QWidget* BuildHomeTownPage();
    TCostSpinBox* AddCost(QFormLayout* form, const char* name, const QString& label, double maximum,
                          const char* rule, double scale = 1.0);
    QDoubleSpinBox* AddFloat(QFormLayout* form, const char* name, const QString& label, double maximum,
                             const char* rule);
    QSpinBox* AddInteger(QFormLayout* form, const char* name, const QString& label, int maximum,
                         const char* rule);
    QCheckBox* AddFlag(QFormLayout* form, const char* name, const QString& caption, const char* rule);
    // The value that stands for "building impossible" in the session.
    double SessionInfinity(TSessionID sessionID);
    // A cost rule; its text "+Inf" (the form in which infinite rules arrive) reads as infinity.
    double RuleCost(TSessionID sessionID, const char* rule);
    void UpdateEnabledFields();
    // The control's value as a number, and whether it differs from what the dialog showed when filled.
    static int32_t ControlValue(const QWidget* control);
    bool Touched(const QWidget* control) const;

    QLabel* sessionGone_ = nullptr;
    QPushButton* okButton_ = nullptr;
    QPushButton* applyButton_ = nullptr;
    std::map<const QWidget*, int32_t> shownAtLoad_; // the controls that stand for no rule of their own
    double loadedInitialCredit_ = 0.0;
    int32_t loadedLeapfrogPlayers_ = 0;

    TTolvaneClient& client_;
    QTabWidget* pages_ = nullptr;
    std::vector<TCostField> costs_;
    TCostSpinBox* hillCost_ = nullptr;
    TCostSpinBox* swampCost_ = nullptr;
    TCostSpinBox* riverCost_ = nullptr;
    TCostSpinBox* streamCost_ = nullptr;
    std::vector<TFloatField> floats_;
    std::vector<TRuleField<QSpinBox>> integers_;
    std::vector<TRuleField<QCheckBox>> flags_;
    QLabel* swampLabel_ = nullptr;
    QLabel* streamLabel_ = nullptr;
    QRadioButton* buildingDice1_ = nullptr;
    QRadioButton* buildingDice2_ = nullptr;
    QRadioButton* operatingDice1_ = nullptr;
    QRadioButton* operatingDice2_ = nullptr;
    std::vector<QSpinBox*> raceBonuses_;
    QSpinBox* townsLeft_ = nullptr;
    QCheckBox* endRacesCheck_ = nullptr;
    QSpinBox* endRaces_ = nullptr;
    QCheckBox* endBalanceCheck_ = nullptr;
    QSpinBox* endBalance_ = nullptr;
    QSpinBox* initialCredit_ = nullptr;
    QCheckBox* leapfrogEnabled_ = nullptr;
    QSpinBox* leapfrogLength_ = nullptr;
    QSpinBox* leapfrogCount_ = nullptr;
    QCheckBox* specialTransports_ = nullptr;
    QSpinBox* specialTransport_ = nullptr;
    std::vector<QComboBox*> homeTowns_;
    QCheckBox* leaveInDifferentDirections_ = nullptr;
    bool loadedLeave_ = false; // the box as the start towns set it when the dialog was filled
    // The tiles the lists showed when the dialog was filled; a session can have more start tiles than lists.
    std::set<TTileID> loadedHomeTowns_;
    bool homeTownsOpen_ = true; // start towns can be chosen (the game has not started)
};

} // namespace tolvane
