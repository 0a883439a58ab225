// Hex view at the read poller's full rate: 1024-byte chunks formatted and written to an
// 80-line pane, as the window does with each raw chunk. Reports the time per chunk, to set
// against the poller's 10 ms between polls (goal: well under 10 ms, so hex view keeps up
// with the ~100 KB/s the poller can deliver). Run with QT_QPA_PLATFORM=offscreen.

#include "tandrel/panewriter.h"

#include <QApplication>
#include <QPlainTextEdit>
#include <QTextCursor>

#include <chrono>
#include <cstdio>

using Clock = std::chrono::steady_clock;

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    constexpr int CHUNKS = 2000;
    constexpr int CHUNK_BYTES = 1024;
    constexpr int MAX_LINES = 80;

    QByteArray chunk(CHUNK_BYTES + 5, '\0'); // +5: lines do not end on chunk boundaries
    for (int i = 0; i < chunk.size(); ++i)
        chunk[i] = static_cast<char>(i * 7);

    tandrel::HexDumpFormatter formatter;
    const auto start_format = Clock::now();
    qint64 chars = 0;
    for (int i = 0; i < CHUNKS; ++i)
        chars += formatter.append(chunk).text.size();
    const double format_ms =
        std::chrono::duration<double, std::milli>(Clock::now() - start_format).count();

    QPlainTextEdit pane;
    pane.setReadOnly(true);
    pane.setMaximumBlockCount(MAX_LINES);
    pane.resize(560, 300);
    pane.show();
    formatter.reset();
    const auto start_pane = Clock::now();
    for (int i = 0; i < CHUNKS; ++i) {
        tandrel::write_hex_dump(pane, formatter.append(chunk));
        QCoreApplication::processEvents();
    }
    const double pane_ms =
        std::chrono::duration<double, std::milli>(Clock::now() - start_pane).count();

    // Ten chunks gathered into one write, as a window might do between two repaints: the
    // output then fills the pane alone and only its last lines are put in.
    constexpr int GATHER = 10;
    const QByteArray gathered = chunk.repeated(GATHER);
    formatter.reset();
    const auto start_gathered = Clock::now();
    for (int i = 0; i < CHUNKS / GATHER; ++i) {
        tandrel::write_hex_dump(pane, formatter.append(gathered));
        QCoreApplication::processEvents();
    }
    const double gathered_ms =
        std::chrono::duration<double, std::milli>(Clock::now() - start_gathered).count();

    // The reference: the text view given the same number of received bytes as text, with
    // a line feed every 64 characters.
    QString text;
    for (int i = 0; i < CHUNK_BYTES + 5; ++i)
        text += i % 64 == 63 ? QChar('\n') : QChar('a' + i % 26);
    pane.clear();
    const auto start_text = Clock::now();
    for (int i = 0; i < CHUNKS; ++i) {
        pane.moveCursor(QTextCursor::End);
        pane.insertPlainText(text);
        QCoreApplication::processEvents();
    }
    const double text_ms =
        std::chrono::duration<double, std::milli>(Clock::now() - start_text).count();

    std::printf("format only: %.3f ms per %d-byte chunk (%lld characters in all)\n",
                format_ms / CHUNKS, chunk.size(), static_cast<long long>(chars));
    std::printf("format and pane: %.3f ms per chunk (goal: well under 10 ms)\n", pane_ms / CHUNKS);
    std::printf("format and pane, %d chunks per write: %.3f ms per chunk\n", GATHER,
                gathered_ms / CHUNKS);
    std::printf("text view, same bytes: %.3f ms per chunk (the reference)\n", text_ms / CHUNKS);
    std::printf("pane lines at the end: %d\n", pane.blockCount());
    return 0;
}
