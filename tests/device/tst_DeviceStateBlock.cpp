/*
 * Checks the byte layout of the stimulator's 52-byte settings record and of the blocks that carry
 * such records. WritePoll and WriteRequest fill a record, EncodeControlWord and DecodeControlWord
 * pack and unpack its control word, and OneShotRequests reads the control word's zero and trigger
 * bits. TBlockView counts and reads whole records, even when a block is short, oversized,
 * misaligned or miscounted. Words are little-endian 32-bit values: word 0 holds the device ID and
 * words 3 to 8 hold the six settings words, where NoChange (-1) asks for nothing. Each data-driven
 * slot takes its rows from the matching _data method.
 */
#include "DeviceStateBlock.h"
#include "StimulatorRecord.h"

#include <QTest>

#include <vector>

using namespace StimulatorRecord;

// Registers TRequest with Qt's meta-type system so it can be a QTest data column and be read with
// QFETCH.
Q_DECLARE_METATYPE(StimulatorRecord::TRequest)

class TestDeviceStateBlock : public QObject {
    Q_OBJECT

private slots:
    void pollRecordBytes();
    void controlWordEncoding_data();
    void controlWordEncoding();
    void controlWordDecoding_data();
    void controlWordDecoding();
    void requestWritesOnlyWhatWasAsked_data();
    void requestWritesOnlyWhatWasAsked();
    void oneShotRequestsRead_data();
    void oneShotRequestsRead();
    void blockSizes();
    void recordsThatFit_data();
    void recordsThatFit();
    void unalignedBuffer();
    void versionText_data();
    void versionText();
};

void TestDeviceStateBlock::pollRecordBytes()
{
    // The expected bytes are device ID 5 little-endian in word 0, words 1 and 2 at their zero
    // fill, words 3 to 8 all 0xFF (NoChange), and words 9 to 12 at zero. That is 52 bytes, which
    // is Size.
    std::vector<uint8_t> record(Size, 0);
    WritePoll(record.data(), 5);
    std::vector<uint8_t> expected{5, 0, 0, 0};
    expected.insert(expected.end(), 8, 0x00);
    expected.insert(expected.end(), 24, 0xFF);
    expected.insert(expected.end(), 16, 0x00);
    QCOMPARE(record, expected);
}

void TestDeviceStateBlock::controlWordEncoding_data()
{
    QTest::addColumn<bool>("output");
    QTest::addColumn<int>("mode");
    QTest::addColumn<int>("polarity");
    QTest::addColumn<bool>("internal");
    QTest::addColumn<bool>("beepOn");
    QTest::addColumn<bool>("zero");
    QTest::addColumn<bool>("trigger");
    QTest::addColumn<uint>("word");
    // The rows rely on this bit layout: output 0x1, mode in bits 2 to 4, polarity in bits 5 to 7,
    // internal source 0x100, external source 0x200, zero 0x800, trigger 0x2000 and beeper off
    // 0x8000. So 0x169 = 0x100 | (3 << 5) | (2 << 2) | 0x1.
    QTest::newRow("enabled bi-phasic alternating internal") << true << 2 << 3 << true << true << false << false << 0x169u;
    QTest::newRow("same, beep off") << true << 2 << 3 << true << false << false << false << 0x8169u;
    QTest::newRow("same, trigger") << true << 2 << 3 << true << true << false << true << 0x2169u;
    QTest::newRow("mono positive external, zero, beep off")
        << false << 1 << 1 << false << false << true << false << (0x8000u + 0x800u + 0x200u + 0x20u + 0x4u);
    // Only the low three bits survive, so mode 9 becomes 1 and polarity 10 becomes 2, giving 0x4 |
    // 0x40 | 0x100.
    QTest::newRow("mode and polarity masked to 3 bits") << false << 9 << 10 << true << true << false << false
                                                       << ((1u << 2) | (2u << 5) | 0x100u);
}

void TestDeviceStateBlock::controlWordEncoding()
{
    QFETCH(bool, output);
    QFETCH(int, mode);
    QFETCH(int, polarity);
    QFETCH(bool, internal);
    QFETCH(bool, beepOn);
    QFETCH(bool, zero);
    QFETCH(bool, trigger);
    QFETCH(uint, word);
    // Every field asked for: none comes from the report, whatever it says.
    const TControlFields reported{3, 5, 6, 3, 2, true, true};
    TRequest request;
    request.OutputEnabled = output;
    request.Mode = mode;
    request.Polarity = polarity;
    request.SourceInternal = internal;
    request.BeepOn = beepOn;
    request.Zero = zero;
    request.Trigger = trigger;
    QCOMPARE(EncodeControlWord(request, reported), word);
}

