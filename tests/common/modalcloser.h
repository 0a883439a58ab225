#pragma once

// Closes every modal message box that comes up while it lives, and remembers their texts.
// while_shown, when set, runs while each box is up, just before it is closed: to look at the
// window behind it as the operator sees it.

#include <QApplication>
#include <QMessageBox>
#include <QStringList>
#include <QTimer>

#include <functional>

class ModalCloser {
public:
    ModalCloser()
    {
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            if (!box)
                return;
            texts.append(box->text());
            titles.append(box->windowTitle());
            if (while_shown)
                while_shown();
            box->done(QMessageBox::Ok);
        });
        timer_.start(10);
    }

    QStringList texts;
    QStringList titles;
    std::function<void()> while_shown;

private:
    QTimer timer_;
};
