#include "shell/excepthook.h"

#include <QApplication>
#include <QCursor>
#include <QLabel>
#include <QLayout>
#include <QMessageBox>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QThread>

#include <algorithm>
#include <cstdio>

namespace tandrel {

namespace {

// The screen a dialog without parent appears on: the one under the mouse pointer.
QScreen *dialog_screen()
{
    QScreen *screen = QGuiApplication::screenAt(QCursor::pos());
    return screen ? screen : QGuiApplication::primaryScreen();
}

// The widest a message box makes itself on a screen of this width before it breaks lines
// anywhere; the label is kept within it so that the box keeps the size planned here.
int message_box_width_limit(int screen_width)
{
    return screen_width <= 1024 ? screen_width : std::min(screen_width - 480, 1000);
}

QApplication *gui_application()
{
    return qobject_cast<QApplication *>(QCoreApplication::instance());
}

void present_report(const std::string &text)
{
    QApplication *application = gui_application();
    if (!application) {
        std::fputs(text.c_str(), stderr);
        std::fputs("\n", stderr);
        std::fflush(stderr);
        return;
    }
    const QString dialog_text = QString::fromStdString(text);
    if (QThread::currentThread() == application->thread())
        show_report_dialog(dialog_text);
    else
        QMetaObject::invokeMethod(
            application, [dialog_text] { show_report_dialog(dialog_text); }, Qt::QueuedConnection);
}

} // namespace

void fit_report_dialog(QMessageBox &box)
{
    auto *label = box.findChild<QLabel *>(QStringLiteral("qt_msgbox_label"));
    QScreen *screen = dialog_screen();
    if (!label || !box.layout() || !screen)
        return; // a message box built otherwise: left as Qt makes it

    // The single OK button Qt gives a box without buttons when it is shown, added now so
    // that it is measured with the rest.
    if (box.buttons().isEmpty())
        box.addButton(QMessageBox::Ok);

    auto *scroll = new QScrollArea;
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    delete box.layout()->replaceWidget(label, scroll);
    scroll->setWidget(label);

    // What the box needs around the text: measured with the text area at a known size.
    scroll->setFixedSize(1, 1);
    box.layout()->invalidate();
    const QSize around = box.layout()->totalMinimumSize() - QSize(1, 1);
    scroll->setMinimumSize(0, 0);
    scroll->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);

    const QRect available = screen->availableGeometry();
    const int scroll_bar = scroll->verticalScrollBar()->sizeHint().width();
    const int max_width = std::min(message_box_width_limit(available.width()),
                                   available.width() - REPORT_DIALOG_FRAME_WIDTH)
        - around.width();
    const int max_height = available.height() - REPORT_DIALOG_FRAME_HEIGHT - around.height();

    label->setWordWrap(false);
    const QSize natural = label->sizeHint();
    int width = natural.width() + scroll_bar;
    int height = natural.height();
    if (width > max_width) {
        width = max_width;
        label->setWordWrap(true);
        height = label->heightForWidth(width - scroll_bar);
    }
    scroll->setMinimumSize(std::max(width, 1), std::max(std::min(height, max_height), 1));
}

void show_report_dialog(const QString &text)
{
    QMessageBox box;
    box.setText(text);
    box.setTextInteractionFlags(Qt::TextSelectableByMouse);
    fit_report_dialog(box);
    box.exec();
}

void excepthook(const std::exception_ptr &failure) noexcept
{
    try {
        present_report(make_report(failure));
    } catch (...) {
        std::fputs("failure report could not be made\n", stderr);
    }
}

void install_excepthook() { install_failure_report(&present_report); }

const char *StartupAborted::what() const noexcept
{
    return "start-up abandoned after a failure report";
}

void abandon_startup(const std::exception_ptr &failure)
{
    excepthook(failure);
    throw StartupAborted();
}

int report_startup_failure(const std::exception_ptr &failure) noexcept
{
    try {
        std::rethrow_exception(failure);
    } catch (const StartupAborted &) {
        return STARTUP_FAILURE_STATUS;
    } catch (...) {
    }
    excepthook(failure);
    return STARTUP_FAILURE_STATUS;
}

} // namespace tandrel