void TestDeviceStateBlock::controlWordDecoding_data()
{
    QTest::addColumn<uint>("word");
    QTest::addColumn<int>("output");
    QTest::addColumn<int>("mode");
    QTest::addColumn<int>("polarity");
    QTest::addColumn<int>("source");
    QTest::addColumn<int>("beeperOff");
    // Decoding reads wider fields than encoding writes: output is bits 0 and 1, source bits 8 and
    // 9, and beeper off bits 15 and 16. So 0x302 gives output 2 and source 3, and 0x10003 gives
    // output 3 and beeper off 2.
    QTest::newRow("0x169") << 0x169u << 1 << 2 << 3 << 1 << 0;
    QTest::newRow("source 3, output 2") << 0x302u << 2 << 0 << 0 << 3 << 0;
    QTest::newRow("output 3, beeper off 2") << 0x10003u << 3 << 0 << 0 << 0 << 2;
    // 0xFFFF8000 sets bits 15 and 16, so beeper off is 3; bits above 16 are dropped, and mode,
    // polarity, output and source stay 0.
    QTest::newRow("beeper off 3, high bits ignored") << 0xFFFF8000u << 0 << 0 << 0 << 0 << 3;
}

void TestDeviceStateBlock::controlWordDecoding()
{
    QFETCH(uint, word);
    const TControlFields f = DecodeControlWord(word);
    QTEST(f.Output, "output");
    QTEST(f.Mode, "mode");
    QTEST(f.Polarity, "polarity");
    QTEST(f.Source, "source");
    QTEST(f.BeeperOff, "beeperOff");
}

void TestDeviceStateBlock::requestWritesOnlyWhatWasAsked_data()
{
    QTest::addColumn<TRequest>("request");
    QTest::addColumn<QList<int>>("words"); // control word, demand, limit, width, recovery, dwell
    // NoChange is the -1 that a poll record puts in every settings word. A demand of 0 must still
    // be written as 0, not taken as absent.
    constexpr int N = NoChange;
    TRequest demand;
    demand.Demand = 0;
    QTest::newRow("nothing: a poll record") << TRequest() << QList<int>{N, N, N, N, N, N};
    QTest::newRow("a demand of 0 alone") << demand << QList<int>{N, 0, N, N, N, N};
    TRequest limit;
    limit.Limit = 150;
    QTest::newRow("the limit alone") << limit << QList<int>{N, N, 150, N, N, N};
    // The device reports output 2, bi-phasic, alternating, source 3, beep off 2.
    TRequest output;
    output.OutputEnabled = false;
    // Writing the control word at all means writing every field of it. Reported BiPhasic gives 0x8
    // and Alternating gives 0x60, reported source 3 goes out as the external bit 0x200, and beep
    // off 2 as 0x8000. The requested disabled output leaves bit 0 clear.
    QTest::newRow("output: the rest as reported")
        << output << QList<int>{0x8000 | 0x200 | 0x60 | 0x8, N, N, N, N, N};
    TRequest trigger;
    trigger.Trigger = true;
    // The reported output 2 goes out as the single bit 0x1.
    QTest::newRow("a trigger: the fields as reported")
        << trigger << QList<int>{0x2000 | 0x8000 | 0x200 | 0x60 | 0x8 | 0x1, N, N, N, N, N};
    TRequest source;
    source.SourceInternal = true;
    source.Width = 300;
    QTest::newRow("source and width") << source << QList<int>{0x8000 | 0x100 | 0x60 | 0x8 | 0x1, N, N, 300, N, N};
}

void TestDeviceStateBlock::requestWritesOnlyWhatWasAsked()
{
    QFETCH(TRequest, request);
    QFETCH(QList<int>, words);
    const TControlFields reported{2, BiPhasic, Alternating, 3, 2, false, false};
    // The 0xAB fill lets the checks below tell words WriteRequest left alone from words it wrote.
    std::vector<uint8_t> record(Size, 0xAB);
    WriteRequest(record.data(), 9, request, reported);
    QCOMPARE(DeviceBlock::Word(record.data(), DeviceID), 9);
    QList<int> written;
    // Words ControlWord to Dwell, 3 to 8, are read in the order of the words column.
    for (int word = ControlWord; word <= Dwell; ++word)
        written << DeviceBlock::Word(record.data(), word);
    QCOMPARE(written, words);
    // Every word outside the ID word and the six settings words must keep its fill.
    for (int word : {1, 2, 9, 10, 11, 12})
        QCOMPARE(uint32_t(DeviceBlock::Word(record.data(), word)), 0xABABABABu);
}

void TestDeviceStateBlock::oneShotRequestsRead_data()
{
    QTest::addColumn<int>("controlWord");
    QTest::addColumn<bool>("zero");
    QTest::addColumn<bool>("trigger");
    using namespace StimulatorRecord::Bits;
    // NoChange sets every bit, including the zero and trigger bits, yet it must carry neither
    // one-shot.
    QTest::newRow("no change carries none") << NoChange << false << false;
    // A trigger still reads as a trigger when another field is set beside it.
    QTest::newRow("trigger") << int(Trigger | 0x1) << false << true;
    QTest::newRow("zero") << int(Zero) << true << false;
    QTest::newRow("both") << int(Zero | Trigger) << true << true;
}

