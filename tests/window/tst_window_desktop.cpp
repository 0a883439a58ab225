// The window as a desktop program, driven as an operator drives it: the Help menu (every
// shortcut, read from the menus; the manual when something can show it; what the program is),
// the received pane's context menu and a selection dragged in it while lines arrive, file
// dialogs that open where the last file of their kind was, the pane's text size from the keys
// and the wheel, Clear Line After Send, and sent text that stays readable on a dark palette.

#include "menudriver.h"
#include "modalcloser.h"
#include "modaldriver.h"
#include "rawpeer.h"
#include "windowdriver.h"

#include "tandrel/answersdock.h"
#include "tandrel/docks.h"
#include "tandrel/findbar.h"
#include "tandrel/helpmenu.h"
#include "tandrel/keyboardshortcuts.h"
#include "tandrel/manualpages.h"
#include "tandrel/panecontextmenu.h"
#include "tandrel/panetextsize.h"
#include "tandrel/readablecolour.h"
#include "tandrel/receivedpane.h"
#include "tandrel/sendmenu.h"
#include "tandrel/window.h"
#include "tandrel/windowmenus.h"

#include <QClipboard>
#include <QContextMenuEvent>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QStandardPaths>
#include <QTextBlock>
#include <QToolButton>
#include <QTreeWidget>
#include <QtTest>

using loopback::RawListener;
using loopback::RawPeer;

namespace {

using namespace windowdriver;

using menudriver::choose;
using menudriver::entry_named;
using menudriver::plain;

// The entries of the Keyboard Shortcuts list: "place|entry" to the keys shown.
QMap<QString, QString> listed(const QTreeWidget &list)
{
    QMap<QString, QString> entries;
    for (int top = 0; top < list.topLevelItemCount(); ++top) {
        const QTreeWidgetItem *place = list.topLevelItem(top);
        for (int at = 0; at < place->childCount(); ++at)
            entries.insert(place->text(0) + QLatin1Char('|') + place->child(at)->text(0),
                           place->child(at)->text(1));
    }
    return entries;
}

// A script that writes its arguments, one a line, to a file; named as a viewer would be.
void fake_program(const QString &folder, const QString &name, const QString &record)
{
    QFile script(QDir(folder).filePath(name));
    QVERIFY(script.open(QIODevice::WriteOnly));
    script.write(QStringLiteral("#!/bin/sh\nfor a in \"$@\"; do echo \"$a\"; done > '%1'\n")
                     .arg(record)
                     .toUtf8());
    script.close();
    QVERIFY(script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
}

// PATH for the time of a test.
class PathFor {
public:
    explicit PathFor(const QString &path) : saved_(qgetenv("PATH"))
    {
        qputenv("PATH", path.toLocal8Bit());
    }
    ~PathFor() { qputenv("PATH", saved_); }
    PathFor(const PathFor &) = delete;
    PathFor &operator=(const PathFor &) = delete;

private:
    QByteArray saved_;
};

// The context menu of the pane, as a right click or the menu key opens it.
QMenu *open_context_menu(tandrel::Window &window)
{
    QPlainTextEdit &pane = *window.rx_text->text_window;
    const QPoint at(20, 20);
    QContextMenuEvent event(QContextMenuEvent::Mouse, at, pane.viewport()->mapToGlobal(at));
    QApplication::sendEvent(pane.viewport(), &event);
    return window.pane_menu->shown();
}

QStringList entries_of(const QMenu &menu)
{
    QStringList entries;
    for (const QAction *action : menu.actions())
        if (!action->isSeparator() && action->isVisible())
            entries << plain(action->text());
    return entries;
}

// Chooses an entry of the pane's context menu by its text.
bool choose_in_context_menu(tandrel::Window &window, const QString &entry)
{
    QMenu *menu = open_context_menu(window);
    if (!menu)
        return false;
    QAction *action = entry_named(*menu, entry);
    const bool there = action && action->isEnabled();
    menu->close();
    if (there)
        action->trigger();
    return there;
}

QByteArray receive(RawPeer &peer, int n)
{
    QByteArray got;
    process_until([&] {
        got += peer.recv_exactly(n - int(got.size()), 5);
        return got.size() >= n;
    });
    return got;
}

} // namespace

class TestWindowDesktop : public QObject, private WindowFixture {
    Q_OBJECT

private:
    QString documents_or_home() const
    {
        const QString documents =
            QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
        return !documents.isEmpty() && QDir(documents).exists() ? documents : QDir::homePath();
    }

