// A fake device session of fake stimulator panels, for remote control with
// no window, no socket and no library: the panels note what they were asked;
// the session sends a block for each change (held while a poll is on its
// way) and completes when told.
#pragma once

#include "DeviceStateBlock.h"
#include "RemoteSession.h"
#include "StimulatorRecord.h"
#include "V57API.h"

#include <memory>
#include <optional>
#include <vector>

namespace FakeRemote {

class TFakeSession;

// A panel at 15.0 mA under a 20.0 mA limit, on the Internal source.
class TFakePanel final : public TV57PanelAccess {
public:
    TFakePanel(TFakeSession &session, int32_t device) : fSession(session)
    {
        State.DeviceID = device;
        State.VersionID = 0x01020304;
        State.Demand = 150;
        State.Limit = 200;
        State.Width = 200;
    }

    TV57PanelState PanelState() const override { return State; }
    bool DemandFromInput() const override { return FromInput; }
    bool ListHeldOpen(TV57List list) const override { return OpenList == list; }
    bool ZeroAvailable() const override { return FromInput; }
    void ApplySettings(const TV57SettingsChange &change) override;
    void ApplyLimit(bool setToDemand) override;
    void RequestTrigger() override;
    void RequestZero() override;

    TV57PanelState State;
    bool FromInput = false;
    std::optional<TV57List> OpenList;
    std::vector<TV57SettingsChange> Applied;
    int Triggers = 0;

private:
    TFakeSession &fSession;
};

class TFakeSession final : public TRemoteSession {
public:
    std::vector<TV57PanelAccess *> Panels() const override
    {
        std::vector<TV57PanelAccess *> panels;
        for (const auto &panel : FakePanels)
            panels.push_back(panel.get());
        return panels;
    }
    bool LibraryInitialised() const override { return true; }
    bool PollOnItsWay() const override { return PollSent; }
    const QByteArray *PendingLateUpdate() const override { return Pending ? &*Pending : nullptr; }
    void SetRemoteInput(bool) override {}
    void SetChangeNumbers(std::function<QJsonArray(const uint8_t *)>) override {}

    TFakePanel &Add(int32_t device)
    {
        FakePanels.push_back(std::make_unique<TFakePanel>(*this, device));
        return *FakePanels.back();
    }

    // A change on a panel: its record asks for it, the others for nothing;
    // held while a poll is on its way, else sent at once.
    void Changed(int32_t device, const StimulatorRecord::TRequest &request)
    {
        const int n = int(FakePanels.size());
        QByteArray block(qsizetype(DeviceBlock::BlockSize(n, StimulatorRecord::Size)), '\0');
        auto *bytes = reinterpret_cast<uint8_t *>(block.data());
        DeviceBlock::WriteInt32(bytes, n);
        for (int k = 0; k < n; ++k) {
            const int32_t id = FakePanels[std::size_t(k)]->State.DeviceID;
            uint8_t *record = bytes + DeviceBlock::RecordOffset(k, StimulatorRecord::Size);
            StimulatorRecord::WriteRequest(record, id, id == device ? request : StimulatorRecord::TRequest(), {});
        }
        if (PollSent) {
            Pending = block;
            return;
        }
        ++Sent;
        emit UpdateSent(TUpdateKind::Change, block, PXV57_PENDING);
    }
    // The poll on its way completes: what waited for it goes.
    void PollCompletes()
    {
        PollSent = false;
        if (const std::optional<QByteArray> late = std::exchange(Pending, std::nullopt)) {
            ++Sent;
            emit UpdateSent(TUpdateKind::LateUpdate, *late, PXV57_PENDING);
        }
        emit CompletionHandled(true);
    }
    void Complete() { emit CompletionHandled(true); }

    std::vector<std::unique_ptr<TFakePanel>> FakePanels;
    bool PollSent = false;
    std::optional<QByteArray> Pending;
    int Sent = 0;
};

inline void TFakePanel::ApplySettings(const TV57SettingsChange &change)
{
    Applied.push_back(change);
    StimulatorRecord::TRequest request;
    request.Demand = change.Demand;
    request.Width = change.Width;
    State.Demand = change.Demand.value_or(State.Demand);
    State.Width = change.Width.value_or(State.Width);
    fSession.Changed(State.DeviceID, request);
}

inline void TFakePanel::ApplyLimit(bool setToDemand)
{
    State.Limit = setToDemand ? State.Demand : 10000;
    StimulatorRecord::TRequest request;
    request.Limit = State.Limit;
    fSession.Changed(State.DeviceID, request);
}

inline void TFakePanel::RequestTrigger()
{
    ++Triggers;
    StimulatorRecord::TRequest request;
    request.Trigger = true;
    fSession.Changed(State.DeviceID, request);
}

inline void TFakePanel::RequestZero()
{
    StimulatorRecord::TRequest request;
    request.Zero = true;
    fSession.Changed(State.DeviceID, request);
}

} // namespace FakeRemote
