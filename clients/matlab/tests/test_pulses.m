function test_pulses(ctx)
%TEST_PULSES trigger with wait answers with the pulse counted; zero needs the External source.
c = connect_client(ctx, 'matlab-pulses');
dev = baseline_device(c);
cleanup = onCleanup(@() finish(c, dev));

c.set(dev, 'demand', 5.0, 'output', 'Enabled', 'source', 'Internal', 'wait', true);
s = c.state(dev);
pulses = s.counters.pulses;
% Back to back: each must wait for its own update, not the one before.
for k = 1:3
    s = c.trigger(dev, true);
    check(s.counters.pulses == pulses + k, 'trigger %d with wait answered pulses %d, want %d', ...
        k, s.counters.pulses, pulses + k);
end

err = expect_error(@() c.zero(dev, true), 'Pellix:E32009');
check(isfield(c.LastError.data, 'field'), 'zero refusal without field: %s', err.message);
s = c.set(dev, 'source', 'External', 'wait', true);
check(strcmp(s.source, 'External'), 'source is %s', s.source);
c.zero(dev, true);
end

function finish(c, dev)
% One clean-up: separate ones may run in any order, the close first.
if ~c.Closed
    c.set(dev, 'output', 'Disabled', 'source', 'Internal', 'wait', true);
end
c.close();
end