    // A new run: the window closed and another opened, remembering what the first kept.
    void open_again()
    {
        window->close();
        QVERIFY(wait_for_flow_end(*window));
        window.reset();
        window = std::make_unique<tandrel::Window>();
        window->show();
    }

    tandrel::KeyboardShortcuts *shortcuts_shown()
    {
        tandrel::KeyboardShortcuts *dialog = window->help->shortcuts();
        return dialog && dialog->isVisible() ? dialog : nullptr;
    }

private slots:
    void initTestCase() { enter_scratch_dir(); }
    void init() { open_window(); }
    void cleanup() { close_window(); }

    // --- Help ------------------------------------------------------------------------------

    // Help is the last menu; Keyboard Shortcuts lists the entries of every menu with their
    // keys, the command keys among them, under the menu they are in.
    void keyboard_shortcuts_list_the_menus_entries_data()
    {
        QTest::addColumn<QString>("entry");
        QTest::addColumn<QString>("keys");
        QTest::newRow("save") << "File|Save Received Data..."
                              << "Ctrl+S";
        QTest::newRow("connect") << "Connection|Connect"
                                 << "F5";
        QTest::newRow("hex view") << "View|Received Data as Hex"
                                  << "Ctrl+Shift+H";
        QTest::newRow("larger") << "View|Larger Text"
                                << "Ctrl++, Ctrl+=";
        QTest::newRow("smaller") << "View|Smaller Text"
                                 << "Ctrl+-";
        QTest::newRow("repeat") << "Send|Repeat Send..."
                                << "Ctrl+R";
        QTest::newRow("command 1") << "Anywhere in the window|Send Command 1"
                                   << "Ctrl+1";
        QTest::newRow("command 10") << "Anywhere in the window|Send Command 10"
                                    << "Ctrl+0";
    }

    void keyboard_shortcuts_list_the_menus_entries()
    {
        QFETCH(QString, entry);
        QFETCH(QString, keys);
        const QList<QAction *> tops = window->menuBar()->actions();
        QCOMPARE(plain(tops.last()->text()), QStringLiteral("Help"));
        QVERIFY(choose(*window, QStringLiteral("Help"), QStringLiteral("Keyboard Shortcuts")));
        tandrel::KeyboardShortcuts *dialog = shortcuts_shown();
        QVERIFY(dialog);
        QCOMPARE(dialog->windowTitle(), QStringLiteral("Keyboard Shortcuts"));
        const QMap<QString, QString> entries = listed(*dialog->list);
        QVERIFY2(entries.contains(entry), qPrintable(QStringList(entries.keys()).join('\n')));
        QCOMPARE(entries.value(entry), keys);
        // Entries without a key are left out; nothing is listed twice.
        QVERIFY(!entries.contains(QStringLiteral("Send|Send File...")));
        QCOMPARE(entries.size(), tandrel::shortcut_entries(*window).size());
    }

    // An entry that is added later, to a menu or to the window, with a key is in the list the
    // next time it is shown; one taken away is gone.
    void an_entry_added_later_is_listed()
    {
        QAction *zap = window->menus->view_menu->addAction(QStringLiteral("&Zap the Device"));
        zap->setShortcut(QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_Z));
        QMenu *extra = window->menuBar()->addMenu(QStringLiteral("E&xtra"));
        QMenu *deeper = extra->addMenu(QStringLiteral("&Deeper"));
        deeper->addAction(QStringLiteral("&Probe"))->setShortcut(QKeySequence(Qt::Key_F9));
        auto *anywhere = new QAction(QStringLiteral("Beep"), window.get());
        anywhere->setShortcut(QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_B));
        window->addAction(anywhere);

        QVERIFY(choose(*window, QStringLiteral("Help"), QStringLiteral("Keyboard Shortcuts")));
        QMap<QString, QString> entries = listed(*shortcuts_shown()->list);
        QCOMPARE(entries.value(QStringLiteral("View|Zap the Device")),
                 QStringLiteral("Ctrl+Alt+Z"));
        QCOMPARE(entries.value(QStringLiteral("Extra \u203A Deeper|Probe")), QStringLiteral("F9"));
        QCOMPARE(entries.value(QStringLiteral("Anywhere in the window|Beep")),
                 QStringLiteral("Ctrl+Alt+B"));

