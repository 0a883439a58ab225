// What the operator does with the docks and the dialogs, done as the operator does it: buttons
// found by their text and clicked, rows clicked, keys pressed, dialogs typed into and closed
// with Enter or Escape. Each row of a table is one workflow; what the window then shows, what
// it keeps for the next run and what the device gets is checked.

#include "dialogdriver.h"
#include "ptypair.h"
#include "windowdriver.h"

#include "tandrel/answersdock.h"
#include "tandrel/commandsdock.h"
#include "tandrel/docks.h"
#include "tandrel/receivedpane.h"
#include "tandrel/sendmenu.h"
#include "tandrel/serialportdialog.h"
#include "tandrel/storedsettings.h"
#include "tandrel/windowmenus.h"

#include <QClipboard>
#include <QComboBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QTableWidget>
#include <QtTest>

using dialogdriver::DialogAnswerer;
using tandrel::CommandEntry;
using tandrel::CommandEol;
using tandrel::SendForm;

namespace {

using namespace windowdriver;

// "Name=text" for each command, as the rows below write them.
QStringList names_and_texts(const QVector<CommandEntry> &commands)
{
    QStringList shown;
    for (const CommandEntry &command : commands)
        shown << command.name + QLatin1Char('=') + command.text;
    return shown;
}

// The reverse of names_and_texts(). The name is what stands before the first "=", and the text is
// all that follows it, further "=" included. "Poll=POLL" gives the name Poll and the text POLL.
QVector<CommandEntry> commands_of(const QStringList &rows)
{
    QVector<CommandEntry> commands;
    for (const QString &row : rows)
        commands.append({row.section(QLatin1Char('='), 0, 0), row.section(QLatin1Char('='), 1),
                         SendForm::Text, CommandEol::AsConnected});
    return commands;
}

// Clicks a row of a list or table where the operator would; with Ctrl to add it to the
// selection.
void click_row(QAbstractItemView &view, const QModelIndex &index, bool add = false)
{
    // The row is brought into view first. visualRect() is in the viewport's coordinates, so the
    // click has to go to the viewport and not to the view itself.
    view.scrollTo(index);
    QTest::mouseClick(view.viewport(), Qt::LeftButton, add ? Qt::ControlModifier : Qt::NoModifier,
                      view.visualRect(index).center());
}

// The file dialog's name field typed into, then Enter: the file the operator chooses.
DialogAnswerer::Step choose_file(const QString &path)
{
    // The step holds its own copy of the path, because it runs later, when the dialog is open and
    // the caller's string may be gone.
    return [path](QDialog &dialog) {
        // This is the object name of the name field in Qt's own file dialog.
        auto *name = dialog.findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
        // The macro returns from this lambda and not from the test. It records the failure, and
        // the dialog is left without an answer from this step.
        QVERIFY2(name, "a file dialog with a name field");
        name->setFocus();
        // Whatever name the dialog proposes is selected, so that the typed path replaces it
        // instead of being added to it.
        name->selectAll();
        QTest::keyClicks(name, path);
        QTest::keyClick(name, Qt::Key_Return);
    };
}

DialogAnswerer::Step press_escape()
{
    return [](QDialog &dialog) { dialogdriver::key(dialog, Qt::Key_Escape); };
}

} // namespace

// Qt Test runs init() and cleanup() around each row of a data table, so a row works in a window
// opened for it. The steps and expected results come from the _data() function of the same name.
// The fixture supplies the window, which the tests reach through its docks, menus and session.
class TestWindowWorkflows : public QObject, private WindowFixture {
    Q_OBJECT

private:
    // Gives the Commands dock, visible. The action is triggered just when the dock is hidden, so
    // calling this for a dock already on screen leaves it there.
    tandrel::CommandsDock &shown_commands_dock()
    {
        tandrel::CommandsDock &dock = *window->docks->commands();
        if (dock.isHidden())
            window->docks->commands_action->trigger();
        return dock;
    }

