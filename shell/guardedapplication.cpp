#include "shell/guardedapplication.h"

#include "shell/excepthook.h"

#include <exception>

namespace tandrel {

GuardedApplication::GuardedApplication(int &argc, char **argv) : QApplication(argc, argv) { }

bool GuardedApplication::notify(QObject *receiver, QEvent *event)
{
    std::exception_ptr failure;
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        failure = std::current_exception();
    }
    // Outside the handler, so the dialog's own event loop does not run inside a catch block.
    excepthook(failure);
    return false;
}

} // namespace tandrel
