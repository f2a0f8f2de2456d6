function dev = baseline_device(c)
%BASELINE_DEVICE The first device, set as the simulator starts it, so no test depends on the one before.
list = c.devices();
check(~isempty(list), 'the program shows no device');
dev = list(1).device;
% Refused once a script lowered the limit, unless the program lets scripts
% raise it: the tests lower one only there (or on a program of their own).
c.limit(dev, 'reset', true);
c.set(dev, 'source', 'Internal', 'output', 'Disabled', 'mode', 'Mono-phasic', ...
    'polarity', 'Positive', 'demand', 10.0, 'width', 200, 'recovery', 100, 'dwell', 10, ...
    'beep', true, 'wait', true);
end
