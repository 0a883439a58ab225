/*
 * Checks how the raw bytes of a version file become the hash string, first through the decoder
 * alone and then through a file on disk. The rows fix an order of attempts: UTF-8 first, UTF-16
 * when that fails, and UNCONTROLLED_VERSION when neither fits. In decoded text, line ends become a
 * single LF and characters outside ASCII are dropped. The file tests add the cases that the
 * decoder cannot see, a missing file and a directory in its place.
 */
#include "shell/versionfile.h"

#include <QTemporaryDir>
#include <QtTest>

using tandrel::read_version_hash;
using tandrel::version_hash_from_bytes;

class TestVersionFile : public QObject {
    Q_OBJECT

private slots:
    void decoding_data();
    void decoding();
    void reading_files_data();
    void reading_files();
};

void TestVersionFile::decoding_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("hash");
    const QString uncontrolled = tandrel::UNCONTROLLED_VERSION;
    QTest::newRow("utf-8 with line end") << QByteArray("3f2a9c1\n") << "3f2a9c1\n";
    // Empty input is valid and gives an empty hash, not UNCONTROLLED_VERSION.
    QTest::newRow("empty") << QByteArray() << "";
    QTest::newRow("crlf and lone cr") << QByteArray("a\r\nb\rc\n") << "a\nb\nc\n";
    // The literal is split because a hex escape takes in every hex digit after it: "\xBF" followed
    // directly by "ab" would be read as one escape.
    QTest::newRow("utf-8 bom and accent dropped") << QByteArray("\xEF\xBB\xBF"
                                                                "ab\xC3\xA9"
                                                                "c")
                                                  << "abc";
    // Line ends are settled before the accent is dropped. In the other order CR and LF would meet
    // and give one line break instead of two.
    QTest::newRow("non-ascii between cr and lf")
        << QByteArray("a\r\xC3\xA9\nb") << "a\n\nb"; // the CR is not followed by LF
    // The length is given because the zero bytes would otherwise end the string early: 2 bytes of
    // mark and 4 units of 2 make 10. The byte 0xFF is never valid in UTF-8, so this goes on to
    // UTF-16.
    QTest::newRow("utf-16le with bom") << QByteArray("\xFF\xFE"
                                                     "3\0f\0"
                                                     "2\0\n\0",
                                                     10)
                                       << "3f2\n";
    QTest::newRow("utf-16le crlf") << QByteArray("\xFF\xFE"
                                                 "a\0\r\0\n\0",
                                                 8)
                                   << "a\n";
    // The units D83D and DE00 form a valid pair, so decoding succeeds and the character is dropped
    // like any other outside ASCII.
    QTest::newRow("utf-16le surrogate pair dropped") << QByteArray("\xFF\xFE"
                                                                   "a\0"
                                                                   "\x3D\xD8\x00\xDE",
                                                                   8)
                                                     << "a";
    // Valid UTF-8 is never tried as UTF-16, even when it would decode there too.
    QTest::newRow("valid in both, read as utf-8") << QByteArray("ab") << "ab";
    // Five bytes: the mark, one whole unit and half of another. The whole input is rejected, and
    // the "a" already read is not kept.
    QTest::newRow("odd length utf-16") << QByteArray("\xFF\xFE"
                                                     "a\0b",
                                                     5)
                                       << uncontrolled;
    // The high surrogate D83D is followed by 0061, which is no low surrogate.
    QTest::newRow("unpaired high surrogate") << QByteArray("\xFF\xFE"
                                                           "\x3D\xD8"
                                                           "a\0",
                                                           6)
                                             << uncontrolled;
    QTest::newRow("high surrogate at the end") << QByteArray("\xFF\xFE"
                                                             "\x3D\xD8",
                                                             4)
                                               << uncontrolled;
    QTest::newRow("lone low surrogate") << QByteArray("\xFF\xFE"
                                                      "\x00\xDC",
                                                      4)
                                        << uncontrolled;
    // Invalid UTF-8 that is valid UTF-16: even length, no surrogates.
    QTest::newRow("utf-8 overlong, utf-16 fallback") << QByteArray("\xC0\xAF", 2) << "";
    // Read as little-endian units this is A0ED and 6180, both outside ASCII, so the decoding
    // succeeds with nothing left.
    QTest::newRow("utf-8 surrogate, utf-16 fallback") << QByteArray("\xED\xA0\x80"
                                                                    "a",
                                                                    4)
                                                      << "";
    // Without a mark the units are taken as little-endian: 0061 is "a", and E262 is dropped.
    QTest::newRow("cut utf-8 sequence, utf-16 fallback") << QByteArray("a\0b\xE2", 4) << "a";
}

void TestVersionFile::decoding()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, hash);
    // The view is built with an explicit size, so zero bytes inside the input reach the decoder.
    QCOMPARE(QString::fromStdString(
                 version_hash_from_bytes(std::string_view(bytes.constData(), bytes.size()))),
             hash);
}

void TestVersionFile::reading_files_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("present");
    QTest::addColumn<QString>("hash");
    QTest::newRow("utf-8") << QByteArray("abc\r\n") << true << "abc\n";
    QTest::newRow("utf-16le bom, same hash as utf-8") << QByteArray("\xFF\xFE"
                                                                    "a\0b\0c\0\r\0\n\0",
                                                                    12)
                                                      << true << "abc\n";
    // This row and the next have the same bytes and differ in present: an existing empty file
    // gives an empty hash, a missing one UNCONTROLLED_VERSION.
    QTest::newRow("empty") << QByteArray() << true << "";
    QTest::newRow("missing") << QByteArray() << false << tandrel::UNCONTROLLED_VERSION;
}

void TestVersionFile::reading_files()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, present);
    QFETCH(QString, hash);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(tandrel::VERSION_FILE);
    // The file is opened without text translation, so the bytes land as given. It is closed at the
    // end of this block, which flushes them before the read.
    if (present) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(bytes), bytes.size());
    }
    QCOMPARE(QString::fromStdString(read_version_hash(path)), hash);
    // A directory by that name cannot be read either.
    if (!present) {
        // Possible just in the missing row, where the name is still free.
        QVERIFY(QDir(dir.path()).mkdir(tandrel::VERSION_FILE));
        QCOMPARE(QString::fromStdString(read_version_hash(path)),
                 QString(tandrel::UNCONTROLLED_VERSION));
    }
}

QTEST_APPLESS_MAIN(TestVersionFile)
#include "tst_versionfile.moc"
