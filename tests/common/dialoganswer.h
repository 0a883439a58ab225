#pragma once

// Answers the file and colour dialogs that come up while it lives, as an operator would: a
// file dialog gets the path given typed in and is accepted, a colour dialog gets the colour
// given and is accepted. Remembers the titles of those it answered.

#include <QApplication>
#include <QColor>
#include <QColorDialog>
#include <QFileDialog>
#include <QLineEdit>
#include <QStringList>
#include <QTimer>

class DialogAnswer {
public:
    explicit DialogAnswer(QString path, QColor colour = QColor())
        : path_(std::move(path)),
          colour_(std::move(colour))
    {
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            QWidget *modal = QApplication::activeModalWidget();
            if (auto *files = qobject_cast<QFileDialog *>(modal)) {
                titles.append(files->windowTitle());
                // Typed into its name field, as an operator does: the dialog may still put
                // the name it proposed there once it has read its folder.
                if (auto *name = files->findChild<QLineEdit *>(QStringLiteral("fileNameEdit")))
                    name->setText(path_);
                else
                    files->selectFile(path_);
                static_cast<QDialog *>(files)->accept(); // as its Save button does
            } else if (auto *colours = qobject_cast<QColorDialog *>(modal)) {
                titles.append(colours->windowTitle());
                colours->setCurrentColor(colour_);
                colours->accept();
            }
        });
        timer_.start(10);
    }

    QStringList titles;

private:
    QString path_;
    QColor colour_;
    QTimer timer_;
};
