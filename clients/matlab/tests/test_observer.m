function test_observer(ctx)
%TEST_OBSERVER An observer beside the controller sees its changes, by number, and changes nothing itself.
c = connect_client(ctx, 'matlab-controller');
cleanup = onCleanup(@() c.close());
dev = baseline_device(c);

o = PellixClient(ctx.port, 'matlab-observer', 'Role', 'observer');
o.Timeout = ctx.timeout;
cleanupObserver = onCleanup(@() o.close());
check(strcmp(o.Role, 'observer') && strcmp(c.Role, 'controller'), 'roles %s, %s', o.Role, c.Role);
seen = o.devices();
shown = c.devices();
check(isequal([seen.device], [shown.device]), 'the observer sees other devices');

o.subscribe('sent');
s = c.set(dev, 'demand', 12.3, 'wait', true);
check(isnumeric(s.change) && s.change >= 1, 'set answered change %s', show(s.change));
ev = o.waitEvent('sent', 5, 'device', dev, 'cause', 'remote');
check(isequal(ev.changes, s.change) && near(ev.settings.demand, 12.3), ...
    'the record carried changes %s, the set was change %d', show(ev.changes), s.change);

% External, so that zero is refused for being the controller's, not
% for being disabled.
c.set(dev, 'source', 'External', 'wait', true);
before = c.state(dev);
changes = {
    'set',     @() o.set(dev, 'demand', 1.0, 'wait', true)
    'limit',   @() o.limit(dev, 'set', true)
    'trigger', @() o.trigger(dev, true)
    'zero',    @() o.zero(dev, true)
    };
for k = 1:size(changes, 1)
    err = expect_error(changes{k, 2}, 'Pellix:E32012');
    check(~o.Closed, '%s: the refusal closed the observer: %s', changes{k, 1}, err.message);
end
check(isequal(o.state(dev), before), 'an observer''s request changed the device');
c.set(dev, 'source', 'Internal', 'wait', true);

expect_error(@() PellixClient(ctx.port, 'matlab-watcher', 'Role', 'watcher'), 'Pellix:badArgument');
end
