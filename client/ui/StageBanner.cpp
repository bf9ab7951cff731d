/*
 * Draws and runs the stage announcement: a picture, three stars, and texts that stay hidden while
 * the active star blinks. A caller sets Animated and the winners' names, calls SetStage and then
 * shows the dialog, since SetStage copies the names into the labels and picks activeStar_, which
 * showEvent needs to start Timer1. Timer1Timer recolours the star by timerTag_ and at the last
 * tick lets Timer1StopTimer reveal the texts. Without Animated there is no blinking or chime, and
 * showEvent shows Label1 at once.
 */
#include "client/ui/StageBanner.h"

#include "base/Plugin.h"
#include "client/ui/ElidedText.h"
#include "settings/VersionInfo.h"

#include <QAudioDevice>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLinearGradient>
#include <QMediaDevices>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScreen>
#include <QSoundEffect>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <initializer_list>

namespace tolvane {

namespace {

const QColor kSilver(0xC0, 0xC0, 0xC0);
const QColor kBlack(0, 0, 0);
const QColor kYellow(0xFF, 0xFF, 0);
const QColor kMaroon(0x80, 0, 0);

// A sky with a railway line running into it.
QPixmap BannerPicture(int width) {
    QPixmap picture(width, 120);
    QPainter p(&picture);
    QLinearGradient sky(0, 0, 0, 120);
    sky.setColorAt(0, QColor(0x1E, 0x3A, 0x8A));
    sky.setColorAt(1, QColor(0x93, 0xC5, 0xFD));
    p.fillRect(picture.rect(), sky);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(0x44, 0x2C, 0x10), 3));
    // The ties start 40 pixels outside the left edge and run past the right one, so neither end
    // shows a gap. The rails are drawn afterwards and lie over them.
    for (int x = -40; x < width + 40; x += 22)
        p.drawLine(x, 118, x + 12, 96);
    p.setPen(QPen(QColor(0x55, 0x55, 0x55), 4));
    p.drawLine(0, 112, width, 100);
    p.drawLine(0, 104, width, 94);
    return picture;
}

QPixmap TrophyPicture() {
    QPixmap picture(64, 64);
    // A new pixmap's content is undefined, so it is cleared before the cup is drawn.
    picture.fill(Qt::transparent);
    QPainter p(&picture);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(0x8A, 0x6D, 0x00), 2));
    p.setBrush(QColor(0xFF, 0xD7, 0x00));
    QPainterPath cup;
    cup.moveTo(14, 6);
    cup.lineTo(50, 6);
    cup.cubicTo(50, 30, 40, 38, 32, 38);
    cup.cubicTo(24, 38, 14, 30, 14, 6);
    p.drawPath(cup);
    p.drawRect(28, 38, 8, 12);
    p.drawRect(18, 50, 28, 8);
    p.setBrush(Qt::NoBrush);
    // Angles are in sixteenths of a degree and run counter-clockwise: this handle starts at the
    // top and bends round the left side, the next starts at the bottom and bends round the right.
    p.drawArc(4, 8, 14, 18, 90 * 16, 180 * 16);
    p.drawArc(46, 8, 14, 18, 270 * 16, 180 * 16);
    return picture;
}

// The winners' names may be long: each is cut at its end within its place, so that the box keeps its width.
TElidedLabel* MaroonLabel(const QString& text, int pixelSize, QWidget* parent) {
    auto* label = new TElidedLabel(text, parent);
    // The Ignored policy keeps the text's length out of the layout's width calculation.
    label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    QFont font = label->font();
    font.setBold(true);
    // A pixelSize of 0 keeps the inherited font size.
    if (pixelSize > 0) font.setPixelSize(pixelSize);
    label->setFont(font);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, kMaroon);
    label->setPalette(palette);
    return label;
}

} // namespace

TStarShape::TStarShape(QWidget* parent) : QWidget(parent), brush_(kSilver), pen_(kSilver) {
    setFixedSize(65, 65);
}

void TStarShape::SetColors(const QColor& brush, const QColor& pen) {
    if (brush == brush_ && pen == pen_) return;
    brush_ = brush;
    pen_ = pen;
    update();
}

void TStarShape::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QPointF centre(width() / 2.0, height() / 2.0 + 2);
    // At 65 by 65 with a pen of 3 the outer radius is 29.5 and the centre lies at y = 34.5. The
    // top point is then at 5 and the two lower ones near 58.4, which leaves similar room above and
    // below and space for the pen.
    const double outer = std::min(width(), height()) / 2.0 - PenWidth;
    const double inner = outer * 0.45;
    QPolygonF star;
    for (int i = 0; i < 10; ++i) {
        // Starts straight up, as y grows downwards, and turns 36 degrees a step; even steps give
        // the points and odd ones the notches between them.
        const double angle = -M_PI / 2 + i * M_PI / 5;
        const double r = (i % 2) == 0 ? outer : inner;
        star << QPointF(centre.x() + r * std::cos(angle), centre.y() + r * std::sin(angle));
    }
    p.setPen(QPen(pen_, PenWidth));
    p.setBrush(brush_);
    p.drawPolygon(star);
}