    // One step of a Commands row: see commands_dock_data().
    void do_command_step(tandrel::CommandsDock &dock, const QString &step)
    {
        // The steps go through the dock's list and buttons, as the operator's would. A failed
        // check here ends just this function, so the caller has to look for a failure after the
        // step.
        QListWidget &list = *dock.list;
        // A step is split at spaces, so its names and texts can hold none. "edit 1 Bee" gives the
        // verb "edit", the row "1" and the new name "Bee".
        const QStringList words = step.split(QLatin1Char(' '));
        const QString verb = words.value(0);
        // Takes rows as "0,2". The first is a plain click, which drops any selection left by an
        // earlier step, and the others are clicked with Ctrl to join it.
        const auto select = [&](const QString &rows) {
            bool first = true;
            for (const QString &row : rows.split(QLatin1Char(','))) {
                click_row(list, list.model()->index(row.toInt(), 0), !first);
                first = false;
            }
        };
        // A button that is not found is recorded as a failure but returns from the lambda alone.
        // The step goes on, and the test stops once the step is over.
        const auto click = [&](const QString &text) {
            QVERIFY2(dialogdriver::click(dock, text), qPrintable(text));
        };
        if (verb == QLatin1String("add") || verb == QLatin1String("add-escape")) {
            // The proposed name is selected: typing replaces it.
            const QString name = words.value(1).section(QLatin1Char('='), 0, 0);
            const QString text = words.value(1).section(QLatin1Char('='), 1);
            const bool escape = verb == QLatin1String("add-escape");
            QString proposed;
            // The answerer is in place before the button is clicked, since the dialog is opened
            // and dealt with during that click. The lambda writes to locals of this function,
            // which outlive it.
            DialogAnswerer answerer({[&](QDialog &dialog) {
                // Read before anything is typed, as the first key replaces the selected name.
                if (auto *field = qobject_cast<QLineEdit *>(dialog.focusWidget()))
                    proposed = field->selectedText();
                dialogdriver::type(dialog, name);
                dialogdriver::key(dialog, Qt::Key_Tab);
                dialogdriver::type(dialog, text);
                dialogdriver::key(dialog, escape ? Qt::Key_Escape : Qt::Key_Return);
            }});
            click(QStringLiteral("Add..."));
            // Checked right after the click: the step ran and left no dialog open that could take
            // the keys of the next step.
            QVERIFY(answerer.all_answered());
            QCOMPARE(answerer.left_open, 0);
            QCOMPARE(answerer.titles, QStringList{QStringLiteral("Add Command")});
            // The proposed number is one more than the commands there were. After Enter the new
            // one is already counted: adding to three gives a size of 4 and "Command 4". After
            // Escape the size is still 3, so 1 is added to reach the same number.
            QCOMPARE(proposed,
                     QStringLiteral("Command %1").arg(dock.commands().size() + (escape ? 1 : 0)));
        } else if (verb == QLatin1String("add-without-name")) {
            // Enter does nothing while the command has no name; Escape gives up.
            bool stayed = false;
            DialogAnswerer answerer({[&](QDialog &dialog) {
                // The proposed name is selected as the dialog opens, so one Backspace empties the
                // whole field.
                dialogdriver::key(dialog, Qt::Key_Backspace);
                dialogdriver::key(dialog, Qt::Key_Return);
                // Noted between Enter and Escape, because after Escape the dialog is gone in
                // either case.
                stayed = dialog.isVisible();
                dialogdriver::key(dialog, Qt::Key_Escape);
            }});
            click(QStringLiteral("Add..."));
            QVERIFY(answerer.all_answered());
            QVERIFY(stayed);
        } else if (verb == QLatin1String("edit") || verb == QLatin1String("edit-escape")) {
            select(words.value(1));
            const bool escape = verb == QLatin1String("edit-escape");
            // The dialog opens on the name, and just that is typed over. The command's text stays:
            // "edit 1 Bee" turns B=b into Bee=b.
            DialogAnswerer answerer({[&](QDialog &dialog) {
                dialogdriver::type(dialog, words.value(2));
                dialogdriver::key(dialog, escape ? Qt::Key_Escape : Qt::Key_Return);
            }});
            click(QStringLiteral("Edit..."));
            QVERIFY(answerer.all_answered());
            QCOMPARE(answerer.titles, QStringList{QStringLiteral("Edit Command")});
        } else if (verb == QLatin1String("remove")) {
            select(words.value(1));
            click(QStringLiteral("Remove"));
        } else if (verb == QLatin1String("delete")) {
            // The same removal as the Remove button, but by the key, which goes to the list
            // itself.
            select(words.value(1));
            QTest::keyClick(&list, Qt::Key_Delete);
        } else if (verb == QLatin1String("undo")) {
            // A step before this may have left the focus on a button, and the undo key is meant
            // for the list.
            list.setFocus();
            QTest::keySequence(&list, QKeySequence::Undo);
        } else if (verb == QLatin1String("up") || verb == QLatin1String("down")) {
            select(words.value(1));
            click(verb == QLatin1String("up") ? QStringLiteral("Up") : QStringLiteral("Down"));
        } else {
            // A misspelt verb in a table row fails the test instead of passing as a step that did
            // nothing.
            QFAIL(qPrintable(QStringLiteral("unknown step ") + step));
        }
    }

private slots:
    // Runs once, before init() opens the first window, so that no window is up before the scratch
    // folder is entered.
    void initTestCase() { enter_scratch_dir(); }
    void init() { open_window(); }
    void cleanup() { close_window(); }

