// French display texts of sizes and project states.
#include "core/labels.h"

#include <QLocale>
#include <QtTest>

using namespace qvrl;

// Pins the exact French texts that formatSize and projectStateLabel return. Sizes go through a
// data table placed around the points where the unit or the number of decimals changes; states are
// compared one by one, with values outside the enum at the end.
class TestLabels : public QObject {
    Q_OBJECT
private slots:
    void formatSize_data()
    {
        // The French locale's own thousands separator (a narrow no-break space).
        const QString sep = QLocale(QLocale::French, QLocale::France).groupSeparator();
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<QString>("expected");
        QTest::newRow("negative") << qint64(-1) << QString("—");
        QTest::newRow("zero") << qint64(0) << QString("0 o");
        QTest::newRow("1023") << qint64(1023) << QString("1023 o");
        QTest::newRow("1 Ko") << qint64(1024) << QString("1,00 Ko");
        QTest::newRow("1.5 Ko") << qint64(1536) << QString("1,50 Ko");
        // 10239 / 1024 is 9.999, still below 10, so it keeps two decimals and rounds to 10,00; one
        // byte more gives one decimal.
        QTest::newRow("just below 10") << qint64(10239) << QString("10,00 Ko");
        QTest::newRow("exactly 10") << qint64(10240) << QString("10,0 Ko");
        // The unit is chosen before rounding: 1023.999 Ko is shown as 1024,0 Ko and does not
        // become 1,00 Mo.
        QTest::newRow("just below 1024 Ko") << qint64(1048575) << "1" + sep + "024,0 Ko";
        QTest::newRow("1 Mo") << qint64(1048576) << QString("1,00 Mo");
        QTest::newRow("DVD image") << qint64(4700372992) << QString("4,38 Go");
        // 2^50 is 1024 times 2^40, so the number grows past 1023 in the last unit.
        QTest::newRow("2^50, no unit above To") << (qint64(1) << 50) << "1" + sep + "024,0 To";
    }
    void formatSize()
    {
        QFETCH(qint64, bytes);
        QFETCH(QString, expected);
        QCOMPARE(qvrl::formatSize(bytes), expected);
    }

    void separatorIsNotAPlainSpace()
    {
        // Character 1 follows the leading "1" of "1 024,0 Ko". The table takes its separator from
        // QLocale, so only this check fixes the code point.
        QCOMPARE(qvrl::formatSize(1048575).at(1), QChar(0x202F));
    }

    void projectStateLabel()
    {
        QCOMPARE(qvrl::projectStateLabel(ProjectState::Registered), QString("ISO vérifiée, à décompiler"));
        QCOMPARE(qvrl::projectStateLabel(ProjectState::Decompiling), QString("décompilation interrompue"));
        QCOMPARE(qvrl::projectStateLabel(ProjectState::Decompiled), QString("prêt à jouer"));
        QCOMPARE(qvrl::projectStateLabel(ProjectState::Failed), QString("échec de la décompilation"));
        // Values outside the four states above give an empty text.
        QCOMPARE(qvrl::projectStateLabel(ProjectState(4)), QString());
        QCOMPARE(qvrl::projectStateLabel(ProjectState(-1)), QString());
    }
};

QTEST_GUILESS_MAIN(TestLabels)
#include "tst_labels.moc"
