function test_framing(ctx)
%TEST_FRAMING Reading and writing the wire, against a scripted fake server.
%   The program sends whole lines at once on a quiet machine; these cases
%   make the splits, interleavings and breaks it rarely shows.
mu = native2unicode(uint8([194 181]), 'UTF-8');   % the micro sign

% Answers cut mid-line and mid-character, events before and between
% answers, a late answer to an earlier request, CRLF and blank lines.
port = start_fake_server(ctx, {
    {'expect', 'hello', '"protocol":1', '"client":"framing"'}
    {'send', '{"jsonrpc":"2.0","id":$ID,"res'}
    {'pause', 0.2}
    {'send', sprintf('ult":{"program":"Fake","protocol":1}}\r\n\n')}
    {'expect', 'devices'}
    {'send', sprintf('{"jsonrpc":"2.0","method":"event","params":{"type":"status","text":"one"}}\n')}
    {'send', sprintf('{"jsonrpc":"2.0","id":999,"result":{"devices":[]}}\n')}
    {'send', '{"jsonrpc":"2.0","id":$ID,"result":{"devices":[{"device":10596865,"version":"1 '}
    {'bytes', 194}
    {'pause', 0.2}
    {'bytes', 181}
    {'send', sprintf('s"}]}}\n')}
    {'expect', 'set', '"device":10596865,', '"demand":12.3,', '"width":1500000,', ...
        '"mode":"a\"b\\c"', '"wait":true'}
    {'send', sprintf(['{"jsonrpc":"2.0","method":"event","params":{"type":"sent","device":1,"trigger":false}}\n' ...
                      '{"jsonrpc":"2.0","method":"event","params":{"type":"sent","device":1,"trigger":true}}\n' ...
                      '{"jsonrpc":"2.0","id":$ID,"result":{"device":10596865,"mode":null}}\n'])}
    {'expect', 'state'}
    {'pause', 0.2}
    {'send', sprintf('{"jsonrpc":"2.0","method":"event","params":{"type":"status","text":"late"}}\n')}
    {'send', sprintf('{"jsonrpc":"2.0","id":$ID,"error":{"code":-32001,"message":"no device 7","data":{"device":7}}}\n')}
    {'expect', 'state'}
    {'send', sprintf('this is not JSON\n')}
    {'expect', 'state'}
    {'pause', 0.2}
    {'close'}
    });
c = PellixClient(port, 'framing');
c.Timeout = 5;
check(strcmp(c.Server.program, 'Fake'), 'hello answer read wrongly');

d = c.devices();
check(numel(d) == 1 && d(1).device == 10596865, 'devices: the late answer to id 999 was taken');
check(strcmp(d(1).version, ['1 ' mu 's']), 'a character split between reads was not decoded whole');

% Whole numbers go out without a fraction (a device ID must), text escaped.
s = c.set(10596865, 'demand', 12.3, 'width', 1500000, 'mode', 'a"b\c', 'wait', true);
check(isempty(s.mode), 'null should decode to []');

% Queued in arrival order; waitEvent takes the match and leaves the rest.
ev = c.waitEvent('sent', 0, 'trigger', true);
check(ev.trigger == true, 'waitEvent took the wrong event');
ev = c.nextEvent(0);
check(strcmp(ev.type, 'status') && strcmp(ev.text, 'one'), 'first queued event lost or out of order');
ev = c.nextEvent(0);
check(strcmp(ev.type, 'sent') && ev.trigger == false, 'second queued event lost or out of order');
check(isempty(c.nextEvent(0)), 'queue should be empty');

expect_error(@() c.state(7), 'Pellix:E32001');
check(c.LastError.code == -32001 && c.LastError.data.device == 7, 'LastError does not hold the error answer');
check(~isempty(strfind(lasterr(), 'no device 7')), 'error message should carry the program''s message');
ev = c.nextEvent(0);
check(strcmp(ev.text, 'late'), 'event that came while waiting for an error answer lost');

expect_error(@() c.state(1), 'Pellix:protocol');

% The program going away ends the wait at once, not at the timeout.
started = tic;
if exist('OCTAVE_VERSION', 'builtin')
    expect_error(@() c.state(1), 'Pellix:closed');
    check(toc(started) < 2, 'closed connection noticed only after %.1f s', toc(started));
else
    % MATLAB's tcpclient does not tell: the timeout ends the wait.
    c.Timeout = 1;
    try
        c.state(1);
    catch err
        check(any(strcmp(err.identifier, {'Pellix:closed', 'Pellix:timeout'})), '%s', err.message);
    end
end
check(c.Closed, 'client should show it is closed');
expect_error(@() c.devices(), 'Pellix:closed');
c.close();   % again: harmless

% The program refuses a second client with an id-less error and closes.
port = start_fake_server(ctx, {
    {'send', sprintf('{"jsonrpc":"2.0","id":null,"error":{"code":-32007,"message":"another client is connected"}}\n')}
    {'close'}
    });
pause(0.1);   % let the refusal and the close arrive before hello goes out
err = expect_error(@() PellixClient(port, 'second'), 'Pellix:E32007');
check(~isempty(strfind(err.message, 'another client')), 'message lost: %s', err.message);
end
