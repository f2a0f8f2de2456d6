/*
 * Converts between the stimulator's device records and their parts. It splits and packs the
 * control word, writes settings and poll records, and reads and writes current-state records, each
 * by word number through DeviceBlock's Word and SetWord. EncodeControlWord combines what a request
 * asks for with the device's last reported control fields, WriteRequest places that word beside
 * the other settings words, and OneShotRequests reads the zero and trigger bits back out of a
 * settings record.
 */
#include "StimulatorRecord.h"

namespace StimulatorRecord {

using DeviceBlock::SetWord;

// Each field is shifted down and masked, so bits outside the known fields are dropped. For
// example, 0x2005 gives Output 1, Mode 1, Polarity 0 and Trigger true.
TControlFields DecodeControlWord(uint32_t w)
{
    TControlFields f;
    f.Output = int32_t(w & Bits::OutputMask);
    f.Mode = int32_t((w >> Bits::ModeShift) & Bits::FieldMask);
    f.Polarity = int32_t((w >> Bits::PolarityShift) & Bits::FieldMask);
    f.Source = int32_t((w >> Bits::SourceShift) & Bits::FieldMask);
    f.BeeperOff = int32_t((w >> Bits::BeeperOffShift) & Bits::BeeperOffMask);
    f.Zero = (w & Bits::Zero) != 0;
    f.Trigger = (w & Bits::Trigger) != 0;
    return f;
}

// Values too wide for their field are cut by the mask rather than spilling into a neighbour. For
// example, Output 5 is stored as 1 (5 & 3).
uint32_t EncodeControlFields(const TControlFields &f)
{
    uint32_t w = uint32_t(f.Output) & Bits::OutputMask;
    w |= (uint32_t(f.Mode) & Bits::FieldMask) << Bits::ModeShift;
    w |= (uint32_t(f.Polarity) & Bits::FieldMask) << Bits::PolarityShift;
    w |= (uint32_t(f.Source) & Bits::FieldMask) << Bits::SourceShift;
    w |= (uint32_t(f.BeeperOff) & Bits::BeeperOffMask) << Bits::BeeperOffShift;
    if (f.Zero)
        w |= Bits::Zero;
    if (f.Trigger)
        w |= Bits::Trigger;
    return w;
}

uint32_t EncodeControlWord(const TRequest &r, const TControlFields &reported)
{
    // An optional counts here as soon as it holds a value, so a request for output disabled
    // (false) still asks for a field.
    const bool anyField = r.OutputEnabled || r.Mode || r.Polarity || r.SourceInternal || r.BeepOn;
    if (!anyField && !r.Zero && !r.Trigger)
        return uint32_t(NoChange);
    TControlFields f;
    // A reported output of 2 or 3 comes back as 1, so an unasked output is always sent as 0 or 1.
    f.Output = r.OutputEnabled.value_or(reported.Output != 0) ? 1 : 0;
    f.Mode = r.Mode.value_or(reported.Mode);
    f.Polarity = r.Polarity.value_or(reported.Polarity);
    if (r.SourceInternal)
        f.Source = *r.SourceInternal ? Internal : External;
    else
        f.Source = reported.Source == 3 ? External : reported.Source;
    // BeepOn true gives BeeperOff 0. Left unasked, a reported 0 stays 0 and any of 1 to 3 becomes
    // 1.
    f.BeeperOff = r.BeepOn.value_or(reported.BeeperOff == 0) ? 0 : 1;
    // One-shots come only from the request, never from the report, so a trigger the device last
    // reported is not sent again.
    f.Zero = r.Zero;
    f.Trigger = r.Trigger;
    return EncodeControlFields(f);
}

void WriteRequest(uint8_t *record, int32_t deviceID, const TRequest &r, const TControlFields &reported)
{
    SetWord(record, DeviceID, deviceID);
    SetWord(record, ControlWord, int32_t(EncodeControlWord(r, reported)));
    SetWord(record, Demand, r.Demand.value_or(NoChange));
    SetWord(record, Limit, r.Limit.value_or(NoChange));
    SetWord(record, Width, r.Width.value_or(NoChange));
    SetWord(record, Recovery, r.Recovery.value_or(NoChange));
    SetWord(record, Dwell, r.Dwell.value_or(NoChange));
}

TOneShots OneShotRequests(const uint8_t *record)
{
    const int32_t word = DeviceBlock::Word(record, ControlWord);
    // Without this check NoChange (-1, every bit set) would decode with both Zero and Trigger set.
    if (word == NoChange)
        return {};
    const TControlFields fields = DecodeControlWord(uint32_t(word));
    return {fields.Zero, fields.Trigger};
}

void WriteSettings(uint8_t *record, const TSettings &s)
{
    SetWord(record, DeviceID, s.DeviceID);
    // The control word is written as given, without masking.
    SetWord(record, ControlWord, int32_t(s.ControlWord));
    SetWord(record, Demand, s.Demand);
    SetWord(record, Limit, s.Limit);
    SetWord(record, Width, s.Width);
    SetWord(record, Recovery, s.Recovery);
    SetWord(record, Dwell, s.Dwell);
}

void WritePoll(uint8_t *record, int32_t deviceID)
{
    SetWord(record, DeviceID, deviceID);
    // The loop relies on ControlWord to Dwell being the consecutive words 3 to 8. Words 1 and 2
    // are left as they are.
    for (int w = ControlWord; w <= Dwell; ++w)
        SetWord(record, w, NoChange);
}

TReport ReadReport(const uint8_t *record)
{
    using DeviceBlock::Word;
    TReport r;
    r.DeviceID = Word(record, DeviceID);
    r.VersionID = uint32_t(Word(record, VersionID));
    r.Control = DecodeControlWord(uint32_t(Word(record, ControlWord)));
    r.Demand = Word(record, Demand);
    r.Limit = Word(record, Limit);
    r.Width = Word(record, Width);
    r.Recovery = Word(record, Recovery);
    r.Dwell = Word(record, Dwell);
    r.CPulse = uint32_t(Word(record, CPulse));
    r.COOC = uint32_t(Word(record, COOC));
    r.CTooFast = uint32_t(Word(record, CTooFast));
    return r;
}

void WriteReport(uint8_t *record, const TReport &r)
{
    SetWord(record, DeviceID, r.DeviceID);
    SetWord(record, VersionID, int32_t(r.VersionID));
    // Words 2 and 12 are not named in the Word enum. With word 12 the record's thirteen 4-byte
    // words fill its 52 bytes.
    SetWord(record, 2, 0); // unused word
    SetWord(record, ControlWord, int32_t(EncodeControlFields(r.Control)));
    SetWord(record, Demand, r.Demand);
    SetWord(record, Limit, r.Limit);
    SetWord(record, Width, r.Width);
    SetWord(record, Recovery, r.Recovery);
    SetWord(record, Dwell, r.Dwell);
    SetWord(record, CPulse, int32_t(r.CPulse));
    SetWord(record, COOC, int32_t(r.COOC));
    SetWord(record, CTooFast, int32_t(r.CTooFast));
    SetWord(record, 12, 0); // unused word
}

} // namespace StimulatorRecord
