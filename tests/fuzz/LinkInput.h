// What one remote-control connection receives, handed straight to one link
// of the protocol (framing, hello gate, parser, method table) in front of a
// fake session of fake panels: no socket, no window, no library, no thread.
// The link is dropped once the bytes are taken, as when the client goes.
// Nothing may reach a panel's session unless the bytes held a valid
// controller's hello followed by a change request.
#pragma once

#include <QByteArray>

#include <memory>
#include <string>

namespace FakeRemote {
class TFakeSession;
}
class TRemoteControl;

class TLinkInputHarness {
public:
    TLinkInputHarness();
    ~TLinkInputHarness();

    // Empty when the invariant held, else what broke.
    std::string Play(const QByteArray &bytes);

private:
    std::unique_ptr<FakeRemote::TFakeSession> fSession;
    std::unique_ptr<TRemoteControl> fControl;
    quint64 fNextKey = 1;
};
