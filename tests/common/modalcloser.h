#pragma once

// Closes every modal message box that comes up while it lives, and remembers their texts; and
// answers file dialogs with a path.

#include <QApplication>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QStringList>
#include <QTimer>

#include <utility>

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

// Answers each file dialog that comes up while it lives, as an operator would: the path typed
// into its name field, then accepted. Remembers the dialogs' titles and the folders they
// opened in.
class FileChooser {
public:
    explicit FileChooser(QString path) : path_(std::move(path))
    {
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            auto *dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
            if (!dialog)
                return;
            titles.append(dialog->windowTitle());
            folders.append(dialog->directory().absolutePath());
            if (auto *name = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit")))
                name->setText(path_);
            else
                dialog->selectFile(path_);
            // As its own button does (QFileDialog's accept is not public).
            static_cast<QDialog *>(dialog)->accept();
        });
        timer_.start(10);
    }

    // The path the next dialog is given.
    void choose(QString path) { path_ = std::move(path); }

    QStringList titles;
    QStringList folders;

private:
    QString path_;
    QTimer timer_;
};