void TestDeviceStateBlock::oneShotRequestsRead()
{
    QFETCH(int, controlWord);
    uint8_t record[StimulatorRecord::Size] = {};
    DeviceBlock::SetWord(record, StimulatorRecord::ControlWord, controlWord);
    const TOneShots oneShots = OneShotRequests(record);
    QTEST(oneShots.Zero, "zero");
    QTEST(oneShots.Trigger, "trigger");
}

void TestDeviceStateBlock::blockSizes()
{
    // The block is a 4-byte record count followed by whole records: 4 + 3 × 52 = 160.
    QCOMPARE(DeviceBlock::BlockSize(3, Size), std::size_t(160));
    QCOMPARE(DeviceBlock::EmptyBlockSize, std::size_t(14));
    const std::vector<uint8_t> empty(DeviceBlock::EmptyBlockSize, 0);
    const DeviceBlock::TBlockView view(empty.data(), empty.size(), Size);
    QCOMPARE(view.DeviceCount(), 0);
    QCOMPARE(view.RecordCount(), 0);
}

// Blocks whose count does not match their bytes yield only whole records.
void TestDeviceStateBlock::recordsThatFit_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("bytes");
    QTest::addColumn<int>("records");
    QTest::newRow("exact") << 3 << 160 << 3;
    // The view yields the smaller of the count and the number of whole records the bytes hold.
    // Here (159 - 4) / 52 = 2.
    QTest::newRow("one byte short") << 3 << 159 << 2;
    QTest::newRow("longer than the count") << 1 << 160 << 1;
    QTest::newRow("negative count") << -2 << 160 << 0;
    // The count claims 0x7FFFFFFF records, but 160 bytes hold only 3.
    QTest::newRow("huge count") << 0x7FFFFFFF << 160 << 3;
    // 0x4EC4EC4F × 52 = 2^36 + 12, which wraps to 12 bytes in 32-bit arithmetic and would seem to
    // fit in 108. The view must still yield only (108 - 4) / 52 = 2.
    QTest::newRow("overflowing count") << 0x4EC4EC4F << 108 << 2;
    // With no room for a record, or even for the count, no records are read.
    QTest::newRow("header only") << 1 << 4 << 0;
    QTest::newRow("shorter than a header") << 1 << 3 << 0;
}

void TestDeviceStateBlock::recordsThatFit()
{
    QFETCH(int, count);
    QFETCH(int, bytes);
    // The buffer is one byte longer than the view, all filled with 0xAB. The count is written only
    // when the 4-byte header fits.
    std::vector<uint8_t> block(std::size_t(bytes) + 1, 0xAB);
    if (bytes >= 4)
        DeviceBlock::WriteInt32(block.data(), count);
    const DeviceBlock::TBlockView view(block.data(), std::size_t(bytes), Size);
    QTEST(view.RecordCount(), "records");
}

void TestDeviceStateBlock::unalignedBuffer()
{
    std::vector<uint8_t> storage(DeviceBlock::BlockSize(2, Size) + 1, 0);
    // Starting one byte into the storage puts every 32-bit word at an odd address, so reads and
    // writes must not need alignment.
    uint8_t *block = storage.data() + 1;
    DeviceBlock::WriteInt32(block, 2);
    WritePoll(block + DeviceBlock::RecordOffset(0, Size), 7);
    // A negative device ID must read back as the same signed value.
    WritePoll(block + DeviceBlock::RecordOffset(1, Size), -3);
    const DeviceBlock::TBlockView view(block, storage.size() - 1, Size);
    QCOMPARE(view.RecordCount(), 2);
    QCOMPARE(view.DeviceID(1), -3);
    QVERIFY(view.ContainsDevice(7));
    QVERIFY(!view.ContainsDevice(5));
    // WritePoll put NoChange in the demand word, so it reads back as -1.
    QCOMPARE(ReadReport(view.Record(1)).Demand, -1);
}

void TestDeviceStateBlock::versionText_data()
{
    QTest::addColumn<uint>("version");
    QTest::addColumn<QString>("text");
    // The text is the four bytes, most significant first, each printed in decimal.
    QTest::newRow("1.2.3.4") << 0x01020304u << "1.2.3.4";
    QTest::newRow("255.0.0.1") << 0xFF000001u << "255.0.0.1";
    QTest::newRow("zero") << 0u << "0.0.0.0";
    QTest::newRow("all ones") << 0xFFFFFFFFu << "255.255.255.255";
}

void TestDeviceStateBlock::versionText()
{
    QFETCH(uint, version);
    QTEST(QString::fromStdString(DeviceBlock::VersionText(version)), "text");
}

// Runs the tests without creating a QApplication.
QTEST_APPLESS_MAIN(TestDeviceStateBlock)
#include "tst_DeviceStateBlock.moc"
