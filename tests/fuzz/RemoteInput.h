// What one remote-control connection receives, played against a live main
// window on the scripted library through a real loopback socket: the bytes
// are written, the connection closed, and the window's event loop run until
// the server has let the connection go. Nothing may reach the library unless
// the bytes held a valid hello followed by a change request.
#pragma once

#include <QByteArray>

#include <memory>
#include <string>

class TForm1;
class TRemoteControl;
class TRemoteServer;
class TSessionEvents;
class TWindowSession;

class TRemoteInputHarness {
public:
    TRemoteInputHarness();
    ~TRemoteInputHarness();

    // Empty when the invariants held, else what broke.
    std::string Play(const QByteArray &bytes);

private:
    std::unique_ptr<TForm1> fForm;
    std::unique_ptr<TSessionEvents> fEvents;
    std::unique_ptr<TWindowSession> fSession;
    std::unique_ptr<TRemoteControl> fControl;
    std::unique_ptr<TRemoteServer> fServer;
};

// Whether the bytes begin with a valid controller hello and hold a change
// request after it.
bool HoldsHelloAndChange(const QByteArray &bytes);
