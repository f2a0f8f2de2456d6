function test_settings(ctx)
%TEST_SETTINGS set changes what the panel shows; a bad field, or a demand the External source gives, refuses the whole request.
c = connect_client(ctx, 'matlab-settings');
cleanup = onCleanup(@() c.close());
dev = baseline_device(c);

s = c.set(dev, 'demand', 12.3, 'wait', true);
check(near(s.demand, 12.3), 'set answered demand %g', s.demand);
s = c.state(dev);
check(near(s.demand, 12.3), 'state shows demand %g after set 12.3', s.demand);

% Several fields as one change, each reported back.
want = struct('demand', 20.5, 'width', 350, 'recovery', 50, 'dwell', 20, 'mode', 'Bi-phasic', ...
    'polarity', 'Alternating', 'beep', false);
args = [fieldnames(want), struct2cell(want)]';
c.set(dev, args{:}, 'wait', true);
s = c.state(dev);
for f = fieldnames(want)'
    check(isequal(s.(f{1}), want.(f{1})), 'state.%s is %s, set %s', f{1}, ...
        show(s.(f{1})), show(want.(f{1})));
end

% One bad field beside a good one: the whole request is refused.
before = rmfield(c.state(dev), 'counters');
bad = {
    'demand',   1200           % out of range
    'demand',   12.34          % off the 0.1 mA grid
    'width',    49
    'width',    200.5          % not whole
    'recovery', 101
    'dwell',    15             % off the 10 us grid
    'mode',     'Tri-phasic'
    'output',   'On'
    'beep',     'yes'          % wrong type
    'colour',   'red'          % no such field
    };
for k = 1:size(bad, 1)
    expect_error(@() c.set(dev, 'width', 777, bad{k, 1}, bad{k, 2}), 'Pellix:E32602');
    check(strcmp(c.LastError.data.field, bad{k, 1}), '%s = %s: error names field %s', ...
        bad{k, 1}, show(bad{k, 2}), c.LastError.data.field);
    after = rmfield(c.state(dev), 'counters');
    check(isequal(after, before), '%s = %s was refused, yet the state changed', ...
        bad{k, 1}, show(bad{k, 2}));
end
expect_error(@() c.set(dev), 'Pellix:E32602');   % no field at all

% A demand while the External source gives it is refused whole: the
% source on the panel, or chosen in the same request.
refused = {
    'External', {'demand', 12.3}
    'External', {'demand', 12.3, 'width', 300}
    'Internal', {'demand', 12.3, 'source', 'External'}
    };
for k = 1:size(refused, 1)
    c.set(dev, 'source', refused{k, 1}, 'wait', true);
    before = c.state(dev);
    request = refused{k, 2};
    expect_error(@() c.set(dev, request{:}, 'wait', true), 'Pellix:E32010');
    check(strcmp(c.LastError.data.field, 'demand'), 'the refusal names field %s', c.LastError.data.field);
    check(isequal(c.state(dev), before), 'a demand with the %s source was refused, yet the state changed', ...
        refused{k, 1});
end
s = c.set(dev, 'demand', 12.3, 'source', 'Internal', 'wait', true);
check(near(s.demand, 12.3) && strcmp(s.source, 'Internal'), 'demand with the Internal source: %g, %s', ...
    s.demand, s.source);

% The Limit button knows set and reset only.
expect_error(@() c.limit(dev, 'raise'), 'Pellix:E32602');
end
