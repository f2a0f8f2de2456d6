function test_events(ctx)
%TEST_EVENTS subscribe, and the events of remote changes, queued or waited for.
c = connect_client(ctx, 'matlab-events');
cleanup = onCleanup(@() c.close());
dev = baseline_device(c);

c.unsubscribe();
c.clearEvents();
types = c.subscribe('sent');
check(isequal(types, {'sent'}), 'subscribe answered %s', strjoin(types, ','));

% The block that carried the change went out before the device reported
% it, so its event came before the answer and was queued meanwhile.
c.set(dev, 'demand', 13.7, 'wait', true);
ev = c.waitEvent('sent', 0, 'device', dev, 'cause', 'remote');
check(near(ev.settings.demand, 13.7), 'sent event carries demand %g', ev.settings.demand);
check(ev.result == 997 && ev.trigger == false, 'sent event: result %d, trigger %d', ev.result, ev.trigger);
check(isnumeric(ev.t) && ~isempty(regexp(ev.utc, '^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$', 'once')), ...
    'event time stamps: t %s, utc %s', show(ev.t), ev.utc);

% Without wait the block may still be on its way: nextEvent waits for it.
c.clearEvents();
c.set(dev, 'demand', 13.8);
ev = [];
while isempty(ev) || ~(strcmp(ev.cause, 'remote') && ev.device == dev)
    ev = c.nextEvent(5);
    check(~isempty(ev), 'no sent event within 5 s of a set');
end
check(near(ev.settings.demand, 13.8), 'sent event carries demand %g', ev.settings.demand);

c.set(dev, 'output', 'Enabled', 'wait', true);
c.trigger(dev, true);
ev = c.waitEvent('sent', 0, 'device', dev, 'trigger', true);
check(strcmp(ev.cause, 'remote'), 'trigger went out with cause %s', show(ev.cause));
c.set(dev, 'output', 'Disabled', 'wait', true);

types = c.subscribe();
every = {'device', 'report', 'warning', 'sent', 'status', 'client'};
check(all(ismember(every, types)), 'subscribe() answered %s', strjoin(types, ','));
types = c.unsubscribe('report', 'sent');
check(~any(ismember({'report', 'sent'}, types)) && ismember('device', types), ...
    'unsubscribe answered %s', strjoin(types, ','));

% Unsubscribed: nothing comes, and what came before the answer is dropped.
types = c.unsubscribe();
check(isempty(types), 'unsubscribe() answered %s', strjoin(types, ','));
c.clearEvents();
c.set(dev, 'demand', 10.0, 'wait', true);
ev = c.nextEvent(0);
check(isempty(ev), 'an event (%s) came with nothing subscribed', show(ev));
end
