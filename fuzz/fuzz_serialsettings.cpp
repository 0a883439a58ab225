// A serial port's settings as the serial port dialog and the settings file give them: the port
// path, the baud rate, the framing ("8N1"), flow control and the lines at open, each read by
// its reader and checked against its rules; then a whole settings file (possibly damaged, as a
// user's edit may leave it) read by StoredSettings, whose serial settings must be usable ones
// and read back the same once written.
//
// Input: six texts separated by NUL bytes (port, baud, framing, flow, DTR, RTS), then the
// settings file's bytes; missing texts are empty.

#include "fuzz_check.h"
#include "tandrel/storedsettings.h"
#include "tessary/serialsettings.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QString>
#include <QTemporaryDir>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace {

using tessary::SerialSettings;

bool ascii_digits(const QString &text)
{
    for (const QChar c : text)
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
    return !text.isEmpty();
}

void check_baud(const QString &text)
{
    const std::optional<int> baud = tessary::read_baud(text);
    const QString trimmed = text.trimmed();
    const bool digits = ascii_digits(trimmed) && trimmed.size() <= 9;
    const long long value = digits ? trimmed.toLongLong() : 0;
    FUZZ_CHECK(baud.has_value() == (digits && value >= 1 && value <= SerialSettings::MAX_BAUD));
    if (baud) {
        FUZZ_CHECK(*baud == value);
        FUZZ_CHECK(tessary::read_baud(QString::number(*baud)) == baud);
    }
}

void check_framing(const QString &text)
{
    SerialSettings settings;
    settings.data_bits = 7;
    settings.parity = SerialSettings::Parity::Odd;
    settings.stop_bits = 2;
    const SerialSettings before = settings;
    const bool read = tessary::read_framing(text, settings);
    static const QString LETTERS = QStringLiteral("NEOSMneosm");
    const bool valid = text.size() == 3 && text[0] >= QLatin1Char('5')
        && text[0] <= QLatin1Char('8') && LETTERS.contains(text[1])
        && (text[2] == QLatin1Char('1') || text[2] == QLatin1Char('2'));
    FUZZ_CHECK(read == valid);
    if (!read) {
        FUZZ_CHECK(settings == before);
        return;
    }
    FUZZ_CHECK(tessary::framing_text(settings) == text.toUpper());
    SerialSettings again;
    FUZZ_CHECK(tessary::read_framing(tessary::framing_text(settings), again));
    FUZZ_CHECK(again.data_bits == settings.data_bits && again.parity == settings.parity
               && again.stop_bits == settings.stop_bits);
}

void check_words(const QString &flow, const QString &dtr, const QString &rts)
{
    static const std::array<QString, 3> FLOWS = {QStringLiteral("none"), QStringLiteral("rtscts"),
                                                 QStringLiteral("xonxoff")};
    static const std::array<QString, 3> LINES = {QStringLiteral("driver"), QStringLiteral("on"),
                                                 QStringLiteral("off")};
    const std::optional<SerialSettings::Flow> read = tessary::read_flow(flow);
    FUZZ_CHECK(read.has_value() == (std::find(FLOWS.begin(), FLOWS.end(), flow) != FLOWS.end()));
    if (read)
        FUZZ_CHECK(tessary::flow_word(*read) == flow);
    for (const QString &word : {dtr, rts}) {
        const std::optional<SerialSettings::LineAtOpen> line = tessary::read_line_at_open(word);
        FUZZ_CHECK(line.has_value()
                   == (std::find(LINES.begin(), LINES.end(), word) != LINES.end()));
        if (line)
            FUZZ_CHECK(tessary::line_at_open_word(*line) == word);
    }
}

void check_port(const QString &port)
{
    const QString location = tessary::system_location(port);
    const bool a_path = port.startsWith(QLatin1Char('/')) || port.startsWith(QLatin1String("./"))
        || port.startsWith(QLatin1String("../"));
    FUZZ_CHECK(location == (a_path ? port : QStringLiteral("/dev/") + port));
    SerialSettings settings;
    settings.port = port;
    const QString text = tessary::settings_text(settings);
    FUZZ_CHECK(text.startsWith(QString::number(settings.baud) + QLatin1Char(' ')
                               + tessary::framing_text(settings)));
}

// Settings a window can open a port with.
void check_usable(const SerialSettings &settings)
{
    FUZZ_CHECK(!settings.port.isEmpty());
    FUZZ_CHECK(settings.baud >= 1 && settings.baud <= SerialSettings::MAX_BAUD);
    FUZZ_CHECK(settings.data_bits >= 5 && settings.data_bits <= 8);
    FUZZ_CHECK(settings.stop_bits == 1 || settings.stop_bits == 2);
    FUZZ_CHECK(int(settings.parity) >= 0
               && int(settings.parity) <= int(SerialSettings::Parity::Mark));
    FUZZ_CHECK(int(settings.flow) >= 0 && int(settings.flow) <= int(SerialSettings::Flow::XonXoff));
    FUZZ_CHECK(int(settings.dtr) >= 0 && int(settings.dtr) <= int(SerialSettings::LineAtOpen::Off));
    FUZZ_CHECK(int(settings.rts) >= 0 && int(settings.rts) <= int(SerialSettings::LineAtOpen::Off));
}

// The settings file: a file of its own name each time, since settings files are cached by
// name within a process.
void check_settings_file(const QByteArray &file_bytes)
{
    static QTemporaryDir dir;
    static int number = 0;
    FUZZ_CHECK(dir.isValid());
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, dir.path());
    QCoreApplication::setOrganizationName(QStringLiteral("fuzz"));
    QCoreApplication::setApplicationName(QStringLiteral("serial%1").arg(number++));
    const QString path =
        dir.filePath(QStringLiteral("fuzz/%1.conf").arg(QCoreApplication::applicationName()));
    QDir().mkpath(QFileInfo(path).path());
    {
        QFile file(path);
        FUZZ_CHECK(file.open(QIODevice::WriteOnly) && file.write(file_bytes) == file_bytes.size());
    }
    std::optional<SerialSettings> serial;
    {
        const tandrel::StoredSettings stored;
        serial = stored.serial();
        for (const tandrel::RecentConnection &recent : stored.recent())
            if (recent.serial)
                check_usable(*recent.serial);
        FUZZ_CHECK(stored.recent().size() <= tandrel::MAX_RECENT_CONNECTIONS);
    }
    if (serial) {
        check_usable(*serial);
        {
            tandrel::StoredSettings stored;
            stored.set_serial(*serial);
        }
        const tandrel::StoredSettings again;
        FUZZ_CHECK(again.serial() == serial);
    }
    QFile::remove(path);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const char *bytes = reinterpret_cast<const char *>(data);
    std::array<QString, 6> texts;
    std::size_t at = 0;
    for (QString &text : texts) {
        std::size_t end = at;
        while (end < size && bytes[end] != '\0')
            ++end;
        text = QString::fromUtf8(bytes + at, int(end - at));
        at = end < size ? end + 1 : size;
    }
    check_port(texts[0]);
    check_port(texts[0].trimmed()); // as the dialog takes it
    check_baud(texts[1]);
    check_framing(texts[2]);
    check_words(texts[3], texts[4], texts[5]);
    check_settings_file(QByteArray(bytes + at, int(size - at)));
    return 0;
}
