#pragma once

#include <QApplication>

namespace tandrel {

// An application object whose event delivery never lets a failure unwind through Qt's
// event loop: a failure in a slot or an event handler goes to excepthook, that handler is
// abandoned, and the event loop goes on.
class GuardedApplication : public QApplication {
    Q_OBJECT
public:
    // argc must outlive the application object.
    GuardedApplication(int &argc, char **argv);

    bool notify(QObject *receiver, QEvent *event) override;
};

} // namespace tandrel
