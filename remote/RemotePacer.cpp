/*
 * Decides whether a remote change may run now, and remembers the one-shot requests riding a poll's
 * block until BlockSent clears them.
 */
#include "RemotePacer.h"

bool TRemotePacer::MayRun(int32_t device, TKind kind, bool pollOnItsWay, int updatesOnTheirWay) const
{
    if (pollOnItsWay)
        return kind == TKind::Settings || !fOneShotsRiding.contains({device, kind});
    return updatesOnTheirWay == 0;
}

void TRemotePacer::Ran(int32_t device, TKind kind, bool pollOnItsWay)
{
    if (pollOnItsWay && kind != TKind::Settings)
        fOneShotsRiding.insert({device, kind});
}

void TRemotePacer::BlockSent() { fOneShotsRiding.clear(); }
