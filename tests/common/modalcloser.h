#pragma once

// Closes every modal message box that comes up while it lives, and remembers their texts.

#include <QApplication>
#include <QMessageBox>
#include <QStringList>
#include <QTimer>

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
            box->done(QMessageBox::Ok);
        });
        timer_.start(10);
    }

    QStringList texts;
    QStringList titles;

private:
    QTimer timer_;
};
