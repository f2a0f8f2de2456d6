#include "RemotePacer.h"

bool TRemotePacer::MayRun(int32_t device, TKind kind, bool pollOnItsWay) const
{
    if (fRidingPoll)
        return kind == TKind::Settings || !fOneShotsRiding.contains({device, kind});
    return !pollOnItsWay && !fRanSincePoll;
}

void TRemotePacer::Ran(int32_t device, TKind kind)
{
    fRanSincePoll = true;
    if (fRidingPoll && kind != TKind::Settings)
        fOneShotsRiding.insert({device, kind});
}

void TRemotePacer::PollSent(bool accepted)
{
    fRidingPoll = accepted;
    fRanSincePoll = false;
    fOneShotsRiding.clear();
}

void TRemotePacer::CompletionHandled()
{
    fRidingPoll = false;
    fOneShotsRiding.clear();
}
