/*
 * Adapts the main window and the session events to TRemoteSession. The window's update and
 * completion signals are re-emitted, with the update kind mapped. Queries go to the window, while
 * the remote-input flag and the change-number function go to TSessionEvents.
 */
#include "WindowSession.h"

#include "FMainU.h"
#include "FV57ControlFormU.h"
#include "SessionEvents.h"

namespace {

// Maps each kind one-to-one; any other value falls back to Change.
TRemoteSession::TUpdateKind Kind(TForm1::TUpdateKind kind)
{
    switch (kind) {
    case TForm1::TUpdateKind::Poll: return TRemoteSession::TUpdateKind::Poll;
    case TForm1::TUpdateKind::Change: return TRemoteSession::TUpdateKind::Change;
    case TForm1::TUpdateKind::LateUpdate: return TRemoteSession::TUpdateKind::LateUpdate;
    }
    return TRemoteSession::TUpdateKind::Change;
}

} // namespace

TWindowSession::TWindowSession(TForm1 &window, TSessionEvents &events) : fWindow(window), fEvents(events)
{
    connect(&window, &TForm1::UpdateSent, this, [this](TForm1::TUpdateKind kind, const QByteArray &block, int32_t result) {
        emit UpdateSent(Kind(kind), block, result);
    });
    // This is a signal-to-signal connection, so the window's flag passes through unchanged.
    connect(&window, &TForm1::CompletionHandled, this, &TRemoteSession::CompletionHandled);
}

// Only frames of the V57 panel class are returned, in the window's frame order.
std::vector<TV57PanelAccess *> TWindowSession::Panels() const
{
    std::vector<TV57PanelAccess *> panels;
    for (const auto &frame : fWindow.DeviceFrames()) {
        if (auto *panel = qobject_cast<TFV57ControlForm *>(frame.get()))
            panels.push_back(panel);
    }
    return panels;
}

bool TWindowSession::LibraryInitialised() const { return fWindow.LibraryInitialised(); }

bool TWindowSession::PollOnItsWay() const { return fWindow.PollOnItsWay(); }

const QByteArray *TWindowSession::PendingLateUpdate() const { return fWindow.PendingLateUpdate(); }

void TWindowSession::SetRemoteInput(bool remote) { fEvents.SetRemoteInput(remote); }

void TWindowSession::SetChangeNumbers(std::function<QJsonArray(const uint8_t *record)> numbers)
{
    fEvents.SetChangeNumbers(std::move(numbers));
}
