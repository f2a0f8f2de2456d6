// The program's refusals of its command line, run as a user runs it: one line
// on standard error and exit status 2, also where there is no display (the
// toolkit would otherwise end the program first).
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

class TestProgramOptions : public QObject {
    Q_OBJECT

private slots:
    void refusedBeforeTheToolkit_data();
    void refusedBeforeTheToolkit();
};

void TestProgramOptions::refusedBeforeTheToolkit_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("says");
    QTest::newRow("unknown option") << QStringList{"--colour"} << "unknown option --colour";
    QTest::newRow("after a Qt option") << QStringList{"-style", "fusion", "--colour"} << "unknown option --colour";
    QTest::newRow("bad port") << QStringList{"--remote=99999"} << "from 1 to 65535";
    QTest::newRow("raise limit alone") << QStringList{"--remote-may-raise-limit"} << "needs --remote";
    QTest::newRow("record not writable") << QStringList{"--record=/no/such/dir/run.jsonl"} << "cannot write the record";
    // A %1 is the port a listener of the test's own holds.
    QTest::newRow("port taken") << QStringList{"--remote=%1"} << "cannot listen on 127.0.0.1:";
    // A script that resolves localhost to ::1 would reach the other program.
    QTest::newRow("port taken on ::1") << QStringList{"--remote=%6"} << "cannot listen on [::1]:";
}

void TestProgramOptions::refusedBeforeTheToolkit()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, says);
    QTcpServer holder;
    if (arguments.join(' ').contains(QStringLiteral("%6"))) {
        if (!holder.listen(QHostAddress::LocalHostIPv6))
            QSKIP("no IPv6 loopback here");
        arguments.replaceInStrings(QStringLiteral("%6"), QString::number(holder.serverPort()));
    } else {
        QVERIFY(holder.listen(QHostAddress::LocalHost));
        arguments.replaceInStrings(QStringLiteral("%1"), QString::number(holder.serverPort()));
    }

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        environment.remove(QLatin1String(name));
    QProcess program;
    program.setProcessEnvironment(environment);
    program.start(QStringLiteral(PELLIX_PROGRAM), arguments);
    QVERIFY2(program.waitForFinished(30000), qPrintable(program.errorString()));
    const QString error = QString::fromLocal8Bit(program.readAllStandardError());
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), 2);
    QVERIFY2(error.startsWith(QStringLiteral("pellix-control-panel: ")) && error.contains(says), qPrintable(error));
    QCOMPARE(error.count(QLatin1Char('\n')), 1);
}

QTEST_GUILESS_MAIN(TestProgramOptions)
#include "tst_ProgramOptions.moc"
