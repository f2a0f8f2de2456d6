// When a remote change may run. The session polls 200 ms after each
// completion; a change that goes out at once delays that poll, so a client
// that floods changes would stop polling altogether. At most one remote
// change goes out at once between two polls; further ones run while the next
// poll is on its way and go with it as its late update. A second one-shot
// request of one kind for one device cannot share that block (its bit would
// merge with the first) and waits for the poll after. No widgets.
#pragma once

#include <cstdint>
#include <set>
#include <utility>

class TRemotePacer {
public:
    enum class TKind { Settings, Trigger, Zero };

    // pollOnItsWay: the session awaits a poll's completion (or the late
    // update that follows it).
    bool MayRun(int32_t device, TKind kind, bool pollOnItsWay) const;
    void Ran(int32_t device, TKind kind);

    // A poll was sent; accepted when the library took it.
    void PollSent(bool accepted);
    // A completion was handled: the poll's late update, if any, has gone.
    void CompletionHandled();

private:
    // A poll is on its way and no completion has been handled since.
    bool fRidingPoll = false;
    bool fRanSincePoll = false;
    std::set<std::pair<int32_t, TKind>> fOneShotsRiding;
};
