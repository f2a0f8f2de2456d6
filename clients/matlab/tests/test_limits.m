function test_limits(ctx)
%TEST_LIMITS The limit is the operator's: a script may lower it, never raise it, unless the program lets it.

% This program is the test's own: the limit stays lowered.
c = connect_client(ctx, 'matlab-limits', ctx.limitPort);
cleanup = onCleanup(@() c.close());
list = c.devices();
dev = list(1).device;
c.set(dev, 'demand', 20.0, 'wait', true);
s = c.limit(dev, 'set', true);
check(near(s.limit, 20.0), 'limit set: limit %g, demand was 20.0', s.limit);
before = c.state(dev);
err = expect_error(@() c.set(dev, 'demand', 20.1, 'width', 300, 'wait', true), 'Pellix:E32011');
check(strcmp(c.LastError.data.field, 'demand') && near(c.LastError.data.limit, 20.0), ...
    'demand above the limit: %s', err.message);
check(~isempty(strfind(err.message, '20.1 mA')) && ~isempty(strfind(err.message, '20.0 mA')), ...
    'the refusal should name the demand and the limit: %s', err.message);
err = expect_error(@() c.limit(dev, 'reset', true), 'Pellix:E32011');
check(strcmp(c.LastError.data.field, 'limit') && near(c.LastError.data.limit, 20.0), ...
    'reset: %s', err.message);
check(isequal(c.state(dev), before), 'the limit was kept, yet the state changed');
c.set(dev, 'demand', 12.5, 'wait', true);
s = c.limit(dev, 'set', true);
check(near(s.limit, 12.5), 'limit lowered to %g, demand was 12.5', s.limit);
s = c.set(dev, 'demand', 12.5, 'width', 300, 'wait', true);
check(s.width == 300, 'a demand at the limit should be taken');

% Started with --remote-may-raise-limit, the program lets scripts raise it.
c = connect_client(ctx, 'matlab-limits', ctx.raisePort);
cleanup = onCleanup(@() c.close());
dev = baseline_device(c);
c.set(dev, 'demand', 25.5, 'wait', true);
s = c.limit(dev, 'set', true);
check(near(s.limit, 25.5), 'limit set: limit %g, demand was 25.5', s.limit);
s = c.set(dev, 'demand', 30.0, 'wait', true);
check(near(s.demand, 30.0), 'demand above the limit: %g', s.demand);
s = c.limit(dev, 'set', true);
check(near(s.limit, 30.0), 'limit raised to %g, demand was 30.0', s.limit);
s = c.limit(dev, 'reset', true);
check(near(s.limit, 1000.0), 'limit reset: limit %g', s.limit);
end
