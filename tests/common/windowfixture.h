#pragma once

// What every test of the main window shares: a fresh window per test, run in a scratch working
// directory two levels down (failure reports go two directories above it), the panels filled
// as an operator would fill them, and a cleanup that fails the test that leaves a window or a
// dialog behind.

#include "windowflow.h"

#include "tandrel/mainwindow.h"

#include <QApplication>
#include <QDir>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace windowfixture {

// Ids of the mode and line-ending panels' buttons.
enum Mode { TcpClient = 0, TcpServer = 1, UdpClient = 2, UdpServer = 3 };
enum Eol { Cr = 0, Lf = 1, CrLf = 2, None = 3 };

inline int thread_count()
{
    return QDir(QStringLiteral("/proc/self/task"))
        .entryList(QDir::Dirs | QDir::NoDotAndDotDot)
        .size();
}

// Mixed into a test class; its initTestCase, init and cleanup slots call enter_scratch_dir,
// open_window and close_window.
class WindowFixture {
protected:
    std::unique_ptr<tandrel::Window> window;

    void enter_scratch_dir()
    {
        QVERIFY(scratch.isValid());
        QVERIFY(QDir(scratch.path()).mkpath(QStringLiteral("a/b")));
        QVERIFY(QDir::setCurrent(scratch.filePath(QStringLiteral("a/b"))));
    }

    void open_window()
    {
        window = std::make_unique<tandrel::Window>();
        window->show();
    }

    // Closes the window as the operator would, lets a flow still running end, and checks that
    // nothing of the test is left on screen.
    void close_window()
    {
        if (window) {
            window->close();
            QVERIFY(windowflow::wait_for_flow_end(*window));
            window.reset();
        }
        QTRY_VERIFY(QApplication::topLevelWidgets().isEmpty());
    }

    // Selects mode and line ending and types the endpoints, "host:port" each; an empty part
    // leaves its field empty.
    void set_up(Mode mode, Eol eol, const QString &local, const QString &remote)
    {
        window->mode_buttons->mode_buttons[mode]->setChecked(true);
        window->eol_buttons->mode_buttons[eol]->setChecked(true);
        fill(window->local_host, local);
        fill(window->remote_host, remote);
    }

    // A path inside the scratch directory (which outlives every test of the class).
    QString scratch_path(const QString &name) const { return scratch.filePath(name); }

    QString pane_text() const { return window->rx_text->text_window->toPlainText(); }

    // The idle state: Connect offered, nothing held.
    bool idle() const
    {
        return window->connect_buttons->connect_button->isEnabled()
            && !window->connect_buttons->disconnect_button->isEnabled()
            && !window->send_button->isEnabled() && !window->connection && !window->read_device;
    }

private:
    static void fill(tandrel::HostLineEdit *panel, const QString &endpoint)
    {
        const QStringList parts = endpoint.split(QLatin1Char(':'));
        panel->iplineEdit->setText(parts.value(0));
        panel->portLineEdit->setText(parts.value(1));
    }

    QTemporaryDir scratch;
};

} // namespace windowfixture
