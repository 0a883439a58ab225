#pragma once

#include <QCoreApplication>

namespace tandrel::cli {

// An application object without a display whose event delivery never lets a failure unwind
// through Qt's event loop: a failure in a slot or an event handler goes to the failure report
// (tandrel::report_failure), that handler is abandoned, and the event loop goes on.
class GuardedCoreApplication final : public QCoreApplication {
    Q_OBJECT
public:
    // argc must outlive the application object.
    GuardedCoreApplication(int &argc, char **argv);

    bool notify(QObject *receiver, QEvent *event) override;
};

} // namespace tandrel::cli
