/*
 * Drives failure reporting from a thrown exception to its three visible results: the report text,
 * the file it is written to and the dialog. Dialogs block their caller, so tests that open one
 * first create a helper whose timer fires inside the dialog's event loop, records what is shown
 * and closes it. Each test runs in its own temporary directory tree, set up and removed around it,
 * and compares file and dialog with the same expected path. The hook is installed once for the
 * whole run, and main() supplies the application object that the slot test depends on.
 */
#include "shell/excepthook.h"
#include "shell/guardedapplication.h"
#include "shell/stacktrace.h"
#include "tessary/error.h"

#include <QAbstractButton>
#include <QLabel>
#include <QMessageBox>
#include <QRegularExpression>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <atomic>
#include <cerrno>
#include <memory>
#include <stdexcept>
#include <thread>

namespace {

// Closes every modal dialog that appears while it lives, keeping what each one showed.
class ModalDialogCloser : public QObject {
public:
    struct Seen {
        QString text;
        Qt::TextInteractionFlags flags;
        bool has_parent;
    };

    ModalDialogCloser()
    {
        // The closer must exist before the call that opens a dialog: that call returns only after
        // the dialog has closed, and these ticks are what closes it.
        connect(&timer_, &QTimer::timeout, this, [this] {
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            // The cast gives null when no modal widget is up and also when the modal widget is not
            // a message box; either way the next tick looks again.
            if (!box)
                return;
            seen.append({box->text(), box->textInteractionFlags(), box->parent() != nullptr});
            box->accept();
        });
        timer_.start(10);
    }

    QList<Seen> seen;

private:
    QTimer timer_;
};

// Keeps the innermost entry of the trace recognisable.
[[noreturn]] __attribute__((noinline)) void refuse_connection()
{
    // The number reappears in the expected report line "[Errno 111] Connection refused"; 111 is
    // the Linux value of ECONNREFUSED.
    throw tessary::ConnectionRefusedError(ECONNREFUSED);
}

// Runs raise and hands back what it threw, kept alive beyond the handler so that a report can be
// made from it afterwards. The result is null if raise returns normally.
std::exception_ptr failure_of(void (*raise)())
{
    try {
        raise();
    } catch (...) {
        return std::current_exception();
    }
    return {};
}

// A file that cannot be opened reads as an empty string, so a missing report fails the comparison
// with the expected text instead of needing a check of its own.
QString read_text(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// Throws on a second thread. run_guarded has to stop the exception inside run(), because one that
// leaves a thread's function ends the whole process.
class FailingWorker : public QThread {
protected:
    void run() override
    {
        tessary::run_guarded([] { throw tessary::SetupError("worker gave up"); });
    }
};

// Plain string literals: moc does not read raw ones. An entry names a real source file.
const QRegularExpression TRACE_ENTRY("^  File \"(?!\\?\\?\")[^\"]+\", line \\d+, in .+$");

// Every line of a trace text is an entry naming a source file, and none belongs to the
// report's own machinery.
void verify_trace_entries(const QStringList &entries)
{
    // Without this check an empty list would pass, as the loop would have nothing to look at. A
    // failing QVERIFY returns only from this helper: the calling test is marked failed but goes
    // on.
    QVERIFY(!entries.isEmpty());
    for (const QString &entry : entries) {
        QVERIFY2(TRACE_ENTRY.match(entry).hasMatch(), qPrintable(entry));
        // The parenthesis in "excepthook(" matters: entries of this test name the file
        // tst_excepthook.cpp, which a bare "excepthook" would match.
        for (const char *own : {"capture_trace", "make_report", "describe_failure", "excepthook(",
                                "boost::stacktrace"})
            QVERIFY2(!entry.contains(QLatin1String(own)), qPrintable(entry));
    }
}

// What a report dialog looked like while it was up.
struct DialogSeen {
    QRect frame;
    QRect available;
    // Stays empty if the dialog has no OK button, which the test then reports as a failure.
    QRect ok_button; // global
    QString label_text;
    bool selectable = false;
    // Keeps -1 if the dialog has no scroll area, which counts as not scrolling because the test
    // asks for a value above 0.
    int scroll_range = -1; // of the text's vertical scroll bar
};

// Looks at the first report dialog that comes up and closes it by clicking its OK button.
class ReportDialogClicker : public QObject {
public:
    ReportDialogClicker()
    {
        connect(&timer_, &QTimer::timeout, this, [this] {
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            // Geometry is read only once the box is on screen, as size and position are not
            // settled before that.
            if (!box || !box->isVisible())
                return;
            DialogSeen seen;
            seen.frame = box->frameGeometry();
            seen.available = box->screen()->availableGeometry();
            QAbstractButton *ok = box->button(QMessageBox::Ok);
            // This is the object name Qt gives the text label of a message box. Reading the label
            // itself shows what the user sees, not just what was passed to the box.
            if (auto *label = box->findChild<QLabel *>("qt_msgbox_label")) {
                seen.label_text = label->text();
                seen.selectable = label->textInteractionFlags() & Qt::TextSelectableByMouse;
            }
            // A maximum of 0 means the whole text fits the viewport; a larger one is the distance
            // that can be scrolled.
            if (auto *scroll = box->findChild<QScrollArea *>())
                seen.scroll_range = scroll->verticalScrollBar()->maximum();
            if (ok) {
                // Mapped to global coordinates so that it can be compared with the screen's
                // available area.
                seen.ok_button = QRect(ok->mapToGlobal(QPoint(0, 0)), ok->size());
                QTest::mouseClick(ok, Qt::LeftButton);
            } else {
                box->reject(); // no way out for a user: the test fails below
            }
            // Appending after the click is early enough: the dialog's event loop can return to its
            // caller only once this handler is done.
            dialogs.append(seen);
        });
        timer_.start(10);
    }

    QList<DialogSeen> dialogs;

private:
    QTimer timer_;
};

} // namespace

class TestExcepthook : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void report_layout_from_a_known_failure();
    void type_names_data();
    void type_names();
    void second_report_replaces_the_first();
    void unwritable_file_is_ignored_and_dialog_shows();
    void failure_in_a_slot_leaves_the_program_running();
    void failure_out_of_a_worker_reaches_the_gui_dialog();
    void start_up_failure_is_reported_once();
    void report_never_follows_a_planted_link_data();
    void report_never_follows_a_planted_link();
    void concurrent_reports_leave_one_whole();
    void dialog_fits_the_screen_data();
    void dialog_fits_the_screen();

private:
    // Replaced before each test and each data row, so no report file carries over from one to the
    // next.
    std::unique_ptr<QTemporaryDir> root_;
    QString saved_cwd_;
    QString report_path_;
};