TFormGameStageChange::TFormGameStageChange(QWidget* parent)
    : QDialog(parent), StarSoundFile(ProgramFolder() + "/data/client/star.wav") {
    setWindowTitle(QString::fromStdString(GetProductName()));
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    // The dialog deletes itself once closed, so a caller must not use its pointer after that.
    setAttribute(Qt::WA_DeleteOnClose);

    Image1 = new QLabel(this);
    Image1->setPixmap(BannerPicture(360));
    Image1->setFixedHeight(120);
    Shape1 = new TStarShape(this);
    Shape2 = new TStarShape(this);
    Shape3 = new TStarShape(this);
    Label2 = new QLabel(tr("You are now in"), this);
    Label1 = MaroonLabel("STAGE", 24, this);
    Label1->setAlignment(Qt::AlignCenter);
    Label3 = MaroonLabel(QString(), 0, this);
    Label3->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    Image2 = new QLabel(this);
    Image2->setPixmap(TrophyPicture());
    Image2->setAlignment(Qt::AlignCenter);
    Label4 = MaroonLabel(QString(), 0, this);
    Label4->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    Button1 = new QPushButton(tr("OK"), this);
    Button1->setDefault(true);
    Timer1 = new QTimer(this);
    Timer1->setInterval(kBlinkInterval);

    // A child hidden explicitly stays hidden when the dialog is shown; the texts need their own
    // show() later.
    for (QWidget* hidden :
         {static_cast<QWidget*>(Label1), static_cast<QWidget*>(Label2), static_cast<QWidget*>(Label3),
          static_cast<QWidget*>(Image2), static_cast<QWidget*>(Label4)})
        hidden->hide();

    auto* stars = new QHBoxLayout;
    stars->addStretch();
    stars->addWidget(Shape1);
    stars->addSpacing(30);
    stars->addWidget(Shape2);
    stars->addSpacing(30);
    stars->addWidget(Shape3);
    stars->addStretch();
    // The middle column stands under the middle star: the outer columns are kept equally wide. The second
    // and third winners stand left and right of the trophy, level with it.
    texts_ = new QGridLayout;
    QGridLayout* texts = texts_;
    texts->addWidget(Label2, 0, 0, Qt::AlignRight | Qt::AlignVCenter);
    texts->addWidget(Label1, 0, 1);
    texts->addWidget(Label3, 1, 0);
    texts->addWidget(Image2, 1, 1);
    texts->addWidget(Label4, 1, 2);
    // No spacing between the columns, as the empty right one would get none and shift the middle.
    texts->setHorizontalSpacing(0);
    Label2->setContentsMargins(0, 0, 6, 0);
    texts->setColumnStretch(0, 1);
    texts->setColumnStretch(2, 1);
    // Label2 stands in the left column alone, so its width is reserved on the right as well: a
    // hint of 90 gives both columns 120, a hint of 140 gives both 140.
    const int side = std::max(Label2->sizeHint().width(), 120);
    texts->setColumnMinimumWidth(0, side);
    texts->setColumnMinimumWidth(2, side);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(Button1);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 8);
    layout->addWidget(Image1);
    layout->addLayout(stars);
    layout->addLayout(texts);
    layout->addLayout(buttons);

    connect(Button1, &QPushButton::clicked, this, [this] { done(1); });
    connect(Timer1, &QTimer::timeout, this, &TFormGameStageChange::Timer1Timer);
}

TFormGameStageChange::~TFormGameStageChange() = default;

void TFormGameStageChange::MarkPassed(TStarShape* star) {
    star->SetColors(kBlack, kYellow);
}