    // The Commands dock: each row starts from the commands given, does its steps (rows
    // counted from 0), and ends with the list shown, the dock's commands and those kept for the
    // next run all as expected: every edit keeps the other commands.
    void the_commands_dock_data()
    {
        // QFETCH finds these columns by name and type, so a change here has to be made in
        // the_commands_dock() too.
        QTest::addColumn<QStringList>("start");
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QStringList>("expected");
        const QStringList abc = {"A=a", "B=b", "C=c"};
        QTest::newRow("add to an empty list")
            << QStringList() << QStringList{"add Poll=POLL"} << QStringList{"Poll=POLL"};
        QTest::newRow("add keeps the others") << abc << QStringList{"add D=d", "add E=e"}
                                              << QStringList{"A=a", "B=b", "C=c", "D=d", "E=e"};
        QTest::newRow("Escape in Add adds nothing") << abc << QStringList{"add-escape D=d"} << abc;
        QTest::newRow("Enter without a name adds nothing")
            << abc << QStringList{"add-without-name"} << abc;
        QTest::newRow("edit one") << abc << QStringList{"edit 1 Bee"}
                                  << QStringList{"A=a", "Bee=b", "C=c"};
        QTest::newRow("Escape in Edit changes nothing")
            << abc << QStringList{"edit-escape 1 Bee"} << abc;
        QTest::newRow("remove one") << abc << QStringList{"remove 1"} << QStringList{"A=a", "C=c"};
        // Rows are counted in the list as the steps before have left it. Removing 0 and 2 leaves B
        // and D, so "delete 0" then takes B.
        QTest::newRow("remove two, Delete a third")
            << QStringList{"A=a", "B=b", "C=c", "D=d"} << QStringList{"remove 0,2", "delete 0"}
            << QStringList{"D=d"};
        // One undo takes back the whole Remove, though it took two rows that were not neighbours:
        // A, C becomes A, B, C, D again, with B at row 1 and D at row 3.
        QTest::newRow("Ctrl+Z brings back what Remove took, in place")
            << QStringList{"A=a", "B=b", "C=c", "D=d"} << QStringList{"remove 1,3", "undo"}
            << QStringList{"A=a", "B=b", "C=c", "D=d"};
        // The removals leave B, C and then B. The first undo gives B, C and the second A, B, C, so
        // button and key share one history.
        QTest::newRow("undo after undo goes further back")
            << abc << QStringList{"remove 0", "delete 1", "undo", "undo"} << abc;
        QTest::newRow("undo with nothing removed changes nothing")
            << abc << QStringList{"undo"} << abc;
        // "up 2" gives A, C, B, and "down 0" then gives C, A, B.
        QTest::newRow("up and down")
            << abc << QStringList{"up 2", "down 0"} << QStringList{"C=c", "A=a", "B=b"};
        QTest::newRow("up at the top, down at the bottom")
            << abc << QStringList{"up 0", "down 2"} << abc;
        // The list goes A B C D, then A B C Dee, then A B Dee C. Removing row 0 leaves B Dee C,
        // undo puts A back in front, and "down 0" gives B A Dee C.
        QTest::newRow("add, edit, move, remove, undo in a row")
            << abc << QStringList{"add D=d", "edit 3 Dee", "up 3", "remove 0", "undo", "down 0"}
            << QStringList{"B=b", "A=a", "Dee=d", "C=c"};
    }

