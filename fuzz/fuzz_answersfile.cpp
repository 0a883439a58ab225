// The answers file. Any input is read as the file; what reads is written again and must read
// back the same, and every line it is written on must be a comment, a section, an entry or a
// key of the profile.

#include "fuzz_check.h"
#include "session/answersfile.h"

#include <QByteArray>
#include <QList>

#include <cstddef>
#include <cstdint>

namespace {

int line_count(const QByteArray &content)
{
    return static_cast<int>(content.count('\n'))
        + (content.isEmpty() || content.endsWith('\n') ? 0 : 1);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray content(reinterpret_cast<const char *>(data), static_cast<int>(size));
    const tandrel::AnswersFileReading reading = tandrel::parse_answers_file(content);
    if (!reading.file) {
        FUZZ_CHECK(reading.error_line >= 1 && reading.error_line <= line_count(content));
        FUZZ_CHECK(!reading.error.isEmpty());
        return 0;
    }
    FUZZ_CHECK(reading.error_line == 0 && reading.error.isEmpty());
    for (const tandrel::AnswerRule &rule : reading.file->answers)
        FUZZ_CHECK(!rule.enabled || tandrel::answer_rule_problem(rule).isEmpty());
    for (const tandrel::SavedCommand &command : reading.file->commands)
        FUZZ_CHECK(tandrel::saved_command_problem(command).isEmpty());

    const QByteArray written = tandrel::format_answers_file(*reading.file);
    const tandrel::AnswersFileReading again = tandrel::parse_answers_file(written);
    FUZZ_CHECK(again.file.has_value());
    FUZZ_CHECK(*again.file == *reading.file);
    // One line per entry and per key of the profile: the only lines with a TAB.
    int entries = 0;
    for (const QByteArray &line : written.split('\n'))
        entries += line.contains('\t');
    const int keys = static_cast<int>(tandrel::format_profile(reading.file->profile).count('\t'));
    FUZZ_CHECK(entries == reading.file->answers.size() + reading.file->commands.size() + keys);
    return 0;
}
