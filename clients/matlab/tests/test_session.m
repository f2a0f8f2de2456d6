function test_session(ctx)
%TEST_SESSION hello, devices, state, and a device ID no device has.
c = connect_client(ctx, 'matlab-session');
cleanup = onCleanup(@() c.close());

check(strcmp(c.Server.program, 'Pellix Control Panel'), 'hello: program is %s', c.Server.program);
check(c.Server.protocol == 1, 'hello: protocol %g', c.Server.protocol);
check(ischar(c.Server.version) && ~isempty(c.Server.version), 'hello: no version');
check(ischar(c.Server.library) && ~isempty(c.Server.library), 'hello: no library');

list = c.devices();
check(~isempty(list), 'no device');
ids = [list.device];
check(all(diff(ids) > 0), 'devices not in ascending ID order: %s', show(ids));
check(all(cellfun(@ischar, {list.version})), 'a device without version text');

s = c.state(ids(1));
check(s.device == ids(1), 'state of another device');
for f = {'demand', 'limit', 'width', 'recovery', 'dwell'}
    check(isnumeric(s.(f{1})) && isscalar(s.(f{1})), 'state.%s is not a number', f{1});
end
for f = {'mode', 'polarity', 'source', 'output'}
    check(ischar(s.(f{1})) || isempty(s.(f{1})), 'state.%s is not text', f{1});
end
check(islogical(s.beep), 'state.beep is not true/false');
check(all(isfield(s.counters, {'pulses', 'ooc', 'too_fast'})), 'state.counters incomplete');

% Every method that names a device refuses one that is not connected.
unknown = max(ids) + 1;
calls = {
    'state',   @() c.state(unknown)
    'set',     @() c.set(unknown, 'demand', 1.0)
    'limit',   @() c.limit(unknown, 'set')
    'trigger', @() c.trigger(unknown)
    'zero',    @() c.zero(unknown)
    };
for k = 1:size(calls, 1)
    err = expect_error(calls{k, 2}, 'Pellix:E32001');
    check(c.LastError.code == -32001 && isequal(c.LastError.data.device, unknown), ...
        '%s: error data does not name device %d: %s', calls{k, 1}, unknown, err.message);
end
end