    void the_commands_dock()
    {
        QFETCH(QStringList, start);
        QFETCH(QStringList, steps);
        QFETCH(QStringList, expected);
        // The starting commands are set directly, so that what is tested begins with the first
        // step.
        window->docks->commands()->set_commands(commands_of(start));
        tandrel::CommandsDock &dock = shown_commands_dock();
        window->activateWindow();
        // Key presses and focusWidget() depend on the window being the active one, so the steps
        // wait for that.
        QVERIFY(QTest::qWaitForWindowActive(window.get()));
        for (const QString &step : steps) {
            do_command_step(dock, step);
            // A failed check inside do_command_step() does not end this function. Without this
            // test the later steps would run on a wrong list and hide which step went wrong.
            if (QTest::currentTestFailed())
                QFAIL(qPrintable(QStringLiteral("at step ") + step));
        }
        QCOMPARE(names_and_texts(dock.commands()), expected);
        // The texts shown are gathered apart from the dock's own commands, since the list could be
        // out of step with them.
        QStringList listed;
        for (int row = 0; row < dock.list->count(); ++row)
            listed << dock.list->item(row)->text();
        // The sizes come first, because the loop below indexes the shown rows by the expected ones
        // and would run past the end of a shorter list.
        QCOMPARE(listed.size(), expected.size());
        // The list shows a command as "name: text", so "A=a" is looked for as "A: a". The row may
        // show more than that, hence contains().
        for (int row = 0; row < expected.size(); ++row)
            QVERIFY2(listed[row].contains(
                         QString(expected[row]).replace(QLatin1Char('='), QStringLiteral(": "))),
                     qPrintable(listed[row]));
        // Read through a new StoredSettings while the window is still open: the edits have to be
        // kept as they are made, not when the window closes.
        QCOMPARE(names_and_texts(tandrel::StoredSettings().commands()), expected);
    }

    // The Answers dock through its buttons and the table's keys: each row starts from rules
    // with the patterns given, does its steps (rows from 0) and ends with the table, the
    // automatic answers and what is kept for the next run all holding the patterns expected.
    void the_answers_dock_data()
    {
        QTest::addColumn<QStringList>("start");
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QStringList>("expected");
        const QStringList abc = {"^A", "^B", "^C"};
        QTest::newRow("add keeps the others")
            << abc << QStringList{"add ^D"} << QStringList{"^A", "^B", "^C", "^D"};
        // The rule is added before its pattern is typed, so Escape gives up the typing and not the
        // rule. The last check of the_answers_dock() wants that rule disabled.
        QTest::newRow("Escape in the new pattern leaves an empty rule, off")
            << abc << QStringList{"add-escape ^D"} << QStringList{"^A", "^B", "^C", ""};
        QTest::newRow("remove, then Ctrl+Z") << abc << QStringList{"remove 1", "undo"} << abc;
        // The second row number counts in the shortened table: without ^A, row 1 is ^C, and ^B is
        // left.
        QTest::newRow("remove two")
            << abc << QStringList{"remove 0", "remove 1"} << QStringList{"^B"};
        QTest::newRow("up and down")
            << abc << QStringList{"up 2", "down 0"} << QStringList{"^C", "^A", "^B"};
    }

