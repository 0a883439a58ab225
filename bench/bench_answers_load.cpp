// Loading an answers file of 10,000 rules (and 1,000 commands): read and checked by the
// session's reader (what tandrel-cli does), loaded into the window's docks, and the window
// opened with them kept from the run before; beside the floor, compiling each pattern once.
// Each measurement has patterns of its own, so that none finds them compiled by another.
// Goal: the window's load well under a second, and within three times the floor: each pattern
// compiled once (when the file is checked), then the table and the settings that keep the
// rules, each smaller than that.
// Run with QT_QPA_PLATFORM=offscreen (the default here).

#include "session/answersfile.h"
#include "tandrel/answersdock.h"
#include "tandrel/docks.h"
#include "tandrel/storedsettings.h"
#include "tandrel/window.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <cstdio>
#include <memory>

namespace {

constexpr int RULES = 10000;
constexpr int COMMANDS = 1000;
constexpr double GOAL_S = 1.0;
constexpr double GOAL_FLOORS = 3.0;

QString pattern(const char *prefix, int i)
{
    return QStringLiteral("^%1%2 (\\d+)( [A-Z]+)?").arg(QLatin1String(prefix)).arg(i);
}

QByteArray file_content(const char *prefix)
{
    QByteArray content = "[answers]\n";
    for (int i = 0; i < RULES; ++i)
        content += pattern(prefix, i).toUtf8() + "\tACK" + QByteArray::number(i) + " \\1\\r\\n\t"
            + QByteArray::number(i % 100) + (i % 7 == 0 ? "\toff\n" : "\n");
    content += "[commands]\n";
    for (int i = 0; i < COMMANDS; ++i)
        content += "Command " + QByteArray::number(i) + "\tCMD" + QByteArray::number(i)
            + " 1\ttext\tconnect\n";
    return content;
}

double seconds(const QElapsedTimer &clock) { return double(clock.nsecsElapsed()) / 1e9; }

} // namespace

int main(int argc, char **argv)
{
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM") && !qEnvironmentVariableIsSet("DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir dir;
    qputenv("XDG_CONFIG_HOME", dir.filePath(QStringLiteral("settings")).toLocal8Bit());
    QApplication application(argc, argv);
    const auto write = [&dir](const char *prefix) {
        const QString path = dir.filePath(QLatin1String(prefix));
        QFile file(path);
        return file.open(QIODevice::WriteOnly) && file.write(file_content(prefix)) > 0 ? path
                                                                                       : QString();
    };
    const QString path = write("CMD");
    const QString for_the_window = write("REQ");
    std::printf("answers file of %d rules and %d commands (%lld bytes):\n", RULES, COMMANDS,
                static_cast<long long>(QFile(path).size()));

    QElapsedTimer clock;
    clock.start();
    int valid = 0;
    for (int i = 0; i < RULES; ++i)
        valid += QRegularExpression(pattern("ASK", i)).isValid();
    const double floor_s = seconds(clock);
    clock.restart();
    const tandrel::AnswersFileReading reading = tandrel::read_answers_file(path);
    const double read_s = seconds(clock);
    if (!reading.file) {
        std::printf("FAILED: line %d: %s\n", reading.error_line, qPrintable(reading.error));
        return 1;
    }

    double load_s = 0;
    double start_s = 0;
    {
        tandrel::Window window;
        window.show();
        QApplication::processEvents();
        clock.restart();
        const bool loaded = window.docks->load_file(for_the_window);
        QApplication::processEvents();
        load_s = seconds(clock);
        if (!loaded || window.docks->answers()->rules().size() != RULES) {
            std::printf("FAILED: the window did not load the file\n");
            return 1;
        }
        window.docks->answers()->show();
        window.close();
    }
    {
        // Kept from a run before, patterns not yet compiled in this one.
        QVector<tandrel::AnswerRule> kept;
        for (int i = 0; i < RULES; ++i)
            kept.append({pattern("GET", i), QStringLiteral("OK"), 0, true});
        tandrel::StoredSettings().set_rules(kept);
        clock.restart();
        tandrel::Window window;
        window.show();
        QApplication::processEvents();
        start_s = seconds(clock);
        if (window.docks->rules().size() != RULES) {
            std::printf("FAILED: the rules were not kept\n");
            return 1;
        }
        window.close();
    }
    std::printf("  compile each pattern once (the floor): %.3f s (%d valid)\n", floor_s, valid);
    std::printf("  read and check the file (tandrel-cli):  %.3f s\n", read_s);
    std::printf("  load into the window's docks:           %.3f s, x%.2f the floor (goal < %.1f s, "
                "x%.1f)\n",
                load_s, load_s / floor_s, GOAL_S, GOAL_FLOORS);
    std::printf("  open the window with them kept, Answers dock shown: %.3f s\n", start_s);
    const bool met = load_s < GOAL_S && load_s <= GOAL_FLOORS * floor_s;
    std::printf("%s\n", met ? "goal met" : "GOAL MISSED");
    return met ? 0 : 2;
}
