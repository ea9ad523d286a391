// TarvoAdmin: one instance per user and display, the main window, the loop.
#include "Application.h"
#include "Artwork.h"
#include "QtTranslations.h"
#include "SingleInstance.h"
#include "UnitStuList.h"

#include <QPointer>
#include <memory>

int main(int argc, char* argv[]) {
    TApplication app(argc, argv);
    TSingleInstance instance(QStringLiteral("TarvoAdmin"));
    if (!instance.Acquire()) {
        instance.NotifyRunning();
        return 0;
    }

    const auto qtTexts = InstallQtTranslations();
    InstallFontSubstitutes();
    QApplication::setApplicationName(QStringLiteral("TarvoAdmin"));
    QApplication::setWindowIcon(ProgramIcon());
    QApplication::setDesktopFileName(QStringLiteral("tarvo-admin"));

    return RunGuarded([&] {
        auto mainWindow = std::make_unique<TFormStuList>();
        // The window may be gone while an error box is up.
        instance.OnKnock([window = QPointer<TFormStuList>(mainWindow.get())] {
            if (window) {
                window->BringToFront();
            }
        });
        mainWindow->show();
        const int code = TApplication::exec();
        mainWindow.reset();
        return code;
    });
}
