// The JSON performance log file: closed until switched on, opened for appending so
// earlier records stay, one compact line per record flushed at once, and records
// dropped without a message while the file is closed or could not be opened.
#include "logging/jsonlogger.h"

#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// Runs a JsonLogger on a QFile in a fresh temporary folder and checks what reached the disk by
// reading the path through a second QFile. During a test Qt's message handler is replaced by one
// that appends to this list, so a test can prove that the logger said nothing. init() empties the
// list before installing the handler, and cleanup() puts the previous handler back before the
// folder goes.
QStringList capturedMessages;

void captureMessages(QtMsgType, const QMessageLogContext&, const QString& message)
{
    capturedMessages.append(message);
}

// QJsonObject keeps its keys sorted, so "b" is written before "n" although "n" is given first. The
// space inside the value must survive the compact format.
QJsonDocument record(int n)
{
    return QJsonDocument(
        QJsonObject{{QStringLiteral("n"), n}, {QStringLiteral("b"), QStringLiteral("x y")}});
}

// A file that cannot be opened reads as empty, so tests that care about existence ask for it
// separately.
QByteArray readAll(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return file.readAll();
}

} // namespace

class TestJsonLogger : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void recordsBeforeOpenAreDropped();
    void openCreatesMissingFile();
    void openAppendsNeverTruncates();
    void secondOpenChangesNothing();
    void eachRecordIsFlushedAtOnce();
    void unopenableFileDropsRecordsSilently_data();
    void unopenableFileDropsRecordsSilently();

private:
    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_path;
    QtMessageHandler m_previousHandler = nullptr;
};

void TestJsonLogger::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_path = m_dir->filePath(QStringLiteral("nerlo-app.json"));
    capturedMessages.clear();
    m_previousHandler = qInstallMessageHandler(captureMessages);
}

void TestJsonLogger::cleanup()
{
    qInstallMessageHandler(m_previousHandler);
    m_dir.reset();
}

void TestJsonLogger::recordsBeforeOpenAreDropped()
{
    QFile file(m_path);
    JsonLogger logger(&file);
    logger.write(record(1));
    QVERIFY(!logger.isOpen());
    // Not even an empty file may appear, since creating it is left to open().
    QVERIFY(!QFile::exists(m_path));
    QVERIFY(capturedMessages.isEmpty());
}

void TestJsonLogger::openCreatesMissingFile()
{
    QFile file(m_path);
    JsonLogger logger(&file);
    logger.open();
    QVERIFY(logger.isOpen());
    QVERIFY(QFile::exists(m_path));
    // QFile adds WriteOnly to Append by itself. The exact comparison also rules out Truncate,
    // which would lose earlier records.
    QCOMPARE(file.openMode(), QIODevice::Append | QIODevice::WriteOnly | QIODevice::Text);
    logger.write(record(1));
    QCOMPARE(readAll(m_path), QByteArray("{\"b\":\"x y\",\"n\":1}\n"));
}

void TestJsonLogger::openAppendsNeverTruncates()
{
    {
        // The inner block closes this file, so its line is on disk before the logger opens the
        // same path.
        QFile earlier(m_path);
        QVERIFY(earlier.open(QIODevice::WriteOnly));
        earlier.write("{\"earlier\":true}\n");
    }
    QFile file(m_path);
    JsonLogger logger(&file);
    logger.open();
    logger.write(record(1));
    logger.write(record(2));
    QCOMPARE(readAll(m_path),
             QByteArray("{\"earlier\":true}\n{\"b\":\"x y\",\"n\":1}\n{\"b\":\"x y\",\"n\":2}\n"));
}

void TestJsonLogger::secondOpenChangesNothing()
{
    QFile file(m_path);
    JsonLogger logger(&file);
    logger.open();
    logger.write(record(1));
    // QFile refuses to open a file that is already open; the next record shows that the logger
    // does not take this for a closed file.
    logger.open();
    logger.write(record(2));
    QCOMPARE(readAll(m_path), QByteArray("{\"b\":\"x y\",\"n\":1}\n{\"b\":\"x y\",\"n\":2}\n"));
}

void TestJsonLogger::eachRecordIsFlushedAtOnce()
{
    QFile file(m_path);
    JsonLogger logger(&file);
    logger.open();
    // The count must follow each write, 1, 2, 3; a line left in a buffer would make it lag behind.
    for (int n = 1; n <= 3; ++n) {
        logger.write(record(n));
        // Another reader sees the line while the logger's file is still open.
        QCOMPARE(readAll(m_path).count('\n'), n);
    }
}

void TestJsonLogger::unopenableFileDropsRecordsSilently_data()
{
    QTest::addColumn<QString>("relativePath");
    QTest::newRow("directory that does not exist") << QStringLiteral("missing/nerlo-app.json");
    QTest::newRow("path is a directory") << QStringLiteral("adir");
}

void TestJsonLogger::unopenableFileDropsRecordsSilently()
{
    QFETCH(QString, relativePath);
    // Made for both rows, while "missing" is not made, so each row fails for its own reason.
    QVERIFY(QDir(m_dir->path()).mkdir(QStringLiteral("adir")));
    QFile file(m_dir->filePath(relativePath));
    JsonLogger logger(&file);
    // Drops whatever the setup may have logged, so that only the logger's own calls count below.
    capturedMessages.clear();
    logger.open();
    QVERIFY(!logger.isOpen());
    logger.write(record(1));
    // A second attempt has to fail as quietly as the first and must not bring the dropped record
    // back.
    logger.open();
    logger.write(record(2));
    QVERIFY(!logger.isOpen());
    // The logger must not create the parent folder to get its file.
    QVERIFY(!QFile::exists(m_dir->filePath(QStringLiteral("missing"))));
    QCOMPARE(QDir(m_dir->filePath(QStringLiteral("adir")))
                 .entryList(QDir::NoDotAndDotDot | QDir::AllEntries),
             QStringList{});
    QVERIFY2(capturedMessages.isEmpty(), qPrintable(capturedMessages.join('\n')));
}

QTEST_GUILESS_MAIN(TestJsonLogger)
#include "tst_jsonlogger.moc"
