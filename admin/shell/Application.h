// The application object: an error that escapes an event handler is shown
// in an error box and the program goes on.
#pragma once

#include <QApplication>
#include <exception>
#include <functional>

class TApplication : public QApplication {
    Q_OBJECT

public:
    TApplication(int& argc, char** argv);
    bool notify(QObject* receiver, QEvent* event) override;
};

// Logs an error that nothing else caught and shows it in the error box; its
// message is GBK text, an error of another kind shows an empty message.
void ShowLastResortError(const std::exception_ptr& error);

// Runs the program's own part (the main window's creation, the login and
// the message loop) and returns its result. An error that leaves it is shown
// in the error box; the program then ends with 0.
int RunGuarded(const std::function<int()>& program);
