// When a remote change may run. A change goes out at once when no update is
// on its way, as an operator's would. While a poll is on its way it rides
// that poll as its late update, and several may merge there. While any other
// update is on its way it waits for that update's completion: at most one
// remote update is on its way at a time, and every completion brings every
// panel its device's state, so a flood of changes keeps the panels as fresh
// as polls would. A second one-shot request of one kind for one device cannot
// share a block (its bit would merge with the first's) and waits for the
// block after. The operator is never held back. No widgets.
#pragma once

#include <cstdint>
#include <set>
#include <utility>

class TRemotePacer {
public:
    enum class TKind { Settings, Trigger, Zero };

    // pollOnItsWay: the session awaits a poll's completion (or that of the
    // late update that followed it); updatesOnTheirWay: the updates the
    // library accepted whose completions have not been handled.
    bool MayRun(int32_t device, TKind kind, bool pollOnItsWay, int updatesOnTheirWay) const;
    void Ran(int32_t device, TKind kind, bool pollOnItsWay);
    // A settings block went to the library: what rode in it has left.
    void BlockSent();

private:
    // One-shot requests that wait in the block riding the poll.
    std::set<std::pair<int32_t, TKind>> fOneShotsRiding;
};
