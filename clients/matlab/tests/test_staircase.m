function test_staircase(ctx)
%TEST_STAIRCASE The staircase example, unattended: it decides by a threshold; a recorder beside it.
%   It lowers the limit, which only a program started with
%   --remote-may-raise-limit lets the next run put back.

% Felt at 12 mA and up: 10 no, 11 no, 12 yes, 11 no, 12 yes, 11 no.
[dev, s] = prepare(ctx, {});
before = s.counters.pulses;
r = staircase(ctx.raisePort, 'Device', dev, 'Start', 10.0, 'Step', 1.0, 'Trials', 6, 'Threshold', 12.0);
check(all(abs(r.demand - [10 11 12 11 12 11]) < 1e-6), 'demands %s', show(r.demand));
check(isequal(r.felt, logical([0 0 1 0 1 0])), 'answers %s', show(r.felt));
check(isequal(r.pulses, before + (1:6)), 'pulse counter after each trial %s, started at %d', ...
    show(r.pulses), before);
check(near(r.estimate, mean([12 11 12 11])) && ~r.atCeiling, 'estimate %g', r.estimate);
after_run(ctx, dev, 11.0, 20.0);

% Never felt: the run climbs to its ceiling, MaxDemand or the operator's
% lower limit, and stops there.
runs = {
    {},                                                      4.5,  [2 3 4 4.5]
    {'limit', 3.7, 'source', 'External', 'output', 'Enabled'}, 20.0, [2 3 3.7]
    };
for k = 1:size(runs, 1)
    dev = prepare(ctx, runs{k, 1});
    r = staircase(ctx.raisePort, 'Device', dev, 'Start', 2.0, 'Step', 1.0, 'MaxDemand', runs{k, 2}, ...
        'Threshold', 50.0);
    demands = runs{k, 3};
    check(numel(r.demand) == numel(demands) && all(abs(r.demand - demands) < 1e-6) && ~any(r.felt), ...
        'demands %s, want %s unfelt', show(r.demand), show(demands));
    check(r.atCeiling && near(r.ceiling, demands(end)) && isnan(r.estimate), ...
        'at the ceiling: %d, ceiling %g, estimate %g', r.atCeiling, r.ceiling, r.estimate);
    after_run(ctx, dev, demands(end), demands(end));
end

% A recorder, an observer, runs while the staircase drives the device.
dev = prepare(ctx, {});
rec = PellixClient(ctx.raisePort, 'matlab-recorder', 'Role', 'observer');
rec.Timeout = ctx.timeout;
cleanup = onCleanup(@() rec.close());
rec.subscribe('sent', 'client');
r = staircase(ctx.raisePort, 'Device', dev, 'Start', 2.0, 'Step', 1.0, 'Trials', 4, 'Threshold', 3.5);
rec.waitEvent('client', 5, 'client', 'staircase', 'change', 'disconnected');
pulses = 0;
ev = rec.nextEvent(0);
while ~isempty(ev)
    pulses = pulses + (strcmp(ev.type, 'sent') && isequal(ev.device, dev) && ev.trigger);
    ev = rec.nextEvent(0);
end
check(numel(r.demand) == 4 && pulses == 4, 'the recorder saw %d pulses of %d trials', pulses, numel(r.demand));
end

function [dev, s] = prepare(ctx, panel)
% The first device at its defaults, then PANEL's settings ('limit' taken
% from the demand, as a script sets one); S is its state then. The client
% is gone on return: the example connects itself, and one client at a time.
c = connect_client(ctx, 'matlab-staircase', ctx.raisePort);
cleanup = onCleanup(@() c.close());
dev = baseline_device(c);
for k = 1:2:numel(panel)
    if strcmp(panel{k}, 'limit')
        c.set(dev, 'demand', panel{k + 1}, 'wait', true);
        c.limit(dev, 'set', true);
    else
        c.set(dev, panel{k}, panel{k + 1}, 'wait', true);
    end
end
s = c.state(dev);
end

function after_run(ctx, dev, demand, limit)
% The run left the demand where it ended, its limit, and the output disabled.
c = connect_client(ctx, 'matlab-staircase', ctx.raisePort);
cleanup = onCleanup(@() c.close());
s = c.state(dev);
check(near(s.demand, demand) && near(s.limit, limit) && strcmp(s.output, 'Disabled'), ...
    'after the run: demand %g, limit %g, output %s (want %g, %g, Disabled)', s.demand, s.limit, ...
    s.output, demand, limit);
end
