// The side panel base, window placement and the about box.

#include "client/ui/SidePanel.h"

#include "base/Plugin.h"
#include "settings/AppSettings.h"

#include <QEvent>
#include <QGridLayout>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QTabWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <string>

namespace tolvane {

TSidePanel::TSidePanel(QWidget* parent) : QWidget(parent) {}

TSidePanel::~TSidePanel() = default;

// Does nothing here, so a panel that shows nothing from the cache need not override it.
void TSidePanel::UpdateView() {}

namespace {

// Window states are flags and can be combined, so the order of the tests decides: a maximized
// window that was then minimized carries both flags and is stored as wsMaximized.
std::string StateName(const QWidget& form) {
    const Qt::WindowStates state = form.windowState();
    if (state & Qt::WindowFullScreen) return WindowStateNames[3];
    if (state & Qt::WindowMaximized) return WindowStateNames[2];
    if (state & Qt::WindowMinimized) return WindowStateNames[1];
    return WindowStateNames[0];
}

// The bounds the window returns to from maximized or full screen.
QRect RestoredBounds(const QWidget& form) {
    // normalGeometry() is invalid where Qt keeps no such bounds, as for a child widget; the
    // present geometry then stands in.
    const QRect normal = form.normalGeometry();
    return normal.isValid() ? normal : form.geometry();
}

// Must run before the first read or write on the settings object, as the prefix separates one
// window's values from another's. The form therefore needs its own object name: "FormAbout" gives
// the prefix "FormAbout.", and two windows with the same name would share their values.
void PrefixFor(TAppSettings& settings, const QWidget& form) {
    settings.Prefix = form.objectName().toStdString() + ".";
}

// Stored values may be anything: an edge and a size from them must add up without overflow.
// The normal placement is the frame's position; the restored bounds are the inner geometry, which
// must go back as such, or each maximized run would shift the window by its frame.
void PlaceForm(QWidget& form, int left, int top, int width, int height, bool inner = false) {
    // QWIDGETSIZE_MAX is 16777215, so an edge plus a size is at most 33554430 and fits an int.
    // Edges may be negative, since a screen left of or above the primary one has negative
    // coordinates; sizes start at 0.
    const auto edge = [](int value) { return std::clamp(value, -QWIDGETSIZE_MAX, QWIDGETSIZE_MAX); };
    const auto size = [](int value) { return std::clamp(value, 0, QWIDGETSIZE_MAX); };
    if (inner) {
        form.setGeometry(edge(left), edge(top), size(width), size(height));
        return;
    }
    // move() counts the frame and resize() does not, which matches x(), y(), width() and height()
    // as SaveFormPlacement stores them.
    form.move(edge(left), edge(top));
    form.resize(size(width), size(height));
}

} // namespace

void SaveFormPlacement(QWidget& form) {
    TAppSettings settings;
    PrefixFor(settings, form);
    // Both sets of bounds are written whatever the state. For a maximized window the Normal values
    // hold the maximized bounds, so RestoreFormPlacement takes the Restored values in that case.
    const QRect restored = RestoredBounds(form);
    settings.WriteInteger("NormalLeft", form.x());
    settings.WriteInteger("NormalTop", form.y());
    settings.WriteInteger("NormalWidth", form.width());
    settings.WriteInteger("NormalHeight", form.height());
    settings.WriteInteger("RestoredLeft", restored.x());
    settings.WriteInteger("RestoredTop", restored.y());
    settings.WriteInteger("RestoredWidth", restored.width());
    settings.WriteInteger("RestoredHeight", restored.height());
    settings.WriteString("WindowState", StateName(form));
}

void RestoreFormPlacement(QWidget& form) {
    TAppSettings settings;
    PrefixFor(settings, form);
    // An absent or empty WindowState means nothing was stored. Returning before the state is
    // touched leaves the window as its creator placed it.
    if (settings.ReadStringDefault("WindowState", "").empty()) return;
    const std::string state = settings.ReadStringDefault("WindowState", WindowStateNames[0]);
    // Goes back to the normal state first, so that the bounds read as defaults and those set below
    // belong to the normal window.
    form.setWindowState(Qt::WindowNoState);
    // wsMaximized is the one state set again; wsMinimized, wsFullScreen and unknown names go on to
    // the normal placement below.
    if (state == WindowStateNames[2]) {
        const QRect restored = RestoredBounds(form);
        const int height = settings.ReadIntegerDefault("RestoredHeight", restored.height());
        const int width = settings.ReadIntegerDefault("RestoredWidth", restored.width());
        const int top = settings.ReadIntegerDefault("RestoredTop", restored.y());
        const int left = settings.ReadIntegerDefault("RestoredLeft", restored.x());
        // The inner bounds are set before maximizing, so that they are what the window returns to
        // when the user ends the maximized state.
        PlaceForm(form, left, top, width, height, true);
        form.setWindowState(Qt::WindowMaximized);
        return;
    }
    // The form's present value is the default in each read, so a missing key leaves that side of
    // the placement unchanged.
    const int height = settings.ReadIntegerDefault("NormalHeight", form.height());
    const int width = settings.ReadIntegerDefault("NormalWidth", form.width());
    const int top = settings.ReadIntegerDefault("NormalTop", form.y());
    const int left = settings.ReadIntegerDefault("NormalLeft", form.x());
    PlaceForm(form, left, top, width, height);
}

bool SwitchPagesByControlTab(QTabWidget& pages, QKeyEvent& event) {
    // Qt reports Shift+Tab as Key_Backtab on common platforms, so both keys are accepted here, and
    // either Backtab or the Shift modifier means backwards below.
    const bool tab = event.key() == Qt::Key_Tab || event.key() == Qt::Key_Backtab;
    if (!tab || (event.modifiers() & Qt::ControlModifier) == 0) return false;
    const int count = pages.count();
    if (count > 0) {
        const int step = event.key() == Qt::Key_Backtab || (event.modifiers() & Qt::ShiftModifier) ? -1 : 1;
        // Adding count keeps the sum from going negative before the remainder. With 3 pages, going
        // back from page 0 gives (0 - 1 + 3) % 3 = 2, and going on from page 2 gives (2 + 1 + 3) %
        // 3 = 0.
        pages.setCurrentIndex((pages.currentIndex() + step + count) % count);
    }
    // The key counts as taken even when there are no pages, so that it does not move the focus
    // instead.
    event.accept();
    return true;
}

TFormAbout::TFormAbout(QWidget* parent) : QDialog(parent, Qt::Tool | Qt::WindowSystemMenuHint) {
    setObjectName("FormAbout");
    setFixedSize(406, 240);
    setAutoFillBackground(true);
    QPalette white = palette();
    white.setColor(QPalette::Window, Qt::white);
    setPalette(white);

    const QString images = QString::fromStdString(ProgramFolder()) + "/data/client/images/";
    image1_ = new QLabel(this);
    image1_->setObjectName("Image1");
    image1_->setFixedHeight(76);
    image1_->setPixmap(QPixmap(images + "about_banner.png"));
    image1_->setScaledContents(true);
    image2_ = new QLabel(this);
    image2_->setObjectName("Image2");
    image2_->setPixmap(QPixmap(images + "about.png"));
    image2_->setScaledContents(true);
    image2_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    // A QLabel has no clicked signal, so eventFilter watches both pictures for the mouse.
    image1_->installEventFilter(this);
    image2_->installEventFilter(this);

    auto* label1 = new QLabel("Version:", this);
    label1->setObjectName("Label1");
    auto* label2 = new QLabel("Server version:", this);
    label2->setObjectName("Label2");
    QFont bold = label1->font();
    bold.setBold(true);
    label1->setFont(bold);
    label2->setFont(bold);
    // The texts are placeholders; whoever opens the box sets the real versions through these
    // public labels.
    ClientVersion = new QLabel("<clientversion>", this);
    ClientVersion->setObjectName("ClientVersion");
    ServerVersion = new QLabel("<serverversion>", this);
    ServerVersion->setObjectName("ServerVersion");
    // The server names its own version: never markup.
    ClientVersion->setTextFormat(Qt::PlainText);
    ServerVersion->setTextFormat(Qt::PlainText);
    auto* button = new QPushButton("OK", this);
    button->setObjectName("Button1");
    connect(button, &QPushButton::clicked, this, &TFormAbout::CloseForm);

    auto* grid = new QGridLayout;
    // The pictures run edge to edge; the texts keep clear of the edges.
    grid->setContentsMargins(12, 0, 12, 0);
    grid->addWidget(label1, 0, 0);
    grid->addWidget(ClientVersion, 0, 1);
    grid->addWidget(label2, 1, 0);
    grid->addWidget(ServerVersion, 1, 1);
    grid->addWidget(button, 2, 1, Qt::AlignRight);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 8);
    layout->addWidget(image1_);
    layout->addWidget(image2_, 1);
    layout->addLayout(grid);

    // rect() already has its final size because of setFixedSize above. On a free area of 1920 by
    // 1040 at the origin the centres are (959, 519) and (202, 119), so the box moves to (757,
    // 400).
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
}

TFormAbout::~TFormAbout() = default;

// Shared by the OK button and the pictures. This class does not set delete-on-close, so closing by
// itself just hides the box.
void TFormAbout::CloseForm() {
    close();
}

// Releasing a mouse button over either picture closes the box, and returning true keeps the label
// from seeing that event. Other events go on to the base class.
bool TFormAbout::eventFilter(QObject* watched, QEvent* event) {
    if ((watched == image1_ || watched == image2_) && event->type() == QEvent::MouseButtonRelease) {
        CloseForm();
        return true;
    }
    return QDialog::eventFilter(watched, event);
}

} // namespace tolvane
