// Recall of earlier sent texts on the send line with Up and Down.

#include "tandrel/historyrecall.h"

#include <QLineEdit>
#include <QPointer>
#include <QtTest>

#include <memory>

using tandrel::HistoryRecall;

class TestHistoryRecall : public QObject {
    Q_OBJECT

private slots:
    // The same walk with real keys on a QLineEdit: Up and Down are taken by the filter, the
    // operator's typing ends a walk, and other keys still reach the line.
    void recall_on_a_line()
    {
        QLineEdit line;
        auto *recall = new HistoryRecall(&line, 3);
        for (const char *text : {"one", "two", "three", "four"})
            recall->record(QString::fromLatin1(text));
        QCOMPARE(recall->get_history().entries(), (QStringList{"two", "three", "four"}));

        QTest::keyClicks(&line, "dra");
        QTest::keyClick(&line, Qt::Key_Up);
        QCOMPARE(line.text(), QStringLiteral("four"));
        QTest::keyClick(&line, Qt::Key_Up);
        QTest::keyClick(&line, Qt::Key_Up);
        QTest::keyClick(&line, Qt::Key_Up);
        QCOMPARE(line.text(), QStringLiteral("two"));
        QTest::keyClick(&line, Qt::Key_Down);
        QCOMPARE(line.text(), QStringLiteral("three"));
        QTest::keyClick(&line, Qt::Key_Down);
        QTest::keyClick(&line, Qt::Key_Down);
        QCOMPARE(line.text(), QStringLiteral("dra"));

        QTest::keyClick(&line, Qt::Key_Up);
        QTest::keyClick(&line, Qt::Key_Up);
        QTest::keyClicks(&line, "!");
        QCOMPARE(line.text(), QStringLiteral("three!"));
        QTest::keyClick(&line, Qt::Key_Up);
        QCOMPARE(line.text(), QStringLiteral("four"));
        QTest::keyClick(&line, Qt::Key_Down);
        QCOMPARE(line.text(), QStringLiteral("three!"));

        // Keys with modifiers are the line's own.
        QTest::keyClick(&line, Qt::Key_Up, Qt::ShiftModifier);
        QCOMPARE(line.text(), QStringLiteral("three!"));
    }

    void recall_goes_with_its_line()
    {
        auto line = std::make_unique<QLineEdit>();
        QPointer<HistoryRecall> recall = new HistoryRecall(line.get());
        line.reset();
        QVERIFY(recall.isNull());
    }
};

QTEST_MAIN(TestHistoryRecall)
#include "tst_historyrecall.moc"