void TestExcepthook::initTestCase() { tandrel::install_excepthook(); }

// Every test runs two levels below a fresh directory, where the report file lands.
void TestExcepthook::init()
{
    root_ = std::make_unique<QTemporaryDir>();
    QVERIFY(root_->isValid());
    QVERIFY(QDir(root_->path()).mkpath("one/two"));
    saved_cwd_ = QDir::currentPath();
    QVERIFY(QDir::setCurrent(root_->filePath("one/two")));
    // Canonical, because the report prints the path with links resolved; a temporary directory
    // reached through a link would otherwise not compare equal.
    report_path_ = QDir(root_->path()).canonicalPath() + "/tandrel-exception.log";
}

void TestExcepthook::cleanup()
{
    // Leaves the temporary tree before it is deleted, so the process is not left in a directory
    // that no longer exists.
    QDir::setCurrent(saved_cwd_);
    root_.reset();
    // Catches a dialog that outlived its test.
    QCOMPARE(QApplication::topLevelWidgets().size(), 0);
}

void TestExcepthook::report_layout_from_a_known_failure()
{
    // The version line takes its hash from this file in the working directory; without it the line
    // reads "Uncontrolled version".
    QFile hash("git-hash");
    QVERIFY(hash.open(QIODevice::WriteOnly));
    hash.write("0123abcd\n");
    hash.close();
    QVERIFY(QDir::setCurrent(QDir::current().canonicalPath())); // the path as the report sees it

    // make_report both returns the text and writes it to the file, so the two can be compared
    // directly.
    const QString text =
        QString::fromStdString(tandrel::make_report(failure_of(refuse_connection)));
    QCOMPARE(read_text(report_path_), text);

    const QString separator(80, '-');
    const QStringList lines = text.split('\n');
    const QStringList head = {
        "An unhandled exception occurred.",
        "Please report the problem to your supplier",
        "This information has been written to file:",
        "  \"" + report_path_ + "\".",
        "",
        "Error information:",
        separator,
    };
    QCOMPARE(lines.mid(0, head.size()), head);
    QVERIFY2(QRegularExpression("^\\d{4}-\\d\\d-\\d\\d, \\d\\d:\\d\\d:\\d\\d$")
                 .match(lines[7])
                 .hasMatch(),
             qPrintable(lines[7]));
    QCOMPARE(lines.mid(8, 4),
             QStringList({separator, "tessary::ConnectionRefusedError: ",
                          "[Errno 111] Connection refused", separator}));

    // Trace entries up to the empty line, then the tail.
    int index = 12;
    QStringList entries;
    while (index < lines.size() && !lines[index].isEmpty())
        entries << lines[index++];
    // At least the throwing function and its caller have to be there.
    QVERIFY(entries.size() >= 2);
    verify_trace_entries(entries);
    QVERIFY2(entries.last().contains("refuse_connection"), qPrintable(entries.last()));
    QVERIFY2(entries.last().contains("tst_excepthook.cpp"), qPrintable(entries.last()));
    QVERIFY2(!entries.last().contains("line 0,"), qPrintable(entries.last()));
    // The final empty element means the text ends in a newline here, whereas without a git-hash
    // file it ends right after the version, as second_report_replaces_the_first() checks.
    QCOMPARE(lines.mid(index), QStringList({"", separator, "version 0.2.0 hash 0123abcd", ""}));
}

