#include "tessary/diag.h"

#include <QtTest>

#include <csignal>
#include <cstdio>

#include <fcntl.h>
#include <unistd.h>

// Diagnostic lines when standard output has nobody reading it.
class TestDiag : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void lines_nobody_reads_are_dropped_whole();
    void lines_go_to_the_stream_set();
};

// As the application does at start-up: a write to a pipe without a reader fails instead of
// ending the process.
void TestDiag::initTestCase()
{
    struct sigaction action { };
    action.sa_handler = SIG_IGN;
    sigemptyset(&action.sa_mask);
    QCOMPARE(sigaction(SIGPIPE, &action, nullptr), 0);
}

void TestDiag::lines_nobody_reads_are_dropped_whole()
{
    std::fflush(stdout);
    const int saved = dup(STDOUT_FILENO);
    QVERIFY(saved >= 0);
    const auto restore = qScopeGuard([saved] {
        std::fflush(stdout);
        dup2(saved, STDOUT_FILENO);
        close(saved);
    });

    int gone[2];
    QCOMPARE(pipe(gone), 0);
    close(gone[0]); // the reader has left
    QVERIFY(dup2(gone[1], STDOUT_FILENO) >= 0);
    close(gone[1]);
    tessary::diag(QStringLiteral("mode:tcpc"));
    tessary::diag(QString(20000, QLatin1Char('x'))); // longer than the stream's buffer
    tessary::diag(QStringLiteral("[tessary][01] Error:no socket"));

    // A reader again: only what is written from now on arrives, each line whole.
    int reader[2];
    QCOMPARE(pipe(reader), 0);
    QVERIFY(dup2(reader[1], STDOUT_FILENO) >= 0);
    close(reader[1]);
    tessary::diag(QStringLiteral("on_finished:stopped"));
    tessary::diag(QStringLiteral("eol:'\\n'"));
    std::fflush(stdout);
    dup2(saved, STDOUT_FILENO); // the pipe's last writer goes: the read below ends

    QByteArray received;
    char buffer[4096];
    ssize_t count = 0;
    while ((count = read(reader[0], buffer, sizeof buffer)) > 0)
        received.append(buffer, int(count));
    close(reader[0]);
    QCOMPARE(received, QByteArray("on_finished:stopped\neol:'\\n'\n"));
}

// A program whose standard output carries data sends the lines elsewhere, or nowhere.
void TestDiag::lines_go_to_the_stream_set()
{
    const auto back_to_stdout = qScopeGuard([] { tessary::set_diag_stream(stdout); });
    std::FILE *file = std::tmpfile();
    QVERIFY(file);
    const auto close_file = qScopeGuard([file] { std::fclose(file); });
    std::fflush(stdout);
    const off_t stdout_before = lseek(STDOUT_FILENO, 0, SEEK_CUR);

    tessary::set_diag_stream(file);
    tessary::diag(QStringLiteral("[tessary][20] must_stop"));
    tessary::set_diag_stream(nullptr);
    tessary::diag(QStringLiteral("dropped"));
    tessary::set_diag_stream(file);
    tessary::diag(QString::fromUtf8("caf\xc3\xa9"));

    std::rewind(file);
    char buffer[256] = {};
    const size_t count = std::fread(buffer, 1, sizeof buffer - 1, file);
    QCOMPARE(QByteArray(buffer, int(count)), QByteArray("[tessary][20] must_stop\ncaf\xc3\xa9\n"));
    std::fflush(stdout);
    if (stdout_before >= 0) // a file or a terminal that can tell: nothing went there
        QCOMPARE(lseek(STDOUT_FILENO, 0, SEEK_CUR), stdout_before);
}

QTEST_APPLESS_MAIN(TestDiag)
#include "tst_diag.moc"
