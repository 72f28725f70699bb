// Replays a fuzz target's seed corpus and every input that once broke it through
// the target's own entry point, without libFuzzer, so the normal suite keeps
// checking the target's invariants on them. Built once per target; the target's
// directories come in as NERLO_FUZZ_CORPUS and NERLO_FUZZ_CRASHES.
#include "fuzzcheck.h"

#include <QDir>
#include <QFile>
#include <QtTest>

class TestFuzzReplay : public QObject
{
    Q_OBJECT

private slots:
    void corpusIsThere();
    void replay_data();
    void replay();
};

namespace {
QStringList inputsIn(const QString& path)
{
    QStringList files;
    const QDir dir(path);
    for (const QString& name : dir.entryList(QDir::Files, QDir::Name))
        files.append(dir.filePath(name));
    return files;
}
} // namespace

void TestFuzzReplay::corpusIsThere()
{
    QVERIFY2(!inputsIn(QStringLiteral(NERLO_FUZZ_CORPUS)).isEmpty(), NERLO_FUZZ_CORPUS);
}

void TestFuzzReplay::replay_data()
{
    QTest::addColumn<QString>("path");
    const QList<QPair<QString, QString>> dirs{
        {QStringLiteral("corpus/"), QStringLiteral(NERLO_FUZZ_CORPUS)},
        {QStringLiteral("crashes/"), QStringLiteral(NERLO_FUZZ_CRASHES)}};
    for (const auto& dir : dirs)
        for (const QString& path : inputsIn(dir.second))
            QTest::newRow(qPrintable(dir.first + QFileInfo(path).fileName())) << path;
}

void TestFuzzReplay::replay()
{
    QFETCH(QString, path);
    QFile file(path);
    QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(path));
    const QByteArray bytes = file.readAll();
    // A broken invariant aborts inside the target with its reason on stderr.
    QCOMPARE(LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(bytes.constData()),
                                    std::size_t(bytes.size())),
             0);
}

int main(int argc, char** argv)
{
    LLVMFuzzerInitialize(&argc, &argv);
    int status = 0;
    {
        TestFuzzReplay test;
        status = QTest::qExec(&test, argc, argv);
    }
    nerloFuzzTearDown();
    return status;
}

#include "tst_fuzzreplay.moc"
