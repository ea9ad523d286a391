// The modal-window driver itself: which activations make a step.
#include "ModalScript.h"

#include "WidgetTestMain.h"

#include <QDialog>
#include <QMessageBox>
#include <QTest>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <ostream>

// Readable QStrings in failure messages.
void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}

namespace {

using testing::ElementsAre;
using testing::IsEmpty;
using testsupport::TModalScript;

class TProbe : public QDialog {};

void Inform(QWidget* parent) {
    QMessageBox::information(parent, QStringLiteral("t"), QStringLiteral("box"));
}

TEST(ModalScriptTest, WindowUnderAClosedBoxIsNoNewStepWhileItsCodeRunsOn) {
    // Its code still runs after the box, and the event loop with it, before it
    // closes: the window is on top again meanwhile, but no step is due.
    TModalScript script;
    script
        .On<TProbe>([](TProbe& probe) {
            Inform(&probe);
            QTest::qWait(20);
            probe.accept();
        })
        .Box(QMessageBox::Ok);
    TProbe probe;
    EXPECT_EQ(probe.exec(), QDialog::Accepted);
    EXPECT_THAT(script.Problems(), IsEmpty());
    EXPECT_TRUE(script.Finished());
}

TEST(ModalScriptTest, WindowLeftOnTopAfterItsBoxIsTheNextStep) {
    bool again = false;
    TModalScript script;
    script.On<TProbe>([](TProbe& probe) { Inform(&probe); })
        .Box(QMessageBox::Ok)
        .On<TProbe>([&again](TProbe& probe) {
            again = true;
            probe.accept();
        });
    TProbe probe;
    EXPECT_EQ(probe.exec(), QDialog::Accepted);
    EXPECT_TRUE(again);
    EXPECT_THAT(script.Problems(), IsEmpty());
    EXPECT_TRUE(script.Finished());
}

TEST(ModalScriptTest, WindowNoStepWaitsForIsRecordedAndClosed) {
    TModalScript script;
    TProbe probe;
    probe.setWindowTitle(QStringLiteral("probe"));
    EXPECT_EQ(probe.exec(), QDialog::Rejected);
    Inform(nullptr);
    EXPECT_THAT(script.Problems(),
                ElementsAre(QStringLiteral("unexpected: QDialog \"probe\""),
                            QStringLiteral("unexpected: QMessageBox \"t\": box")));
    ASSERT_EQ(script.Boxes().size(), 1U);
    EXPECT_EQ(script.Boxes()[0].Text, QStringLiteral("box"));
}

} // namespace

int main(int argc, char** argv) {
    return testsupport::RunWidgetTests(argc, argv);
}