void TestExcepthook::type_names_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("failure_text");
    QTest::newRow("standard") << "standard"
                              << "std::runtime_error: \nplain";
    // An int carries no message, so the type line is followed by an empty one.
    QTest::newRow("not an exception class") << "int"
                                            << "int: \n";
    QTest::newRow("text") << "text"
                          << "char const*: \nraised as text";
}

void TestExcepthook::type_names()
{
    QFETCH(QString, kind);
    QFETCH(QString, failure_text);
    std::exception_ptr failure;
    if (kind == "standard")
        failure = std::make_exception_ptr(std::runtime_error("plain"));
    else if (kind == "int")
        failure = std::make_exception_ptr(42);
    else
        failure = std::make_exception_ptr(static_cast<const char *>("raised as text"));
    const QString text = QString::fromStdString(tandrel::make_report(failure));
    QVERIFY2(text.contains("\n" + failure_text + "\n" + QString(80, '-') + "\n"), qPrintable(text));
    // Caught here, so the trace ends in the report's caller.
    QVERIFY2(text.contains(QRegularExpression("in TestExcepthook::type_names\\(\\)\n\n-")),
             qPrintable(text));
    // 81 is the 80 dashes plus their newline, which puts start on the two spaces before the first
    // "File". The entries then run up to the empty line before the next separator.
    const int start = text.indexOf(QString(80, '-') + "\n  File ") + 81;
    verify_trace_entries(text.mid(start, text.indexOf("\n\n-", start) - start).split('\n'));
}

void TestExcepthook::second_report_replaces_the_first()
{
    ModalDialogCloser closer;
    tandrel::excepthook(std::make_exception_ptr(tessary::SetupError("first failure")));
    tandrel::excepthook(std::make_exception_ptr(tessary::SetupError("second failure")));
    QCOMPARE(closer.seen.size(), 2);
    const QString file = read_text(report_path_);
    QVERIFY(!file.contains("first failure"));
    QVERIFY(file.contains("tessary::SetupError: \nsecond failure\n"));
    // The dialog shows exactly what the file holds, so a user can copy the report from either.
    QCOMPARE(closer.seen[1].text, file);
    QVERIFY(closer.seen[0].text.contains("first failure"));
    QCOMPARE(closer.seen[1].flags, Qt::TextInteractionFlags(Qt::TextSelectableByMouse));
    QVERIFY(!closer.seen[1].has_parent);
    // No version file here.
    QVERIFY(file.endsWith("\nversion 0.2.0 hash Uncontrolled version"));
}

void TestExcepthook::unwritable_file_is_ignored_and_dialog_shows()
{
    QVERIFY(QDir(root_->path()).mkdir("tandrel-exception.log")); // a directory: cannot be written
    ModalDialogCloser closer;
    tandrel::excepthook(std::make_exception_ptr(tessary::SetupError("nowhere to write")));
    QCOMPARE(closer.seen.size(), 1);
    // The text names the file even though it could not be written.
    QVERIFY(closer.seen[0].text.contains("  \"" + report_path_ + "\".\n"));
    QVERIFY(closer.seen[0].text.contains("nowhere to write"));
}