        shortcuts_shown()->close();
        delete zap;
        QVERIFY(choose(*window, QStringLiteral("Help"), QStringLiteral("Keyboard Shortcuts")));
        entries = listed(*shortcuts_shown()->list);
        QVERIFY(!entries.contains(QStringLiteral("View|Zap the Device")));
        QVERIFY(entries.contains(QStringLiteral("View|Find...")));
    }

    // About Tandrel names the version, the Qt it was built with and runs on, and the manual
    // pages.
    void about_names_the_version_and_qt()
    {
        ModalCloser boxes;
        QVERIFY(choose(*window, QStringLiteral("Help"), QStringLiteral("About Tandrel")));
        QTRY_COMPARE(boxes.texts.size(), 1);
        const QString about = boxes.texts.first();
        QCOMPARE(boxes.titles.first(), QStringLiteral("About Tandrel"));
        QVERIFY2(about.contains(
                     QStringLiteral("Tandrel %1").arg(tandrel::messages::application_version)),
                 qPrintable(about));
        QVERIFY(about.contains(QString::fromLatin1(qVersion())));
        QVERIFY(about.contains(QStringLiteral("man tandrel-cli")));
        const tandrel::ManualPages pages;
        if (pages.folder())
            QVERIFY(about.contains(QDir::toNativeSeparators(*pages.folder())));
    }

    // Help offers the manual only where a program can show it; chosen, it starts that program
    // on this program's page.
    void the_manual_when_a_viewer_is_there()
    {
        const tandrel::ManualPages pages;
        QVERIFY2(pages.folder(), "the manual pages are made by the build (packaging/)");
        const QString bin = scratch_path(QStringLiteral("viewer-bin"));
        QVERIFY(QDir().mkpath(bin));
        const QString record = scratch_path(QStringLiteral("viewer-arguments"));
        QFile::remove(record);
        {
            PathFor nothing(bin);
            QVERIFY(!choose(*window, QStringLiteral("Help"), QStringLiteral("Tandrel Manual")));
        }
        fake_program(bin, QStringLiteral("x-terminal-emulator"), record);
        PathFor with_viewer(bin);
        QVERIFY(choose(*window, QStringLiteral("Help"), QStringLiteral("Tandrel Manual")));
        const auto recorded = [&record] {
            QFile arguments(record);
            return arguments.open(QIODevice::ReadOnly)
                ? QString::fromUtf8(arguments.readAll()).split('\n', Qt::SkipEmptyParts)
                : QStringList();
        };
        QTRY_COMPARE(recorded().size(), 4);
        const QStringList given = recorded();
        QCOMPARE(given, QStringList({"-e", "man", "-l", pages.page(QStringLiteral("tandrel"))}));
        QVERIFY(QFile::exists(given.last()));
    }

    // Which program shows the pages: a help browser when man finds them by name (installed),
    // else a terminal running man on the file; nothing without either, or without pages.
    void manual_viewer_data()
    {
        QTest::addColumn<QStringList>("programs");
        QTest::addColumn<bool>("installed");
        QTest::addColumn<bool>("pages");
        QTest::addColumn<QString>("chosen");
        QTest::addColumn<QString>("first_argument");
        QTest::newRow("installed, yelp") << QStringList{"yelp", "xterm"} << true << true << "yelp"
                                         << "man:tandrel(1)";
        QTest::newRow("installed, khelpcenter")
            << QStringList{"khelpcenter"} << true << true << "khelpcenter"
            << "man:tandrel(1)";
        QTest::newRow("build tree, yelp only") << QStringList{"yelp"} << false << true << ""
                                               << "";
        QTest::newRow("build tree, terminal")
            << QStringList{"yelp", "x-terminal-emulator"} << false << true << "x-terminal-emulator"
            << "-e";
        QTest::newRow("installed, xterm") << QStringList{"xterm"} << true << true << "xterm"
                                          << "-e";
        QTest::newRow("no pages") << QStringList{"yelp", "xterm"} << true << false << ""
                                  << "";
    }

    void manual_viewer()
    {
        QFETCH(QStringList, programs);
        QFETCH(bool, installed);
        QFETCH(bool, pages);
        QFETCH(QString, chosen);
        QFETCH(QString, first_argument);
        QTemporaryDir dir;
        const QString bin = dir.filePath(QStringLiteral("bin"));
        const QString man = dir.filePath(QStringLiteral("man1"));
        QVERIFY(QDir().mkpath(bin) && QDir().mkpath(man));
        for (const QString &program : programs)
            fake_program(bin, program, dir.filePath(QStringLiteral("unused")));
        if (pages) {
            QFile page(QDir(man).filePath(QStringLiteral("tandrel.1.gz")));
            QVERIFY(page.open(QIODevice::WriteOnly));
        }
        PathFor path(bin);
        const tandrel::ManualPages found({dir.filePath(QStringLiteral("nowhere")), man},
                                         installed ? man : dir.filePath(QStringLiteral("nowhere")));
        const std::optional<tandrel::ManualViewer> viewer = found.viewer(QStringLiteral("tandrel"));
        QCOMPARE(viewer.has_value(), !chosen.isEmpty());
        if (!viewer)
            return;
        QCOMPARE(QFileInfo(viewer->program).fileName(), chosen);
        QCOMPARE(viewer->arguments.first(), first_argument);
        if (first_argument == QLatin1String("-e"))
            QCOMPARE(viewer->arguments.last(), QDir(man).filePath(QStringLiteral("tandrel.1.gz")));
    }

    // --- the pane's context menu ---------------------------------------------------------------

    // What the pane offers: Copy, Copy as Hex, Select All, then Find, Clear, Save and the
    // views, the very entries of the menus (their checks and keys with them).
    void the_context_menu_offers_the_panes_entries()
    {
        window->read(QStringLiteral("hello\n"));
        QMenu *menu = open_context_menu(*window);
        QVERIFY(menu);
        QTRY_VERIFY(menu->isVisible());
        const QStringList entries = entries_of(*menu);
        QCOMPARE(entries,
                 QStringList({"Copy", "Copy as Hex", "Select All", "Find...", "Clear Received Data",
                              "Save Received Data...", "Received Data as Hex", "Timestamps",
                              "Show Sent Data", "Show Control Characters"}));
        QVERIFY(menu->actions().contains(window->menus->hex_view_action));
        // Nothing selected: nothing to copy.
        QVERIFY(!entry_named(*menu, QStringLiteral("Copy"))->isEnabled());
        QVERIFY(!entry_named(*menu, QStringLiteral("Copy as Hex"))->isEnabled());
        menu->close();
        QTRY_VERIFY(!window->pane_menu->shown());
    }

    // Copy as Hex copies the selection's bytes as Send as Hex Bytes reads them: pasted into the
    // send line and sent so, the device gets what it had sent (line breaks as LF).
    void copy_as_hex_sends_back_what_came()
    {
        auto device = connect_tcp_client(Lf);
        QVERIFY(device);
        device->send(QByteArray("HI \xC3\xA9\nthere\n"));
        QTRY_COMPARE(pane_text(), QString::fromUtf8("HI \xC3\xA9\nthere\n"));
        QVERIFY(choose_in_context_menu(*window, QStringLiteral("Select All")));
        QVERIFY(choose_in_context_menu(*window, QStringLiteral("Copy as Hex")));
        const QString hex = QApplication::clipboard()->text();
        QCOMPARE(hex, QStringLiteral("48 49 20 C3 A9 0A 74 68 65 72 65 0A"));

        window->send_menu->hex_send_action->setChecked(true);
        window->tx_text->text_line->clear();
        window->tx_text->text_line->paste();
        QTest::keyClick(window->tx_text->text_line, Qt::Key_Return);
        QCOMPARE(receive(*device, 13), QByteArray("HI \xC3\xA9\nthere\n\n"));
    }

    // Find opens the find bar; Clear empties the pane; Save asks for a file and writes the
    // pane's data there; a view's entry switches the View menu's entry and the pane with it.
    void the_context_menus_entries_do_what_the_menus_do()
    {
        window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(window.get()));
        window->read(QStringLiteral("AB\n"));
        QVERIFY(choose_in_context_menu(*window, QStringLiteral("Find...")));
        QVERIFY(window->find_bar().isVisible());
        QCOMPARE(QApplication::focusWidget(), window->find_bar().text);

        const QString saved = scratch_path(QStringLiteral("from-the-pane.txt"));
        ModalDriver dialogs;
        dialogs.then(choose_file(saved));
        QSignalSpy written(window->menus, &tandrel::WindowMenus::saved);
        QVERIFY(choose_in_context_menu(*window, QStringLiteral("Save Received Data...")));
        QTRY_COMPARE(written.count(), 1);
        QFile file(saved);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QByteArray("AB\n"));

        QVERIFY(choose_in_context_menu(*window, QStringLiteral("Received Data as Hex")));
        QVERIFY(window->menus->hex_view_action->isChecked());
        QVERIFY(window->received->hex_view());
        QVERIFY(choose_in_context_menu(*window, QStringLiteral("Received Data as Hex")));
        QVERIFY(!window->menus->hex_view_action->isChecked());

        QVERIFY(choose_in_context_menu(*window, QStringLiteral("Clear Received Data")));
        QVERIFY(pane_text().isEmpty());
    }

    // --- a selection dragged while lines arrive ----------------------------------------------

    // While the mouse button is down in a pane that follows, the view holds (the lines under
    // the pointer stay, none drops off the top) as lines arrive. Let go over a selection, it
    // stays on it (for a copy) while lines arrive; a click that lets the selection go follows
    // the newest again, with the pane's own number of lines. A plain click follows at once,
    // and a pane scrolled up before it stays where it is.
    void a_selection_being_dragged_holds_the_view()
    {
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        auto device = connect_tcp_client(Lf);
        QVERIFY(device);
        QPlainTextEdit &pane = *window->rx_text->text_window;
        QScrollBar &bar = *pane.verticalScrollBar();
        const auto lines = [](int from, int to) {
            QByteArray text;
            for (int i = from; i <= to; ++i)
                text += "line " + QByteArray::number(i) + '\n';
            return text;
        };
        device->send(lines(1, 100));
        QTRY_VERIFY(pane_text().endsWith(QStringLiteral("line 100\n")));
        QTRY_COMPARE(bar.value(), bar.maximum());
        QVERIFY(window->received->following());

        const QPoint pointer(30, pane.viewport()->height() / 2);
        QTest::mousePress(pane.viewport(), Qt::LeftButton, {}, pointer);
        const int held_at = bar.value();
        const QString under_pointer = pane.cursorForPosition(pointer).block().text();
        const QString top = pane.document()->firstBlock().text();
        device->send(lines(101, 200));
        QTRY_VERIFY(pane_text().endsWith(QStringLiteral("line 200\n")));
        QCOMPARE(bar.value(), held_at);
        QCOMPARE(pane.cursorForPosition(pointer).block().text(), under_pointer);
        QCOMPARE(pane.document()->firstBlock().text(), top);
        QVERIFY(window->received->newer_notice().isVisible());
        const QPoint dragged_to = pointer + QPoint(60, 0);
        QMouseEvent drag(QEvent::MouseMove, dragged_to, pane.viewport()->mapToGlobal(dragged_to),
                         Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(pane.viewport(), &drag);
        QTest::mouseRelease(pane.viewport(), Qt::LeftButton, {}, dragged_to);
        const QString selected = pane.textCursor().selectedText();
        QVERIFY(!selected.isEmpty());
        QVERIFY(under_pointer.contains(selected));
        device->send(lines(201, 300));
        QTRY_VERIFY(pane_text().endsWith(QStringLiteral("line 300\n")));
        QCOMPARE(pane.textCursor().selectedText(), selected);
        QCOMPARE(bar.value(), held_at);
        QVERIFY(!window->received->following());

        QTest::mouseClick(pane.viewport(), Qt::LeftButton, {}, pointer);
        QVERIFY(!pane.textCursor().hasSelection());
        QTRY_VERIFY(window->received->following());
        QCOMPARE(bar.value(), bar.maximum());
        QCOMPARE(pane.document()->blockCount(), tandrel::Window::MAX_RX_LINES);
        QVERIFY(!window->received->newer_notice().isVisible());
        QTest::mouseClick(pane.viewport(), Qt::LeftButton, {}, pointer);
        device->send(lines(301, 310));
        QTRY_VERIFY(pane_text().endsWith(QStringLiteral("line 310\n")));
        QTRY_COMPARE(bar.value(), bar.maximum());
        QVERIFY(window->received->following());

        // Scrolled up by the operator: a click there leaves the pane where it is.
        bar.setValue(bar.maximum() / 2);
        QVERIFY(!window->received->following());
        const int read_at = bar.value();
        QTest::mouseClick(pane.viewport(), Qt::LeftButton, {}, pointer);
        device->send(lines(311, 320));
        QTRY_VERIFY(pane_text().endsWith(QStringLiteral("line 320\n")));
        QCOMPARE(bar.value(), read_at);
        QVERIFY(!window->received->following());
    }

    // --- file dialogs ------------------------------------------------------------------------

    // Each kind of file's dialog opens in the documents folder at first, then where a file of
    // that kind was last chosen, also in the next run; the other kinds are not moved by it.
    void each_kind_of_file_opens_where_it_was_last_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("save") << "save";
        QTest::newRow("capture") << "capture";
        QTest::newRow("answers load") << "answers load";
        QTest::newRow("answers save") << "answers save";
    }

    void each_kind_of_file_opens_where_it_was_last()
    {
        QFETCH(QString, kind);
        const QString folder = scratch_path(QStringLiteral("kind-") + kind.left(4) + kind.right(4));
        QVERIFY(QDir().mkpath(folder));
        QFile answers(QDir(folder).filePath(QStringLiteral("device.rules")));
        QVERIFY(answers.open(QIODevice::WriteOnly));
        answers.write("[answers]\n^PING\tPONG\n");
        answers.close();
        const QString file = QDir(folder).filePath(kind.startsWith(QLatin1String("answers load"))
                                                       ? QStringLiteral("device.rules")
                                                       : QStringLiteral("written.txt"));
        const auto ask = [&] {
            if (kind == QLatin1String("save"))
                return choose(*window, QStringLiteral("File"),
                              QStringLiteral("Save Received Data..."));
            if (kind == QLatin1String("capture"))
                return choose(*window, QStringLiteral("File"),
                              QStringLiteral("Capture to File..."));
            window->docks->answers()->show();
            QPushButton *button = kind == QLatin1String("answers load")
                ? window->docks->answers()->load_button
                : window->docks->answers()->save_button;
            click_later(button);
            return true;
        };
        QString first, second, third, other;
        QStringList filters;
        ModalDriver dialogs;
        ModalCloser warnings;
        dialogs.then(choose_file(file, &first, &filters));
        QVERIFY(ask());
        QTRY_VERIFY(dialogs.done());
        QCOMPARE(first, documents_or_home());
        if (kind.startsWith(QLatin1String("answers")))
            QCOMPARE(filters, QStringList({"Answers files (*.rules *.txt)", "All files (*)"}));
        if (kind == QLatin1String("capture"))
            QTRY_VERIFY(window->capture().status().running);
        window->capture().stop();
        QTRY_VERIFY(!QApplication::activeModalWidget());

        // The next dialog of the kind opens there.
        ModalDriver again;
        again.then([&second](QWidget &widget) {
            second = static_cast<QFileDialog &>(widget).directory().absolutePath();
            static_cast<QDialog &>(widget).reject();
        });
        QVERIFY(ask());
        QTRY_VERIFY(again.done());
        QCOMPARE(second, folder);
        QTRY_VERIFY(!QApplication::activeModalWidget());

        open_again();
        ModalDriver next_run;
        next_run.then([&third](QWidget &widget) {
            third = static_cast<QFileDialog &>(widget).directory().absolutePath();
            static_cast<QDialog &>(widget).reject();
        });
        QVERIFY(ask());
        QTRY_VERIFY(next_run.done());
        QCOMPARE(third, folder);
        QTRY_VERIFY(!QApplication::activeModalWidget());

        // Another kind still starts where it did.
        ModalDriver another;
        another.then([&other](QWidget &widget) {
            other = static_cast<QFileDialog &>(widget).directory().absolutePath();
            static_cast<QDialog &>(widget).reject();
        });
        QVERIFY(
            kind == QLatin1String("save")
                ? choose(*window, QStringLiteral("File"), QStringLiteral("Capture to File..."))
                : choose(*window, QStringLiteral("File"), QStringLiteral("Save Received Data...")));
        QTRY_VERIFY(another.done());
        QCOMPARE(other, documents_or_home());
        QVERIFY2(warnings.texts.isEmpty(), qPrintable(warnings.texts.value(0)));
    }

    // A folder remembered that has gone since falls back to the documents folder.
    void a_folder_that_has_gone_falls_back()
    {
        const QString folder = scratch_path(QStringLiteral("gone-soon"));
        QVERIFY(QDir().mkpath(folder));
        ModalDriver dialogs;
        dialogs.then(choose_file(QDir(folder).filePath(QStringLiteral("saved.txt"))));
        QVERIFY(choose(*window, QStringLiteral("File"), QStringLiteral("Save Received Data...")));
        QTRY_VERIFY(dialogs.done());
        QTRY_VERIFY(QFile::exists(QDir(folder).filePath(QStringLiteral("saved.txt"))));
        QVERIFY(QDir(folder).removeRecursively());
        QString opened;
        ModalDriver next;
        next.then([&opened](QWidget &widget) {
            opened = static_cast<QFileDialog &>(widget).directory().absolutePath();
            static_cast<QDialog &>(widget).reject();
        });
        QVERIFY(choose(*window, QStringLiteral("File"), QStringLiteral("Save Received Data...")));
        QTRY_VERIFY(next.done());
        QCOMPARE(opened, documents_or_home());
    }

    // --- the pane's text size ----------------------------------------------------------------

    // Ctrl++ (or Ctrl+=) and Ctrl+- size the pane's text a point a step, wherever the focus
    // is, and so does Ctrl with the wheel over the pane; hex view fits within the size; the
    // size is there again in the next run.
    void the_text_size_from_keys_and_wheel()
    {
        window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(window.get()));
        QPlainTextEdit &pane = *window->rx_text->text_window;
        const qreal start = window->received->text_points();
        QVERIFY(start > 0);
        window->tx_text->text_line->setFocus();
        QTest::keyClick(window->tx_text->text_line, Qt::Key_Plus, Qt::ControlModifier);
        QCOMPARE(window->received->text_points(), qRound(start) + 1.0);
        QCOMPARE(pane.font().pointSizeF(), qRound(start) + 1.0);
        QTest::keyClick(window->tx_text->text_line, Qt::Key_Equal, Qt::ControlModifier);
        QCOMPARE(window->received->text_points(), qRound(start) + 2.0);
        QTest::keyClick(window->tx_text->text_line, Qt::Key_Minus, Qt::ControlModifier);
        QCOMPARE(window->received->text_points(), qRound(start) + 1.0);
        QCOMPARE(transient_text(), QStringLiteral("Received data at %1 pt").arg(qRound(start) + 1));

        const QPoint over(30, 30);
        QWheelEvent up(over, pane.viewport()->mapToGlobal(over), QPoint(), QPoint(0, 240),
                       Qt::NoButton, Qt::ControlModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(pane.viewport(), &up);
        QCOMPARE(window->received->text_points(), qRound(start) + 3.0);
        QCOMPARE(pane.font().pointSizeF(), qRound(start) + 3.0);
        // A touchpad's small turns add up to a step.
        for (int part = 0; part < 3; ++part) {
            QWheelEvent down(over, pane.viewport()->mapToGlobal(over), QPoint(), QPoint(0, -40),
                             Qt::NoButton, Qt::ControlModifier, Qt::NoScrollPhase, false);
            QApplication::sendEvent(pane.viewport(), &down);
        }
        QCOMPARE(window->received->text_points(), qRound(start) + 2.0);
        // Without Ctrl the wheel scrolls and sizes nothing.
        QWheelEvent scroll(over, pane.viewport()->mapToGlobal(over), QPoint(), QPoint(0, 120),
                           Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(pane.viewport(), &scroll);
        QCOMPARE(window->received->text_points(), qRound(start) + 2.0);

        // Times and marks (a fixed-pitch font) and hex view keep to the size.
        window->menus->timestamps_action->setChecked(true);
        QCOMPARE(pane.font().pointSizeF(), qRound(start) + 2.0);
        window->menus->timestamps_action->setChecked(false);
        window->menus->hex_view_action->setChecked(true);
        QVERIFY(pane.font().pointSizeF() <= qRound(start) + 2.0);
        window->menus->hex_view_action->setChecked(false);

        for (int step = 0; step < 100; ++step)
            window->text_size->smaller_action->trigger();
        QCOMPARE(window->received->text_points(), tandrel::PaneTextSize::SMALLEST);
        window->text_size->larger_action->trigger();
        open_again();
        QCOMPARE(window->received->text_points(), tandrel::PaneTextSize::SMALLEST + 1);
        QCOMPARE(window->rx_text->text_window->font().pointSizeF(),
                 tandrel::PaneTextSize::SMALLEST + 1);
    }

    // --- Clear Line After Send -------------------------------------------------------------

    // Off at first, the line keeps what was sent; on, the line empties once its text went
    // out (Up still brings it back), not when it was not sent; kept between runs.
    void clear_line_after_send()
    {
        QVERIFY(!window->send_menu->clear_after_send_action->isChecked());
        auto device = connect_tcp_client(Lf);
        QVERIFY(device);
        QVERIFY(send(QStringLiteral("kept")));
        QCOMPARE(receive(*device, 5), QByteArray("kept\n"));
        QCOMPARE(window->tx_text->text(), QStringLiteral("kept"));

        QVERIFY(choose(*window, QStringLiteral("Send"), QStringLiteral("Clear Line After Send")));
        QVERIFY(window->send_menu->clear_after_send_action->isChecked());
        QVERIFY(send(QStringLiteral("gone")));
        QCOMPARE(receive(*device, 5), QByteArray("gone\n"));
        QTRY_VERIFY(window->tx_text->text().isEmpty());
        QTest::keyClick(window->tx_text->text_line, Qt::Key_Up);
        QCOMPARE(window->tx_text->text(), QStringLiteral("gone"));
        // Not sent (hex that is not hex): the text stays to be mended.
        window->send_menu->hex_send_action->setChecked(true);
        QVERIFY(send(QStringLiteral("4G")));
        QCOMPARE(window->tx_text->text(), QStringLiteral("4G"));
        window->send_menu->hex_send_action->setChecked(false);

        window->connect_buttons->click_disconnect();
        QVERIFY(wait_for_flow_end(*window));
        open_again();
        QVERIFY(window->send_menu->clear_after_send_action->isChecked());
        window->send_menu->clear_after_send_action->setChecked(false);
        open_again();
        QVERIFY(!window->send_menu->clear_after_send_action->isChecked());
    }

    // --- colours -------------------------------------------------------------------------

    // On a dark palette whose link colour is the default dark blue, sent text is drawn in a
    // colour readable on the pane's background; so after a switch of palette while open.
    void sent_text_stays_readable_on_a_dark_palette()
    {
        const QPalette light = QApplication::palette();
        QPalette dark = light;
        dark.setColor(QPalette::Base, QColor(0x20, 0x20, 0x20));
        dark.setColor(QPalette::Window, QColor(0x30, 0x30, 0x30));
        dark.setColor(QPalette::Text, QColor(0xe0, 0xe0, 0xe0));
        dark.setColor(QPalette::WindowText, QColor(0xe0, 0xe0, 0xe0));
        dark.setColor(QPalette::Link, QColor(0, 0, 0xff));
        const auto sent_colour = [this] {
            QPlainTextEdit &pane = *window->rx_text->text_window;
            for (QTextBlock block = pane.document()->firstBlock(); block.isValid();
                 block = block.next())
                for (auto it = block.begin(); !it.atEnd(); ++it)
                    if (it.fragment().text().contains(QStringLiteral("ping")))
                        return it.fragment().charFormat().foreground().color();
            return QColor();
        };
        const auto readable = [this](const QColor &colour) {
            const QColor base = window->rx_text->text_window->palette().color(QPalette::Base);
            return tandrel::contrast_ratio(colour, base) >= 4.5;
        };

        struct Restore {
            QPalette palette;
            ~Restore() { QApplication::setPalette(palette); }
        } restore{light};
        QApplication::setPalette(dark);
        open_again();
        auto device = connect_tcp_client(Lf);
        QVERIFY(device);
        window->menus->show_sent_action->setChecked(true);
        QVERIFY(send(QStringLiteral("ping")));
        QCOMPARE(receive(*device, 5), QByteArray("ping\n"));
        QTRY_VERIFY(sent_colour().isValid());
        QVERIFY2(readable(sent_colour()), qPrintable(sent_colour().name()));

        // Back to the light palette while open: what is sent from then on is readable there.
        QApplication::setPalette(light);
        window->menus->clear_action->trigger();
        QVERIFY(send(QStringLiteral("ping")));
        QCOMPARE(receive(*device, 5), QByteArray("ping\n"));
        QTRY_VERIFY(sent_colour().isValid());
        QVERIFY2(readable(sent_colour()), qPrintable(sent_colour().name()));
    }

    void readable_colours_data()
    {
        QTest::addColumn<QColor>("wanted");
        QTest::addColumn<QColor>("background");
        QTest::addColumn<bool>("unchanged");
        QTest::newRow("blue on white") << QColor(0, 0, 0xff) << QColor(Qt::white) << true;
        QTest::newRow("blue on dark") << QColor(0, 0, 0xff) << QColor(0x20, 0x20, 0x20) << false;
        QTest::newRow("light blue on dark")
            << QColor(0x3d, 0xae, 0xe9) << QColor(0x23, 0x26, 0x29) << true;
        QTest::newRow("yellow on white") << QColor(0xff, 0xff, 0) << QColor(Qt::white) << false;
        QTest::newRow("grey on grey")
            << QColor(0x80, 0x80, 0x80) << QColor(0x77, 0x77, 0x77) << false;
    }

    void readable_colours()
    {
        QFETCH(QColor, wanted);
        QFETCH(QColor, background);
        QFETCH(bool, unchanged);
        const QColor chosen = tandrel::readable_on(wanted, background);
        QCOMPARE(chosen == wanted, unchanged);
        QVERIFY2(tandrel::contrast_ratio(chosen, background) >= 4.5, qPrintable(chosen.name()));
    }
};

QTEST_MAIN(TestWindowDesktop)
#include "tst_window_desktop.moc"
