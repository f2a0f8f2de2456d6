/*
 * Feeds one block to a live main window and checks what the window made of it. Apply first learns,
 * for each panel already shown, the values it displays and the control fields it sends beside a
 * trigger. It then folds the block's whole records, in order, into one TExpected per device ID,
 * starting from those learned values. Next it hands the block to TForm1::UpdateCallback and
 * delivers the posted event. A TChecker then compares the panel stack, each panel's shown values,
 * its two written records and its record beside a trigger against the expectations, keeping the
 * first mismatch as text.
 */
#include "BlockPath.h"

#include "FV57ControlFormU.h"
#include "app/MainWindowFixture.h"

#include <algorithm>
#include <array>
#include <map>

namespace BlockPath {
namespace {

using namespace StimulatorRecord;

// A 52-byte record holds 13 32-bit words.
constexpr int Words = Size / 4;
// Every word of a record gets this fill before a panel writes it, so a word the panel left alone
// stands out.
constexpr int32_t Untouched = int32_t(0xA5A5A5A5);
// This order is shared by TExpected::Values and by Shown's result.
constexpr std::array SettingWords{Demand, Limit, Width, Recovery, Dwell};

// What a panel must show, and the control word fields a record beside a
// trigger must carry, from the reports so far.
struct TExpected {
    std::array<int32_t, SettingWords.size()> Values{};
    int32_t Mode = 0;
    int32_t Polarity = 0;
    bool OutputEnabled = false;
    bool BeepOff = false;
    int32_t Source = 0; // as reported, with 3 sent as 2 (External)

    // A negative setting, such as NoChange, keeps the earlier value, while the control fields are
    // always replaced by the latest report.
    void Report(const uint8_t *record)
    {
        for (std::size_t i = 0; i < SettingWords.size(); ++i) {
            const int32_t v = DeviceBlock::Word(record, SettingWords[i]);
            if (v >= 0)
                Values[i] = v;
        }
        const TControlFields control = DecodeControlWord(uint32_t(DeviceBlock::Word(record, ControlWord)));
        Mode = control.Mode;
        Polarity = control.Polarity;
        OutputEnabled = control.Output != 0;
        BeepOff = control.BeeperOff != 0;
        // A reported source of 3 goes out as the external source, so that is what a later record
        // must carry.
        Source = control.Source == 3 ? int32_t(External) : control.Source;
    }
};

using TRecord = std::array<uint8_t, Size>;

// Fills all 13 words with Untouched, then lets the panel write the record through the given
// member, GetDeviceState or GetDevicePollState.
TRecord Written(TFGenericDeviceIntf &panel, void (TFGenericDeviceIntf::*write)(uint8_t *))
{
    TRecord record;
    for (int w = 0; w < Words; ++w)
        DeviceBlock::SetWord(record.data(), w, Untouched);
    (panel.*write)(record.data());
    return record;
}

std::array<int32_t, SettingWords.size()> Shown(const TFGenericDeviceIntf &panel)
{
    // Reads the panel's state as a TFV57ControlForm and returns its five values in SettingWords
    // order.
    const TV57PanelState state = qobject_cast<const TFV57ControlForm *>(&panel)->PanelState();
    return {state.Demand, state.Limit, state.Width, state.Recovery, state.Dwell};
}

// The record a panel writes when a trigger is all it has to send.
TRecord BesideTrigger(TFGenericDeviceIntf &panel)
{
    // A record whose control word holds only the trigger bit goes to TakeBackOneShots. The record
    // GetDeviceState writes after that is the one checked as beside a trigger.
    TRecord trigger{};
    DeviceBlock::SetWord(trigger.data(), ControlWord, int32_t(Bits::Trigger));
    panel.TakeBackOneShots(trigger.data());
    return Written(panel, &TFGenericDeviceIntf::GetDeviceState);
}

class TChecker {
public:
    const std::string &Failure() const { return fFailure; }

    // Only the first failure is told: what follows from it adds nothing.
    template <typename T>
    void Expect(bool holds, int32_t id, const char *what, T got, T wanted)
    {
        // got and wanted share one type, so std::to_string formats both alike; the panel count
        // passes size_t for both.
        if (!holds && fFailure.empty())
            fFailure = "device " + std::to_string(id) + ": " + what + " is " + std::to_string(got)
                       + ", expected " + std::to_string(wanted);
    }

    void Shows(int32_t id, const std::array<int32_t, SettingWords.size()> &shown, const TExpected &e)
    {
        for (std::size_t i = 0; i < SettingWords.size(); ++i)
            Expect(shown[i] == e.Values[i], id, "a shown value", shown[i], e.Values[i]);
    }

