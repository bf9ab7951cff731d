#pragma once
// The small modal window that announces a new stage of the game with three stars, a chime and, at the
// end, the three best players.

#include "client/ui/ElidedText.h"

#include <QColor>
#include <QDialog>
#include <QWidget>

#include <string>

class QGridLayout;
class QLabel;
class QPushButton;
class QTimer;

namespace tolvane {

// A five-pointed star with a brush and a pen colour.
class TStarShape : public QWidget {
    Q_OBJECT
public:
    explicit TStarShape(QWidget* parent = nullptr);
    QColor BrushColor() const { return brush_; }
    QColor PenColor() const { return pen_; }
    void SetColors(const QColor& brush, const QColor& pen);
    int PenWidth = 3;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor brush_;
    QColor pen_;
};

class TFormGameStageChange : public QDialog {
    Q_OBJECT
public:
    static constexpr int kBlinkInterval = 333; // ms
    static constexpr int kLastTick = 12;       // ticks 0 .. 12

    explicit TFormGameStageChange(QWidget* parent = nullptr);
    ~TFormGameStageChange() override;

    // 1 building, 2 operating, 3 finished; may be called several times in increasing order.
    void SetStage(int stage);
    // Plays the chime without waiting; false when there is no sound file or no audio output.
    bool PlayStarSound();

    bool Animated = false;
    std::string FirstPlaceName;
    std::string SecondPlaceName;
    std::string ThirdPlaceName;
    // The chime; <program folder>/data/client/star.wav unless set.
    std::string StarSoundFile;

    QLabel* Image1 = nullptr;
    TStarShape* Shape1 = nullptr;
    TStarShape* Shape2 = nullptr;
    TStarShape* Shape3 = nullptr;
    TElidedLabel* Label1 = nullptr;
    QLabel* Label2 = nullptr;
    TElidedLabel* Label3 = nullptr;
    TElidedLabel* Label4 = nullptr;
    QLabel* Image2 = nullptr;
    QPushButton* Button1 = nullptr;
    QTimer* Timer1 = nullptr;

    TStarShape* ActiveStar() const { return activeStar_; }
    int TimerTag() const { return timerTag_; }

    void Timer1Timer();
    void Timer1StopTimer();

protected:
    void showEvent(QShowEvent* event) override;
    // Escape works the OK button.
    void keyPressEvent(QKeyEvent* event) override;

private:
    static void MarkPassed(TStarShape* star);
    void ShowStageName(const QString& name);
    // A box larger than the room left beside it on the screen is moved back onto it.
    void KeepOnScreen();

    QGridLayout* texts_ = nullptr;

    TStarShape* activeStar_ = nullptr;
    int timerTag_ = 0;
};

} // namespace tolvane