void TestExcepthook::failure_in_a_slot_leaves_the_program_running()
{
    ModalDialogCloser closer;
    bool after_failure = false;
    // Thrown while the event loop is running a slot, so it has to be caught there and passed to
    // the hook, or it would end the program.
    QTimer::singleShot(0, this, [] { throw tessary::SetupError("slot failed"); });
    // Set only if events are still delivered after the failure. This may already happen inside the
    // dialog's own event loop, but QTRY_VERIFY gets control back only when the dialog has closed.
    QTimer::singleShot(0, this, [&after_failure] { after_failure = true; });
    QTRY_VERIFY(after_failure);
    QCOMPARE(closer.seen.size(), 1);
    QVERIFY(closer.seen[0].text.contains("tessary::SetupError: \nslot failed\n"));
    QCOMPARE(read_text(report_path_), closer.seen[0].text);
}

void TestExcepthook::failure_out_of_a_worker_reaches_the_gui_dialog()
{
    ModalDialogCloser closer;
    FailingWorker worker;
    worker.start();
    // Blocks the GUI thread without running its events, so no dialog can appear yet. A worker that
    // waited for the dialog to close would run into this timeout.
    QVERIFY(worker.wait(10000));
    // The text and the file were made on the worker; the dialog waits for the GUI thread.
    QVERIFY(read_text(report_path_).contains("tessary::SetupError: \nworker gave up\n"));
    QTRY_COMPARE(closer.seen.size(), 1);
    QCOMPARE(closer.seen[0].text, read_text(report_path_));
    QVERIFY(closer.seen[0].text.contains("FailingWorker::run"));
    const QString text = closer.seen[0].text;
    // The added 1 skips the newline, so start is the first character of the first entry.
    const int start = text.indexOf("\n  File ") + 1;
    verify_trace_entries(text.mid(start, text.indexOf("\n\n-", start) - start).split('\n'));
}

void TestExcepthook::report_never_follows_a_planted_link_data()
{
    QTest::addColumn<bool>("target_exists");
    QTest::newRow("link to a file of the user's") << true;
    QTest::newRow("dangling link") << false;
}

void TestExcepthook::report_never_follows_a_planted_link()
{
    QFETCH(bool, target_exists);
    const QString target = root_->filePath("precious.txt");
    if (target_exists) {
        QFile file(target);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("the user's own data\n");
    }
    // Creates the link at the report's path, pointing to the target.
    QVERIFY(QFile::link(target, report_path_));

    const QString text =
        QString::fromStdString(tandrel::make_report(failure_of(refuse_connection)));

    // Writing through the link would overwrite an existing target and create a missing one; each
    // row checks its own case.
    if (target_exists)
        QCOMPARE(read_text(target), QString("the user's own data\n"));
    else
        QVERIFY(!QFile::exists(target));
    const QFileInfo report(report_path_);
    // Both checks are needed, since isFile() looks through a link and is also true for a link to a
    // regular file.
    QVERIFY(!report.isSymLink());
    QVERIFY(report.isFile());
    QCOMPARE(read_text(report_path_), text);
    // Nothing left behind but the report and the user's file.
    const QStringList left =
        QDir(root_->path()).entryList(QDir::Files | QDir::Hidden | QDir::System);
    QCOMPARE(left,
             target_exists ? QStringList({"precious.txt", "tandrel-exception.log"})
                           : QStringList({"tandrel-exception.log"}));
}

// Two reports written at the same moment: the file holds one of them whole, never a mix.
void TestExcepthook::concurrent_reports_leave_one_whole()
{
    // Of different lengths, so a mix would show as a tail of the longer one.
    const std::string first = std::string(200000, 'a') + "\nfirst report\n";
    // The sizes are 200014 and 150015 bytes, so the shorter report written over the longer one in
    // place would leave 49999 bytes behind.
    const std::string second = std::string(150000, 'b') + "\nsecond report\n";
    const std::string path = report_path_.toStdString();
    // Bounds the test on a slow machine: it then does fewer than 100 rounds instead of running on.
    QDeadlineTimer deadline(60000);
    for (int round = 0; round < 100 && !deadline.hasExpired(); ++round) {
        // Both threads spin on this flag until they are running, which makes their writes overlap
        // as closely as possible.
        std::atomic<bool> go{false};
        std::atomic<int> written{0};
        const auto writer = [&go, &written, &path](const std::string &text) {
            while (!go.load())
                std::this_thread::yield();
            written += tandrel::write_report_file(path, text) ? 1 : 0;
        };
        std::thread one(writer, std::cref(first));
        std::thread two(writer, std::cref(second));
        go = true;
        // Both joins come before the first check: a failing check returns from the function, and
        // destroying a thread that is not joined ends the process.
        one.join();
        two.join();
        QCOMPARE(written.load(), 2);
        QFile file(report_path_);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray content = file.readAll();
        QVERIFY2(content == QByteArray::fromStdString(first)
                     || content == QByteArray::fromStdString(second),
                 qPrintable(QString("round %1: a file of %2 bytes is neither report")
                                .arg(round)
                                .arg(content.size())));
    }
    // Hidden and system entries are listed too, so a temporary file left by a writer would show up
    // here.
    QCOMPARE(QDir(root_->path()).entryList(QDir::Files | QDir::Hidden | QDir::System),
             QStringList({"tandrel-exception.log"}));
}