    void the_answers_dock()
    {
        QFETCH(QStringList, start);
        QFETCH(QStringList, steps);
        QFETCH(QStringList, expected);
        QVector<tandrel::AnswerRule> rules;
        for (const QString &pattern : start)
            rules.append({pattern, QStringLiteral("ok"), 0, true});
        // The rules go in before the dock is shown, all of them enabled and with the same answer,
        // so the patterns alone tell them apart.
        window->docks->answers()->set_rules(rules);
        window->docks->answers_action->trigger();
        window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(window.get()));
        tandrel::AnswersDock &dock = *window->docks->answers();
        QTableWidget &table = *dock.table;
        for (const QString &step : steps) {
            const QString verb = step.section(QLatin1Char(' '), 0, 0);
            const QString what = step.section(QLatin1Char(' '), 1);
            // Takes in "add-escape" as well. The two differ just in the key that ends the typing.
            if (verb.startsWith(QLatin1String("add"))) {
                QVERIFY(dialogdriver::click(dock, QStringLiteral("Add")));
                // The click on Add opens a cell editor that takes the focus, and the table has no
                // lasting widget for it, so it is found through the focus.
                auto *editor = qobject_cast<QLineEdit *>(QApplication::focusWidget());
                QVERIFY2(editor, "the new rule's pattern open for editing");
                QTest::keyClicks(editor, what);
                QTest::keyClick(editor,
                                verb == QLatin1String("add") ? Qt::Key_Return : Qt::Key_Escape);
                // The editor gives the focus back to the table when it closes. Waiting for this
                // keeps the next step from clicking into a table that is still being edited.
                QTRY_COMPARE(QApplication::focusWidget(), &table);
            } else if (verb == QLatin1String("undo")) {
                table.setFocus();
                QTest::keySequence(&table, QKeySequence::Undo);
            } else {
                // A plain click selects a single row, so unlike the Commands steps a step here
                // names one row.
                click_row(table, table.model()->index(what.toInt(), tandrel::AnswersDock::Pattern));
                const QString button = verb == QLatin1String("remove") ? QStringLiteral("Remove")
                    : verb == QLatin1String("up")                      ? QStringLiteral("Up")
                                                                       : QStringLiteral("Down");
                QVERIFY2(dialogdriver::click(dock, button), qPrintable(step));
            }
        }
        const auto patterns = [](const QVector<tandrel::AnswerRule> &held) {
            QStringList shown;
            for (const tandrel::AnswerRule &rule : held)
                shown << rule.pattern;
            return shown;
        };
        // The same patterns are compared in three holders: the dock's table, the docks' rules that
        // answer the device, and the stored settings.
        QCOMPARE(patterns(dock.rules()), expected);
        QCOMPARE(patterns(window->docks->rules()), expected);
        QCOMPARE(patterns(tandrel::StoredSettings().rules()), expected);
        // Only a rule with a pattern answers.
        for (int row = 0; row < expected.size(); ++row)
            QCOMPARE(dock.rules()[row].enabled, !expected[row].isEmpty());
    }

    // Save... and Load... of either dock, through the file dialog: what was saved comes back
    // into both docks after they were emptied; Escape in the dialog writes or loads nothing.
    void the_docks_files_data()
    {
        QTest::addColumn<QString>("dock");
        QTest::newRow("Commands") << QStringLiteral("Commands");
        QTest::newRow("Answers") << QStringLiteral("Answers");
    }

    void the_docks_files()
    {
        QFETCH(QString, dock);
        const QVector<CommandEntry> commands = commands_of({"Poll=POLL", "Reset=RESET"});
        // The doubled backslashes put the sequences \d, \1, \r and \n into the strings as written,
        // so saving and loading has to bring backslashes through unchanged.
        const QVector<tandrel::AnswerRule> rules = {{"^PING (\\d+)", "PONG \\1\\r\\n", 0, true}};
        // Both docks are filled whichever one is tested, as a file saved from either holds the
        // contents of both.
        window->docks->commands()->set_commands(commands);
        window->docks->answers()->set_rules(rules);
        QAction &shows = dock == QLatin1String("Commands") ? *window->docks->commands_action
                                                           : *window->docks->answers_action;
        shows.trigger();
        // The two docks are different types, and the conditional needs both sides cast to their
        // common base.
        QWidget &shown = dock == QLatin1String("Commands")
            ? static_cast<QWidget &>(*window->docks->commands())
            : static_cast<QWidget &>(*window->docks->answers());
        const QString path = scratch_path(dock + QStringLiteral("-saved.txt"));
        // A file left by an earlier run would make the checks for its existence below meaningless.
        QFile::remove(path);
        {
            // The block ends the life of this answerer before the next one is made, so that a
            // dialog is met by one answerer.
            DialogAnswerer answerer({press_escape()});
            QVERIFY(dialogdriver::click(shown, QStringLiteral("Save...")));
            QVERIFY(answerer.all_answered());
        }
        QVERIFY(!QFile::exists(path));
        {
            DialogAnswerer answerer({choose_file(path)});
            QVERIFY(dialogdriver::click(shown, QStringLiteral("Save...")));
            QVERIFY(answerer.all_answered());
            QCOMPARE(answerer.left_open, 0);
        }
        QVERIFY(QFile::exists(path));
        // The message counts both kinds, whichever dock's Save... was clicked, and has no singular
        // form: one rule reads "1 answers".
        QCOMPARE(transient_text(),
                 QStringLiteral("Saved 1 answers and 2 commands to %1").arg(path));
        // Both docks are emptied, so that what they hold after Load... can have come from the file
        // alone.
        window->docks->commands()->set_commands({});
        window->docks->answers()->set_rules({});
        {
            DialogAnswerer answerer({press_escape()});
            QVERIFY(dialogdriver::click(shown, QStringLiteral("Load...")));
            QVERIFY(answerer.all_answered());
        }
        QVERIFY(window->docks->commands()->commands().isEmpty());
        {
            DialogAnswerer answerer({choose_file(path)});
            QVERIFY(dialogdriver::click(shown, QStringLiteral("Load...")));
            QVERIFY(answerer.all_answered());
        }
        // Whole commands and rules are compared, with their form, line ending and enabled state,
        // not just names and patterns.
        QCOMPARE(window->docks->commands()->commands(), commands);
        QCOMPARE(window->docks->answers()->rules(), rules);
        // What was loaded has to be kept for the next run too, without any further edit.
        QCOMPARE(tandrel::StoredSettings().commands(), commands);
        QCOMPARE(tandrel::StoredSettings().rules(), rules);
    }

    // Connection, Serial Port... opened again shows the last port; Enter opens that one,
    // whatever ports the machine lists first (a built-in one on a bench), and Escape opens
    // nothing.
    void enter_in_the_serial_dialog_opens_what_it_shows_data()
    {
        QTest::addColumn<bool>("escape");
        QTest::newRow("Enter") << false;
        QTest::newRow("Escape") << true;
    }

    void enter_in_the_serial_dialog_opens_what_it_shows()
    {
        QFETCH(bool, escape);
        ptypair::PtyPair pair;
        QVERIFY2(pair.ok(), qPrintable(pair.log()));
        // The device's end is held open until the test returns, so the port has a peer through
        // both connections.
        ptypair::DeviceEnd device(pair.device());
        QVERIFY(device.ok());
        tessary::SerialSettings last;
        last.port = pair.port();
        // This first connection is what makes the pair's port the last one used, which the dialog
        // is to show later.
        window->connect_serial(last);
        QVERIFY(wait_for_flow_end(*window));
        QCOMPARE(window->session().state(), tandrel::Session::State::Connected);
        QTest::mouseClick(window->connect_buttons->disconnect_button, Qt::LeftButton);
        // The session has to be over before the dialog is opened, so that a connection found
        // afterwards can be due to the dialog alone.
        QVERIFY(wait_for_flow_end(*window));

        window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(window.get()));
        window->serial_action->trigger();
        // The dialog does not block: trigger() returns with it open, so it is looked up and driven
        // directly, with no answerer.
        auto *dialog = window->findChild<tandrel::SerialPortDialog *>();
        QVERIFY(dialog && dialog->isVisible());
        QTRY_VERIFY(dialog->isActiveWindow());
        // However many ports the machine lists, one that is not the last stands first.
        if (dialog->port->findText(QStringLiteral("/dev/ttyS0")) < 0)
            dialog->port->insertItem(0, QStringLiteral("/dev/ttyS0"));
        // Inserting an item in front of the list must not change the port shown. If it did, Enter
        // would open the wrong one.
        QCOMPARE(dialog->port->currentText(), pair.port());
        // It opens on the port, its text selected (as the desktop's focus leaves it), so that
        // typing replaces it.
        QWidget *focus = QApplication::focusWidget();
        QCOMPARE(focus, static_cast<QWidget *>(dialog->port));
        dialog->port->lineEdit()->selectAll();
        // The key goes to the port field that has the focus, not to the dialog, as it does for an
        // operator who has just opened it.
        QTest::keyClick(focus, escape ? Qt::Key_Escape : Qt::Key_Return);
        if (escape) {
            QTRY_VERIFY(!dialog->isVisible());
            QCOMPARE(window->session().state(), tandrel::Session::State::Idle);
            return;
        }
        // One Enter opens the port: a second finds no dialog to act in.
        QTRY_VERIFY(!dialog->isVisible());
        QVERIFY(wait_for_flow_end(*window));
        QCOMPARE(window->session().state(), tandrel::Session::State::Connected);
        // Being connected is not enough: it has to be the port shown and not the one listed first.
        QCOMPARE(window->session().settings().serial->port, pair.port());
        // The pair and the device's end are destroyed when this function returns, before cleanup()
        // closes the window, so the session is ended while they still exist.
        QTest::mouseClick(window->connect_buttons->disconnect_button, Qt::LeftButton);
        QVERIFY(wait_for_flow_end(*window));
    }

    // Each dialog a menu entry opens, closed with Escape (nothing changes) or with Enter after
    // typing into the field it opens on (what was typed is done): View, Scrollback...; Send,
    // Repeat Send...; File, Save Received Data... and Capture to File...
    void each_dialog_takes_enter_and_escape_data()
    {
        QTest::addColumn<QString>("entry");
        QTest::addColumn<bool>("escape");
        // Four entries with two keys give eight rows. The row's tag also names the file it writes.
        for (const char *entry : {"Scrollback", "Repeat Send", "Save Received Data", "Capture"}) {
            QTest::addRow("%s, Enter", entry) << QString::fromLatin1(entry) << false;
            QTest::addRow("%s, Escape", entry) << QString::fromLatin1(entry) << true;
        }
    }

    void each_dialog_takes_enter_and_escape()
    {
        QFETCH(QString, entry);
        QFETCH(bool, escape);
        // Repeat Send needs a connection to send to. The line ending chosen here makes "poll"
        // arrive as the five bytes "poll\n".
        auto device = connect_tcp_client(Lf);
        QVERIFY(device);
        window->tx_text->text_line->setText(QStringLiteral("poll"));
        // The tag is part of the name, as in "Capture, Enter.txt", so the file from an Enter row
        // cannot be taken for one written after Escape.
        const QString path = scratch_path(QStringLiteral("%1.txt").arg(QTest::currentDataTag()));
        QFile::remove(path);
        QString typed;
        QAction *action = nullptr;
        if (entry == QLatin1String("Scrollback")) {
            action = window->menus->scrollback_action;
            typed = QStringLiteral("500");
        } else if (entry == QLatin1String("Repeat Send")) {
            action = window->send_menu->repeat_action;
            typed = QStringLiteral("50"); // ms apart
        } else {
            action = entry == QLatin1String("Capture") ? window->menus->capture_action
                                                       : window->menus->save_action;
            typed = path;
        }
        DialogAnswerer answerer({[&](QDialog &dialog) {
            if (escape) {
                dialogdriver::key(dialog, Qt::Key_Escape);
                return;
            }
            // The field the dialog opens on is the one to type into, except in a file dialog,
            // where the name field is looked up by its object name.
            QWidget *field = dialog.focusWidget();
            if (auto *name = dialog.findChild<QLineEdit *>(QStringLiteral("fileNameEdit")))
                field = name;
            QVERIFY2(field, "a field to type into");
            field->setFocus();
            // Ctrl+A selects the old value in whatever kind of field this is. QWidget itself has
            // no selectAll().
            QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
            QTest::keyClicks(field, typed);
            QTest::keyClick(field, Qt::Key_Return);
        }});
        action->trigger();
        QVERIFY(answerer.all_answered());
        QCOMPARE(answerer.left_open, 0);
        if (entry == QLatin1String("Scrollback")) {
            QCOMPARE(window->received->line_cap(), escape ? 80 : 500);
        } else if (entry == QLatin1String("Repeat Send")) {
            QCOMPARE(window->repeater().status().running, !escape);
            QByteArray got;
            // Ten bytes are two sends of "poll\n", which come 50 ms apart. After Escape they do
            // not come and the wait runs to its limit, so its result is left unchecked and the
            // bytes are judged below.
            process_until(
                [&] {
                    got += device->recv_exactly(10, 10);
                    return got.size() >= 10;
                },
                300);
            QCOMPARE(got.startsWith("poll\npoll\n"), !escape);
            // Ends the repeat before the device and the window go. After Escape nothing is running
            // and there is nothing to stop.
            window->send_menu->stop_repeat_action->trigger();
        } else if (entry == QLatin1String("Capture")) {
            QCOMPARE(window->capture().status().running, !escape);
            // The menu entry's check mark has to agree with the capture: a dialog given up with
            // Escape must not leave it checked.
            QCOMPARE(window->menus->capture_action->isChecked(), !escape);
            QCOMPARE(QFile::exists(path), !escape);
        } else {
            // The file is waited for, as it need not be there yet when the dialog has closed.
            // After Escape the check holds at once, the file having been removed at the start.
            QTRY_COMPARE(QFile::exists(path), !escape);
        }
    }

    // A long paste into the send line, with Ctrl+V or the line's menu: up to the line's bound
    // it is taken whole and Send sends all of it; past it, what fits is kept and the status bar
    // says the rest was left out.
    void a_long_paste_data()
    {
        QTest::addColumn<int>("size");
        QTest::addColumn<bool>("menu");
        // The largest size that is still taken whole. The other rows go 1000 characters past it.
        QTest::newRow("1 MiB, whole") << tandrel::Window::MAX_SEND_TEXT << false;
        QTest::newRow("past the bound") << tandrel::Window::MAX_SEND_TEXT + 1000 << false;
        QTest::newRow("past the bound, from the menu")
            << tandrel::Window::MAX_SEND_TEXT + 1000 << true;
    }

    void a_long_paste()
    {
        QFETCH(int, size);
        QFETCH(bool, menu);
        auto device = connect_tcp_client(Lf);
        QVERIFY(device);
        QString pasted(size, QLatin1Char('x'));
        // A digit stands at each thousandth place and counts round: '0' at 0, '1' at 1000, '9' at
        // 9000, '0' again at 10000. In a run of plain x, a piece lost or moved in the middle would
        // not show.
        for (int i = 0; i < size; i += 1000)
            pasted[i] = QLatin1Char('0' + (i / 1000) % 10);
        QApplication::clipboard()->setText(pasted);
        QLineEdit &line = *window->tx_text->text_line;
        line.setFocus();
        if (menu) {
            bool chosen = false;
            QTimer chooser;
            // The menu has to be answered before sendEvent() below returns, so this timer does it
            // from inside that call.
            connect(&chooser, &QTimer::timeout, [&] {
                // Until the menu is up there is no popup, and the next tick looks again.
                auto *shown = qobject_cast<QMenu *>(QApplication::activePopupWidget());
                if (!shown)
                    return;
                // The entry is matched by the start of its text, without the "&" of its access
                // key, because a shortcut may follow the word.
                for (QAction *action : shown->actions()) {
                    if (action->text()
                            .remove(QLatin1Char('&'))
                            .startsWith(QLatin1String("Paste"))) {
                        chosen = true;
                        action->trigger();
                    }
                }
                // Closing the menu lets sendEvent() return and the test go on, even if no Paste
                // entry was found. The check of chosen then reports that.
                shown->close();
            });
            chooser.start(10);
            QContextMenuEvent opened(QContextMenuEvent::Mouse, QPoint(5, 5),
                                     line.mapToGlobal(QPoint(5, 5)));
            QApplication::sendEvent(&line, &opened);
            QVERIFY(chosen);
        } else {
            QTest::keySequence(&line, QKeySequence::Paste);
        }
        const bool cut = size > tandrel::Window::MAX_SEND_TEXT;
        QCOMPARE(line.text().size(), cut ? tandrel::Window::MAX_SEND_TEXT : size);
        // What is kept is the front of the paste, and the end is what gets left out.
        QCOMPARE(line.text(), pasted.left(line.text().size()));
        if (cut)
            QCOMPARE(transient_text(),
                     QStringLiteral("The send line holds at most %1 characters: the rest of "
                                    "the paste was left out")
                         .arg(QLocale::system().toString(tandrel::Window::MAX_SEND_TEXT)));
        else
            QCOMPARE(transient_text(), QString());
        // The status text is checked before this key, because the message about the bytes sent
        // takes its place.
        QTest::keyClick(&line, Qt::Key_Return);
        // The connection ends lines with a line feed, so one byte is added. The pasted text is
        // plain ASCII, so its characters and bytes are equal in number.
        const QByteArray expected = line.text().toUtf8() + '\n';
        QByteArray got;
        QVERIFY(process_until([&] {
            // Each read asks just for the bytes still missing, since a text this long may arrive
            // in many pieces.
            got += device->recv_exactly(expected.size() - int(got.size()), 10);
            return got.size() >= expected.size();
        }));
        QCOMPARE(got.size(), expected.size());
        // The contents are checked with QVERIFY, which reports a difference without printing the
        // long texts.
        QVERIFY(got == expected);
        // The count in the message includes the line ending. It is waited for, as it may come
        // after the device has the last byte.
        QTRY_COMPARE(transient_text(), QStringLiteral("Sent %1 bytes").arg(expected.size()));
    }
};

// Makes the application object and runs the test slots. The moc file is included after it because
// the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(TestWindowWorkflows)
#include "tst_window_workflows.moc"
