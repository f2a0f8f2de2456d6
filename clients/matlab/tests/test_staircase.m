function test_staircase(ctx)
%TEST_STAIRCASE The staircase example, unattended: it decides by a threshold.
c = connect_client(ctx, 'matlab-staircase');
dev = baseline_device(c);
s = c.state(dev);
before = s.counters.pulses;
c.close();   % one client at a time: the example connects itself

r = staircase(ctx.port, 'Device', dev, 'Start', 10.0, 'Step', 1.0, 'Trials', 6, 'Threshold', 12.0);

% Felt at 12 mA and up: 10 no, 11 no, 12 yes, 11 no, 12 yes, 11 no.
check(all(abs(r.demand - [10 11 12 11 12 11]) < 1e-6), 'demands %s', show(r.demand));
check(isequal(r.felt, logical([0 0 1 0 1 0])), 'answers %s', show(r.felt));
check(isequal(r.pulses, before + (1:6)), 'pulse counter after each trial %s, started at %d', ...
    show(r.pulses), before);
check(near(r.estimate, mean([12 11 12 11])), 'estimate %g', r.estimate);

c = connect_client(ctx, 'matlab-staircase');   % the example let go of its connection
cleanup = onCleanup(@() c.close());
s = c.state(dev);
check(near(s.demand, 11.0) && strcmp(s.output, 'Disabled'), ...
    'after the run: demand %g, output %s (want 11.0, Disabled again)', s.demand, s.output);
end
