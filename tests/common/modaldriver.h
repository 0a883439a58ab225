#pragma once

// Drives the modal dialogs that come up while it lives, one step each, in order: a step gets
// the dialog (filled, then accepted or rejected by the step), as an operator would. Steps must
// not block: a button that opens another dialog is clicked from the event loop (click_later).

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFileDialog>
#include <QLineEdit>
#include <QPointer>
#include <QStringList>
#include <QTimer>

#include <deque>
#include <functional>

class ModalDriver {
public:
    using Step = std::function<void(QWidget &dialog)>;

    ModalDriver()
    {
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            QWidget *dialog = QApplication::activeModalWidget();
            if (!dialog || dialog == last_ || steps_.empty())
                return;
            last_ = dialog;
            titles << dialog->windowTitle();
            const Step step = std::move(steps_.front());
            steps_.pop_front();
            step(*dialog);
        });
        timer_.start(10);
    }

    ModalDriver &then(Step step)
    {
        steps_.push_back(std::move(step));
        return *this;
    }
    // Every step has been taken.
    bool done() const { return steps_.empty(); }

    // The window titles of the dialogs met, in order.
    QStringList titles;

private:
    std::deque<Step> steps_;
    QPointer<QWidget> last_;
    QTimer timer_;
};

// Clicks a button once the step that found it has returned (its dialog may run a loop).
template <typename Button>
void click_later(Button *button)
{
    QTimer::singleShot(0, button, [button] { button->click(); });
}

// A step for a file dialog: notes the folder it opened in and its filters, chooses path and
// accepts.
inline ModalDriver::Step choose_file(const QString &path, QString *opened_in = nullptr,
                                     QStringList *filters = nullptr)
{
    return [=](QWidget &widget) {
        auto *dialog = qobject_cast<QFileDialog *>(&widget);
        if (!dialog) {
            qWarning("expected a file dialog, met %s", widget.metaObject()->className());
            static_cast<QDialog &>(widget).reject();
            return;
        }
        if (opened_in)
            *opened_in = dialog->directory().absolutePath();
        if (filters)
            *filters = dialog->nameFilters();
        // Typed into its name field, as an operator would: selectFile leaves the field alone
        // while it has the focus.
        if (auto *name = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit")))
            name->setText(path);
        else
            dialog->selectFile(path);
        // As the dialog's own button does (QFileDialog's accept is not public).
        static_cast<QDialog *>(dialog)->accept();
    };
}

// A step that cancels whatever dialog it meets.
inline ModalDriver::Step cancel_dialog()
{
    return [](QWidget &widget) {
        if (auto *dialog = qobject_cast<QDialog *>(&widget))
            dialog->reject();
    };
}
