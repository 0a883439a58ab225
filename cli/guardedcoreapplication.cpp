/*
 * Overrides Qt's event delivery so that an exception thrown by a handler is reported where it
 * surfaced, and the event then counts as unhandled.
 */
#include "cli/guardedcoreapplication.h"

#include "shell/failurereport.h"

#include <exception>

namespace tandrel::cli {

GuardedCoreApplication::GuardedCoreApplication(int &argc, char **argv)
    : QCoreApplication(argc, argv)
{
}

bool GuardedCoreApplication::notify(QObject *receiver, QEvent *event)
{
    try {
        return QCoreApplication::notify(receiver, event);
    } catch (...) {
        report_failure(std::current_exception());
    }
    return false;
}

} // namespace tandrel::cli
