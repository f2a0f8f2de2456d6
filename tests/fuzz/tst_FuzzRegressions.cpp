// Every checked-in input of the fuzz targets, replayed in the ordinary
// builds: each target's seed corpus, and each input that once broke it
// (FOLDER/regressions/, named after what it caught).
#include "BlockPath.h"
#include "CompletionScript.h"
#include "LinkInput.h"
#include "RemoteInput.h"
#include "SimulatorInputs.h"

#include "app/MainWindowFixture.h"

#include <QDir>
#include <QFile>
#include <QTest>

// Each target pairs a _data slot, which loads its inputs, with a slot that replays one input per
// row; remoteLink reads the same "remote" inputs as remote but plays them through the link harness
// instead.
class TestFuzzRegressions : public QObject {
    Q_OBJECT

private slots:
    void completions_data() { AddInputs("completions"); }
    void completions();
    void blocks_data() { AddInputs("blocks"); }
    void blocks();
    void scenarios_data();
    void scenarios();
    void commands_data() { AddInputs("commands"); }
    void commands();
    void remote_data() { AddInputs("remote"); }
    void remote();
    void remoteLink_data() { AddInputs("remote"); }
    void remoteLink();

private:
    static void AddInputs(const QString &target, const QStringList &folders = {});
};

// Adds one QByteArray row per file: first from any extra folders, then the target's corpus, then
// its regressions folder, each read in name order. A regressions folder that does not exist yields
// an empty entry list and so adds no rows; only an empty corpus fails the data slot.
void TestFuzzRegressions::AddInputs(const QString &target, const QStringList &folders)
{
    QTest::addColumn<QByteArray>("input");
    const QString corpus = QStringLiteral(FUZZ_INPUTS "/") + target + QStringLiteral("/corpus");
    // A seed corpus that has gone would leave nothing to replay.
    QVERIFY2(!QDir(corpus).isEmpty(), qPrintable(corpus + QStringLiteral(": no inputs")));
    for (const QString &folder : folders + QStringList{corpus, QStringLiteral(FUZZ_INPUTS "/") + target
                                                                     + QStringLiteral("/regressions")}) {
        const QDir dir(folder);
        for (const QString &name : dir.entryList(QDir::Files, QDir::Name)) {
            QFile file(dir.filePath(name));
            QVERIFY(file.open(QIODevice::ReadOnly));
            QTest::newRow(qPrintable(dir.dirName() + u'/' + name)) << file.readAll();
        }
    }
}

void TestFuzzRegressions::completions()
{
    QFETCH(QByteArray, input);

    // Reset comes before the form is made, so every row starts from the same state whatever the
    // previous row did.
    V57Double::Reset();
    auto form = Fixture::StartedForm();
    // The cast only views the QByteArray's bytes as uint8_t; Play gets the exact byte count,
    // embedded zero bytes included.
    CompletionScript::Play(*form, reinterpret_cast<const uint8_t *>(input.constData()),
                           std::size_t(input.size()));

    // Back at the start, and still polling.
    QVERIFY(form->DeviceFrames().empty());
    QVERIFY(form->tmrPoll->isActive());
    QVERIFY(!form->tmrWatchDog->isActive());
}

void TestFuzzRegressions::blocks()
{
    QFETCH(QByteArray, input);

    V57Double::Reset();
    auto form = Fixture::StartedForm();
    const auto *bytes = reinterpret_cast<const uint8_t *>(input.constData());
    // On an empty window, then again over the panels it made, then gone.
    for (std::size_t size : {std::size_t(input.size()), std::size_t(input.size()), std::size_t(0)}) {
        // The third pass has size 0 and hands Apply a null pointer, so the empty case is also
        // exercised; any non-empty failure text fails the row and is printed.
        const std::string failure = BlockPath::Apply(*form, size ? bytes : nullptr, size);
        QVERIFY2(failure.empty(), failure.c_str());
    }
    QVERIFY(form->DeviceFrames().empty());
}

void TestFuzzRegressions::scenarios_data()
{
    // The shipped scenarios are seeds too.
    AddInputs("scenarios", {QStringLiteral(SHIPPED_SCENARIOS)});
}

void TestFuzzRegressions::scenarios()
{
    QFETCH(QByteArray, input);
    // QByteArray::toStdString keeps every byte, including zeros, so the checker sees the file
    // exactly as stored.
    const std::string failure = SimulatorInputs::CheckScenario(input.toStdString());
    QVERIFY2(failure.empty(), failure.c_str());
}

void TestFuzzRegressions::commands()
{
    QFETCH(QByteArray, input);
    const std::string failure = SimulatorInputs::CheckCommand(input.toStdString());
    QVERIFY2(failure.empty(), failure.c_str());
}

void TestFuzzRegressions::remote()
{
    QFETCH(QByteArray, input);
    // A fresh harness per row, so no state carries from one input to the next.
    TRemoteInputHarness harness;
    const std::string failure = harness.Play(input);
    QVERIFY2(failure.empty(), failure.c_str());
}

void TestFuzzRegressions::remoteLink()
{
    QFETCH(QByteArray, input);
    TLinkInputHarness harness;
    const std::string failure = harness.Play(input);
    QVERIFY2(failure.empty(), failure.c_str());
}

QTEST_MAIN(TestFuzzRegressions)
#include "tst_FuzzRegressions.moc"