    void BesideTrigger(int32_t id, const TRecord &r, const TExpected &e)
    {
        const uint8_t *p = r.data();
        Expect(DeviceBlock::Word(p, DeviceID) == id, id, "settings ID", DeviceBlock::Word(p, DeviceID), id);
        // Words 2 and 9 to 12 must keep their Untouched fill.
        for (int w : {2, 9, 10, 11, 12})
            Expect(DeviceBlock::Word(p, w) == Untouched, id, "a word not its own", DeviceBlock::Word(p, w), Untouched);
        const TControlFields c = DecodeControlWord(uint32_t(DeviceBlock::Word(p, ControlWord)));
        Expect(c.Mode == e.Mode, id, "mode", c.Mode, e.Mode);
        Expect(c.Polarity == e.Polarity, id, "polarity", c.Polarity, e.Polarity);
        Expect((c.Output != 0) == e.OutputEnabled, id, "output", c.Output, int32_t(e.OutputEnabled));
        Expect((c.BeeperOff != 0) == e.BeepOff, id, "beeper off", c.BeeperOff, int32_t(e.BeepOff));
        Expect(c.Source == e.Source, id, "source", c.Source, e.Source);
        // Zero must be clear and trigger set; a failure shows both as 0 or 1.
        Expect(!c.Zero && c.Trigger, id, "the one-shot requests", int32_t(c.Zero), int32_t(c.Trigger));
    }

    void Poll(int32_t id, const TRecord &r)
    {
        const uint8_t *p = r.data();
        for (int w = 0; w < Words; ++w) {
            const int32_t got = DeviceBlock::Word(p, w);
            // A poll record has the ID in word 0, NoChange in words 3 to 8 and the fill everywhere
            // else, checked over all 13 words.
            const int32_t wanted = w == DeviceID                        ? id
                                   : w >= ControlWord && w <= Dwell ? NoChange
                                                                       : Untouched;
            Expect(got == wanted, id, "a poll record word", got, wanted);
        }
    }

    void Stack(const TForm1 &form, const std::map<int32_t, TExpected> &devices)
    {
        const auto &panels = form.DeviceFrames();
        // A count mismatch belongs to no single device, so it is reported as device 0.
        Expect(panels.size() == devices.size(), 0, "the panel count", panels.size(), devices.size());
        auto device = devices.begin();
        // The map iterates in ascending signed ID, so panel i must carry the i-th smallest ID. The
        // loop stops at the shorter of the two.
        for (std::size_t i = 0; i < panels.size() && device != devices.end(); ++i, ++device) {
            const TFGenericDeviceIntf &panel = *panels[i];
            Expect(panel.DeviceID() == device->first, device->first, "the panel's ID", panel.DeviceID(),
                   device->first);
            // Panels stack down from the top at x = 0, one panel height apart, using the first
            // panel's height.
            const int y = int(i) * panels.front()->height();
            Expect(panel.x() == 0 && panel.y() == y, panel.DeviceID(), "the panel's top", panel.y(), y);
        }
    }

private:
    std::string fFailure;
};

} // namespace

std::string Apply(TForm1 &form, const uint8_t *data, std::size_t size)
{
    std::map<int32_t, TExpected> before;
    for (const auto &panel : form.DeviceFrames()) {
        TExpected &known = before[panel->DeviceID()];
        // The record beside a trigger supplies the control fields. The values come from what the
        // panel shows, which is what a negative report must leave in place.
        known.Report(BesideTrigger(*panel).data());
        known.Values = Shown(*panel);
    }

    std::map<int32_t, TExpected> expected;
    const DeviceBlock::TBlockView block(data, size, Size);
    for (int k = 0; k < block.RecordCount(); ++k) {
        const int32_t id = block.DeviceID(k);
        // The first record for an ID starts from what its panel held, or from defaults for a
        // device not yet shown. Later records for that ID fold on top, so the last report wins.
        if (!expected.count(id)) {
            const auto known = before.find(id);
            expected[id] = known != before.end() ? known->second : TExpected{};
        }
        expected[id].Report(block.Record(k));
    }

    // As the library's thread hands it over, then as the window's queue delivers it.
    TForm1::UpdateCallback(0, data, int32_t(std::min<std::size_t>(size, INT32_MAX)),
                           reinterpret_cast<void *>(form.Handle()));
    // No event loop runs, so the event the callback posted is delivered here, before anything is
    // checked.
    QCoreApplication::sendPostedEvents(&form, TPostedMessageEvent::EventType());

    TChecker check;
    check.Stack(form, expected);
    for (const auto &panel : form.DeviceFrames()) {
        const auto e = expected.find(panel->DeviceID());
        // A panel whose ID the block did not name already fails the count in Stack.
        if (e == expected.end())
            continue;
        check.Shows(e->first, Shown(*panel), e->second);
        // After the report, both GetDeviceState and GetDevicePollState must give the plain poll
        // record.
        check.Poll(e->first, Written(*panel, &TFGenericDeviceIntf::GetDeviceState));
        check.Poll(e->first, Written(*panel, &TFGenericDeviceIntf::GetDevicePollState));
        // This is taken last, since it first hands the panel a trigger.
        check.BesideTrigger(e->first, BesideTrigger(*panel), e->second);
    }
    return check.Failure();
}

} // namespace BlockPath