// Works downwards through the stages: 2 marks the first star as passed, 3 marks the first two. A
// value other than 1, 2 or 3 marks all three and leaves activeStar_ as it was. The winners' names
// are copied at stage 3, so they must be set before that call.
void TFormGameStageChange::SetStage(int stage) {
    if (stage == 1) {
        activeStar_ = Shape1;
        ShowStageName("BUILDING STAGE");
        return;
    }
    MarkPassed(Shape1);
    if (stage == 2) {
        activeStar_ = Shape2;
        ShowStageName("OPERATING STAGE");
        return;
    }
    MarkPassed(Shape2);
    if (stage == 3) {
        activeStar_ = Shape3;
        // The first winner's name has the whole width under the stars, centred under the middle one.
        texts_->removeWidget(Label1);
        texts_->addWidget(Label1, 0, 0, 1, 3);
        Label1->setMinimumWidth(0);
        Label1->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        Label1->setText(QString::fromStdString(FirstPlaceName));
        // Label2 lies in the row that Label1 now fills, and Timer1StopTimer shows it again, so its
        // text is emptied.
        Label2->setText(QString());
        Label3->setText(QString::fromStdString(SecondPlaceName));
        Label4->setText(QString::fromStdString(ThirdPlaceName));
        Image2->show();
        return;
    }
    MarkPassed(Shape3);
}

void TFormGameStageChange::ShowStageName(const QString& name) {
    // A stage's name is the system's own and always shown whole.
    Label1->setText(name);
    Label1->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    // The minimum width undoes the effect of eliding; the 2 extra pixels are slack over the
    // measured text.
    Label1->setMinimumWidth(Label1->fontMetrics().horizontalAdvance(name) + 2);
}

void TFormGameStageChange::KeepOnScreen() {
    const QScreen* display = screen();
    if (display == nullptr) return;
    const QRect area = display->availableGeometry();
    const QRect frame = frameGeometry();
    // The inner max keeps the upper bound from falling below the lower one, which std::clamp
    // requires; a box wider than the screen sticks to the left edge. On an area from 0 to 1919, a
    // frame 400 wide at 1700 moves to 1919 + 1 - 400 = 1520.
    const int left =
        std::clamp(frame.left(), area.left(), std::max(area.left(), area.right() + 1 - frame.width()));
    const int top =
        std::clamp(frame.top(), area.top(), std::max(area.top(), area.bottom() + 1 - frame.height()));
    if (left != frame.left() || top != frame.top()) move(left, top);
}

bool TFormGameStageChange::PlayStarSound() {
    if (!QFileInfo::exists(QString::fromStdString(StarSoundFile))) return false;
    if (QMediaDevices::audioOutputs().isEmpty()) return false;
    // The effect frees itself when it has played (or failed to).
    auto* effect = new QSoundEffect(this);
    // playingChanged also fires when playing starts, hence the test. Both signals are connected
    // before setSource, so an early loading error is not missed. As a child of the dialog, the
    // effect also ends with it.
    connect(effect, &QSoundEffect::playingChanged, effect, [effect] {
        if (!effect->isPlaying()) effect->deleteLater();
    });
    connect(effect, &QSoundEffect::statusChanged, effect, [effect] {
        if (effect->status() == QSoundEffect::Error) effect->deleteLater();
    });
    effect->setSource(QUrl::fromLocalFile(QString::fromStdString(StarSoundFile)));
    effect->play();
    return true;
}

void TFormGameStageChange::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    KeepOnScreen();
    // The window system shows the banner again when the application is restored; only the program's own
    // show starts the blinking and the chime.
    if (event->spontaneous()) return;
    if (!Animated) {
        Label1->show();
        return;
    }
    // Label1 is hidden again here, since the texts are to appear together when the blinking ends.
    if (activeStar_ != nullptr) Timer1->start();
    Label1->hide();
    PlayStarSound();
}

void TFormGameStageChange::keyPressEvent(QKeyEvent* event) {
    // QDialog would answer Escape with reject() and a result of 0; clicking the button gives the
    // same result, 1, as OK.
    if (event->matches(QKeySequence::Cancel)) {
        Button1->click();
        return;
    }
    QDialog::keyPressEvent(event);
}

void TFormGameStageChange::Timer1Timer() {
    const int t = timerTag_;
    if (activeStar_ != nullptr) {
        // The star is silver on ticks 0, 3, 6, 9 and 12 and lit on the others. On tick 12
        // Timer1StopTimer lights it again within the same call, so that silver is never painted.
        // Thirteen ticks of 333 ms take about 4.3 seconds.
        if (t % 3 == 0)
            activeStar_->SetColors(kSilver, kSilver);
        else
            activeStar_->SetColors(kBlack, kYellow);
    }
    if (t >= kLastTick) {
        Timer1->stop();
        Timer1StopTimer();
    }
    timerTag_ = t + 1;
}

void TFormGameStageChange::Timer1StopTimer() {
    if (activeStar_ != nullptr) activeStar_->SetColors(kBlack, kYellow);
    // Image2 is left out because the trophy belongs to stage 3 alone, where SetStage has already
    // shown it.
    for (QLabel* label : std::initializer_list<QLabel*>{Label1, Label2, Label3, Label4})
        label->show();
}

} // namespace tolvane
