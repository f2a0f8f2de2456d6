#include "LinkInput.h"

#include "RemoteControl.h"
#include "RemoteInput.h"
#include "RemoteLink.h"
#include "remote/FakeSession.h"

#include <QCoreApplication>

namespace {

// Queued-call rounds a link gets for one input: a line, or a change's turn,
// each.
constexpr int RoundsPerInput = 24;

} // namespace

TLinkInputHarness::TLinkInputHarness() : fSession(std::make_unique<FakeRemote::TFakeSession>())
{
    fSession->Add(1);
    fSession->Add(2);
    fControl = std::make_unique<TRemoteControl>(*fSession, false);
}

TLinkInputHarness::~TLinkInputHarness() = default;

std::string TLinkInputHarness::Play(const QByteArray &bytes)
{
    const int before = fSession->Sent;
    {
        const auto roomForAll = [](RemoteProtocol::TRole, QString &) { return TRemoteLink::TRoom::Free; };
        TRemoteLink link(fNextKey++, *fControl, {[](const QByteArray &) {}, [] {}, [] {}}, roomForAll);
        link.Receive(bytes);
        // The link takes its next line, and a change its turn, through
        // queued calls; each round also completes what went out.
        for (int round = 0; round < RoundsPerInput; ++round) {
            QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall);
            fSession->Complete();
        }
    }
    QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall);
    if (fSession->Sent != before && !HoldsHelloAndChange(bytes))
        return "a change reached the session without a controller's hello and a change request";
    return {};
}
