// An exception that escapes a handler, an action or a queued client event is reported by the main window
// (report line and "Error" box) instead of ending the program. Needs an X display with OpenGL (./dev test
// runs the tests under xvfb-run).

#include "client/ui/Application.h"

#include "base/Error.h"
#include "client/ui/FormMain.h"
#include "client/ui/tests/FormMainTestSupport.h"

#include <QEvent>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdlib>
#include <stdexcept>

namespace tolvane {
namespace {

// The test program runs under the program's own application class, so that an escaping exception takes
// the program's path. Made before the first test, when no application exists yet.
class TProgramApplication : public ::testing::Environment {
public:
    void SetUp() override {
        if (QCoreApplication::instance()) return;
        const char* display = std::getenv("DISPLAY");
        if (display == nullptr || *display == '\0') qputenv("QT_QPA_PLATFORM", "offscreen");
        static int argc = 1;
        static char name[] = "ui_tests";
        static char* argv[] = {name, nullptr};
        new TApplication(argc, argv); // lives to the end of the program, as the program's does
        testing::UseTheTestsNumberFormat();
    }
};

[[maybe_unused]] ::testing::Environment* const kProgramApplication =
    ::testing::AddGlobalTestEnvironment(new TProgramApplication);

// An object whose event handler fails.
class TFailingObject : public QObject {
protected:
    bool event(QEvent* event) override {
        if (event->type() == QEvent::User) throw Error("No session 9.");
        return QObject::event(event);
    }
};

class ApplicationTest : public testing::TFormMainTest {
protected:
    void SetUp() override {
        testing::TFormMainTest::SetUp();
        if (IsSkipped()) return;
        application_ = qobject_cast<TApplication*>(QCoreApplication::instance());
        ASSERT_NE(application_, nullptr) << "the test program runs under the program's application";
        application_->Form = &Form();
    }
    void TearDown() override {
        if (application_) application_->Form = nullptr;
    }
    TApplication* application_ = nullptr;
};

TEST_F(ApplicationTest, AnEventHandlerThatThrowsReportsThroughTheWindow) {
    TFailingObject failing;
    QEvent event(QEvent::User);
    EXPECT_FALSE(QCoreApplication::sendEvent(&failing, &event));
    EXPECT_EQ(errors, std::vector<std::string>{"Error: No session 9."});

    application_->Form = nullptr;
    EXPECT_THROW(QCoreApplication::sendEvent(&failing, &event), Error) << "without a window it goes on";
    EXPECT_EQ(errors.size(), 1u);
}

// A reply or notification handler that throws while the client's queued events run: reported like any
// other handler, and the events queued after it still run.
TEST_F(ApplicationTest, AQueuedClientEventThatThrowsReportsThroughTheWindow) {
    TQtEventPump pump(queue);
    bool later = false;
    queue.Post([] { throw Error("Unknown map: Nowhere"); });
    queue.Post([&] { later = true; });
    ASSERT_TRUE(testing::WaitUntil([&] { return later && !errors.empty(); }));
    EXPECT_EQ(errors, std::vector<std::string>{"Error: Unknown map: Nowhere"});
}

// An action whose handler throws, triggered by its key: the window reports it and the action keeps working.
TEST_F(ApplicationTest, AnActionWhoseHandlerThrowsReportsAndKeepsWorking) {
    TFormMain& form = Form();
    form.Hooks.CreateGameInfoWindow = [](QWidget*) -> QWidget* { throw Error("No session 9."); };
    form.Action("ActionGameInfo")->setEnabled(true);
    form.show();
    ASSERT_TRUE(testing::WaitUntil([&] { return form.MapRenderer() != nullptr; }));
    for (size_t presses = 1; presses <= 2; ++presses) {
        // Made active right before the key: other test windows on the display may take the focus.
        QApplication::setActiveWindow(&form);
        QTest::keyClick(&form, Qt::Key_I, Qt::ControlModifier);
        EXPECT_EQ(errors, std::vector<std::string>(presses, "Error: No session 9.")) << presses;
    }
}

} // namespace
} // namespace tolvane