void TestExcepthook::dialog_fits_the_screen_data()
{
    QTest::addColumn<int>("entries");
    QTest::addColumn<int>("function_length");
    QTest::addColumn<bool>("scrolls");
    QTest::newRow("short trace") << 3 << 30 << false;
    QTest::newRow("long trace") << 300 << 60 << true;
    QTest::newRow("long trace of long names") << 120 << 600 << true;
}

// The offscreen screen (800 x 600) is smaller than a long report.
void TestExcepthook::dialog_fits_the_screen()
{
    QFETCH(int, entries);
    QFETCH(int, function_length);
    QFETCH(bool, scrolls);
    std::string trace;
    for (int i = 0; i < entries; ++i) {
        std::string function = "caller_" + std::to_string(i) + "(";
        // The length is a minimum, as whole 47-character arguments are added. For i = 0 and 60,
        // the 9 characters of "caller_0(" grow to 56 and then 103, and the closing parenthesis
        // makes 104.
        while (function.size() < std::size_t(function_length))
            function += "std::vector<int, std::allocator<int> > const&, ";
        trace += tandrel::format_trace_entry("src/unit.cpp", std::size_t(i + 1), function + ")");
    }
    // Filled in by hand instead of from an exception, so that the row decides how long the trace
    // is.
    const tandrel::FailureReport report{
        "tessary::SetupError",  "long report", trace,
        "2024-01-01, 00:00:00", "0123abcd",    "/tmp/tandrel-exception.log"};
    const QString text = QString::fromStdString(tandrel::report_text(report));

    ReportDialogClicker clicker;
    tandrel::show_report_dialog(text); // returns once the dialog is closed
    QCOMPARE(clicker.dialogs.size(), 1);
    const DialogSeen &seen = clicker.dialogs.front();
    QVERIFY2(seen.available.contains(seen.frame),
             qPrintable(QString("dialog %1x%2 at %3,%4 on a screen of %5x%6")
                            .arg(seen.frame.width())
                            .arg(seen.frame.height())
                            .arg(seen.frame.x())
                            .arg(seen.frame.y())
                            .arg(seen.available.width())
                            .arg(seen.available.height())));
    QVERIFY(!seen.ok_button.isEmpty());
    QVERIFY(seen.available.contains(seen.ok_button));
    // The label must hold the complete text, so a long report has to be made to fit by scrolling
    // and not by cutting it.
    QCOMPARE(seen.label_text, text);
    QVERIFY(seen.selectable);
    QCOMPARE(seen.scroll_range > 0, scrolls);
}

void TestExcepthook::start_up_failure_is_reported_once()
{
    ModalDialogCloser closer;
    std::exception_ptr aborted;
    try {
        // Shows the dialog and then throws StartupAborted. If it returned normally, aborted would
        // stay null and the check below would fail.
        tandrel::abandon_startup(
            std::make_exception_ptr(tessary::SetupError("Invalid log level: x")));
    } catch (const tandrel::StartupAborted &) {
        aborted = std::current_exception();
    }
    QVERIFY(aborted);
    QCOMPARE(closer.seen.size(), 1);
    // The failure was already shown, so this call may only turn it into the exit status; the count
    // of dialogs must stay at 1.
    QCOMPARE(tandrel::report_startup_failure(aborted), tandrel::STARTUP_FAILURE_STATUS);
    QCOMPARE(closer.seen.size(), 1);
    QVERIFY(read_text(report_path_).contains("Invalid log level: x"));
}

int main(int argc, char *argv[])
{
    // Takes the place of the plain QApplication that QTEST_MAIN would create; it must be built
    // before the tests open widgets and outlive them.
    tandrel::GuardedApplication application(argc, argv);
    TestExcepthook test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_excepthook.moc"
