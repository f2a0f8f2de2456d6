classdef PellixClient < handle
    %PELLIXCLIENT Remote control of Pellix Control Panel from MATLAB or Octave.
    %   The program listens only when started with --remote[=PORT] (port
    %   5757 by default), on the loopback interface. The protocol is
    %   described in docs/remote-control.md.
    %
    %   c = PellixClient() connects to 127.0.0.1:5757 and says hello as
    %   'matlab'. c = PellixClient(PORT, NAME) uses another port and client
    %   name (1 to 64 characters, shown in the program's status bar).
    %   c.Server holds the program's answer to hello (program, version,
    %   protocol, library, simulator).
    %
    %   One client at a time is the controller, which may change devices.
    %   c = PellixClient(PORT, NAME, 'Role', 'observer') says hello as one
    %   of up to 8 observers beside it: it may call devices, state,
    %   subscribe and unsubscribe, and a change (set, limit, trigger, zero)
    %   raises Pellix:E32012. A recorder or a live plot is an observer, so
    %   it runs while the experiment script does. While another controller
    %   is connected (for an observer: 8 observers are) the program refuses
    %   this one (Pellix:E32007); that refusal is retried for a second, the
    %   time the program may take to see a client go.
    %
    %   Example:
    %       c = PellixClient(5757, 'staircase');
    %       d = c.devices();
    %       dev = d(1).device;
    %       c.set(dev, 'demand', 12.3, 'output', 'Enabled', 'wait', true);
    %       s = c.trigger(dev, true);
    %       disp(s.counters.pulses)
    %       c.close();
    %
    %   Methods (each returns the program's answer as a struct):
    %       devices, state, set, limit, trigger, zero  - the panel's controls
    %       subscribe, unsubscribe                     - event notifications
    %       nextEvent, waitEvent, clearEvents          - queued events
    %       call, notify                               - any request
    %       close                                      - drop the connection
    %
    %   Change numbers. The answers of set, limit, trigger and zero are the
    %   state with one more field, change: the change's number, counting up
    %   while the program runs. Each 'sent' event lists in its changes field
    %   the numbers whose values its settings record carried, so a script
    %   that sends changes without waiting can tell which reached the device.
    %
    %   Errors. An error answer of the program raises an error whose
    %   identifier is 'Pellix:E' followed by the code's digits: -32602
    %   (invalid params) is 'Pellix:E32602', -32001 (no such device)
    %   'Pellix:E32001', and so on. Its message is the program's message
    %   and the code; c.LastError holds code, message and data (e.g.
    %   data.field and data.range for -32602). Two keep settings the
    %   operator's: 'Pellix:E32010', a demand while the External source
    %   gives it (choose 'source', 'Internal' in the same set), and
    %   'Pellix:E32011', a demand above the limit or a limit raised
    %   (data.field, data.limit), which only a program started with
    %   --remote-may-raise-limit allows. 'Pellix:E32012': an observer asked
    %   for a change. The client's own errors:
    %       Pellix:connect      nothing listens on the port
    %       Pellix:timeout      no answer within c.Timeout seconds
    %       Pellix:closed       the connection is closed (by either side)
    %       Pellix:protocol     the program sent something unreadable
    %       Pellix:badArgument  a call this client refuses before sending
    %
    %   Octave needs the instrument-control package (loaded here).
    %
    %   See also PellixClient/set, PellixClient/nextEvent.

    properties
        % Seconds to wait for each answer (Inf: no bound). The program ends
        % a waiting request itself after 5 s; this leaves room for a busy
        % machine. A late answer to a request that timed out is dropped.
        Timeout = 30
    end

    properties (SetAccess = private)
        Port            % the port connected to
        ClientName      % the name given in hello
        Role            % 'controller' or 'observer'
        Server          % the answer to hello
        LastError       % code, message and data of the last error answer
    end

    properties (Dependent)
        Closed          % true once the connection is closed
    end

    properties (Constant, Hidden)
        Protocol = 1
        % The program skips longer lines with an error; refusing them here
        % says which call was at fault.
        MaxLineBytes = 65536
        % Octave's read blocks this long for the first byte of a wait, so a
        % wait needs no polling and notices a closed connection at once.
        ReadSlice = 0.05
        % Seconds a refusal as a second client (-32007) is retried.
        SecondClientGrace = 1
    end

    properties (Access = private)
        Tcp = []
        NextId = 1
        Buffer = uint8([])   % bytes after the last whole line
        Queue = {}           % event notifications not yet taken
        IsOctave = false
    end

    methods
        function obj = PellixClient(port, clientName, varargin)
            %PELLIXCLIENT Connect and say hello.
            %   c = PellixClient(PORT, NAME, 'Role', ROLE); all are optional
            %   (5757, 'matlab', 'controller'). An 'observer' may look, not
            %   change.
            if nargin < 1 || isempty(port)
                port = 5757;
            end
            if nargin < 2 || isempty(clientName)
                clientName = 'matlab';
            end
            if ~isnumeric(port) || ~isscalar(port) || port ~= round(port) || port < 1 || port > 65535
                error('Pellix:badArgument', 'port must be a whole number from 1 to 65535');
            end
            role = 'controller';
            if numel(varargin) == 2 && strcmpi(varargin{1}, 'Role')
                role = char(varargin{2});
            elseif ~isempty(varargin)
                error('Pellix:badArgument', 'the one option after the name is ''Role''');
            end
            if ~any(strcmp(role, {'controller', 'observer'}))
                error('Pellix:badArgument', 'Role is ''controller'' or ''observer'', not ''%s''', role);
            end
            obj.Port = double(port);
            obj.ClientName = char(clientName);
            obj.Role = role;
            hello = struct('protocol', obj.Protocol, 'client', obj.ClientName);
            % A controller's hello stays as programs before observers take it.
            if strcmp(role, 'observer')
                hello.role = role;
            end
            obj.IsOctave = exist('OCTAVE_VERSION', 'builtin') ~= 0;
            if obj.IsOctave && isempty(which('tcpclient'))
                pkg('load', 'instrument-control');
            end
            % The program may not have seen the previous client go yet
            % (a script that closes and connects again at once): a
            % refusal as a second client is retried for a moment.
            started = tic;
            refusal = [];
            while true
                try
                    obj.connect();
                catch err
                    if isempty(refusal)
                        rethrow(err);
                    end
                    rethrow(refusal);
                end
                try
                    obj.Server = obj.call('hello', hello);
                    return;
                catch err
                    obj.close();
                    if ~strcmp(err.identifier, 'Pellix:E32007') || toc(started) > obj.SecondClientGrace
                        rethrow(err);
                    end
                    refusal = err;
                    pause(0.02);
                end
            end
        end

        function delete(obj)
            %DELETE Drop the connection.
            obj.close();
        end

        function close(obj)
            %CLOSE Drop the connection. Safe to call more than once.
            %   The program may take a moment to notice; a PellixClient
            %   made right after retries its refusal as a second client.
            obj.Tcp = [];   % the last reference: the socket closes
            obj.Buffer = uint8([]);
        end

        function value = get.Closed(obj)
            value = isempty(obj.Tcp);
        end

        function list = devices(obj)
            %DEVICES The connected devices in panel order.
            %   d = c.devices() is a struct array with fields device (the
            %   ID) and version; [d.device] lists the IDs.
            r = obj.call('devices');
            list = r.devices;
            if isempty(list)
                list = struct('device', {}, 'version', {});
            end
            list = list(:);
        end

        function s = state(obj, device)
            %STATE Everything the panel of DEVICE shows.
            %   s = c.state(DEVICE): demand, limit, width, recovery, dwell,
            %   mode, polarity, source, output, beep and counters (pulses,
            %   ooc, too_fast). mode and polarity are [] when the device
            %   reports a code that names no list item.
            s = obj.call('state', struct('device', PellixClient.deviceId(device)));
        end

        function s = set(obj, device, varargin)
            %SET Change settings of DEVICE as one operator change.
            %   s = c.set(DEVICE, NAME, VALUE, ...) with any of demand (mA),
            %   width (us), recovery (%), dwell (us), mode, polarity,
            %   source, output (text as the panel's lists show it) and beep
            %   (true/false). 'wait', true answers once the device reports
            %   the new values. One bad field refuses the whole request
            %   (error Pellix:E32602) and nothing changes; so does a demand
            %   above the limit (Pellix:E32011) or while the External source
            %   gives it (Pellix:E32010). Returns the state after the change,
            %   with the change's number in s.change.
            %
            %   c.set(dev, 'demand', 12.3, 'output', 'Enabled', 'wait', true)
            if mod(numel(varargin), 2) ~= 0
                error('Pellix:badArgument', 'set takes name/value pairs after the device');
            end
            params = struct('device', PellixClient.deviceId(device));
            wait = false;
            for k = 1:2:numel(varargin)
                name = varargin{k};
                if ~(ischar(name) || isstring(name)) || ~isvarname(char(name))
                    error('Pellix:badArgument', 'argument %d of set is not a setting name', k + 1);
                end
                name = char(name);
                if strcmp(name, 'wait')
                    wait = PellixClient.flag(varargin{k + 1}, 'wait');
                else
                    params.(name) = varargin{k + 1};
                end
            end
            params.wait = wait;
            s = obj.call('set', params);
        end

        function s = limit(obj, device, action, wait)
            %LIMIT The Limit group's button.
            %   s = c.limit(DEVICE, 'set') takes the present demand as the
            %   limit; c.limit(DEVICE, 'reset') puts it back to full scale.
            %   c.limit(DEVICE, ACTION, true) waits for the device's report.
            %   Returns the state, with the change's number in s.change.
            %   A script may only lower the limit (else Pellix:E32011),
            %   unless the program was started with --remote-may-raise-limit:
            %   to set one, set the demand to the ceiling, then
            %   c.limit(DEVICE, 'set').
            if nargin < 4
                wait = false;
            end
            s = obj.call('limit', struct('device', PellixClient.deviceId(device), ...
                'action', char(action), 'wait', PellixClient.flag(wait, 'wait')));
        end

        function s = trigger(obj, device, wait)
            %TRIGGER One trigger, in the next settings block.
            %   s = c.trigger(DEVICE, true) answers once the update that
            %   carried it has completed, so s.counters include its pulse.
            %   The device delivers pulses only while its output is enabled.
            %   s.change is the trigger's change number.
            if nargin < 3
                wait = false;
            end
            s = obj.call('trigger', struct('device', PellixClient.deviceId(device), ...
                'wait', PellixClient.flag(wait, 'wait')));
        end

        function s = zero(obj, device, wait)
            %ZERO The Zero button (External source only, else Pellix:E32009).
            %   s = c.zero(DEVICE, WAIT); s.change is its change number.
            if nargin < 3
                wait = false;
            end
            s = obj.call('zero', struct('device', PellixClient.deviceId(device), ...
                'wait', PellixClient.flag(wait, 'wait')));
        end

        function types = subscribe(obj, varargin)
            %SUBSCRIBE Turn on event notifications.
            %   types = c.subscribe('sent', 'report') or c.subscribe({...});
            %   c.subscribe() turns on all of them. Returns the types now
            %   subscribed (a cell array). Types: device, report, warning,
            %   sent, status, client.
            types = obj.eventTypes('subscribe', varargin);
        end

        function types = unsubscribe(obj, varargin)
            %UNSUBSCRIBE Turn off event notifications (all when none is named).
            %   types = c.unsubscribe('report') returns the types still
            %   subscribed.
            types = obj.eventTypes('unsubscribe', varargin);
        end

        function ev = nextEvent(obj, timeout)
            %NEXTEVENT The next event notification, or [] after TIMEOUT seconds.
            %   ev = c.nextEvent(TIMEOUT) returns the oldest queued event, or
            %   waits up to TIMEOUT seconds (default c.Timeout; 0 takes only
            %   what has arrived) for one. Events that arrive while a call
            %   waits for its answer are queued. An event is a struct with
            %   type, t (ms), utc and the members of its type.
            if nargin < 2
                timeout = obj.Timeout;
            end
            ev = [];
            started = tic;
            while isempty(obj.Queue)
                msg = obj.readMessage(started, timeout);
                if isempty(msg)
                    return;
                end
                obj.takeUnsolicited(msg);
            end
            ev = obj.Queue{1};
            obj.Queue(1) = [];
        end

        function ev = waitEvent(obj, type, timeout, varargin)
            %WAITEVENT The first event of TYPE whose members match.
            %   ev = c.waitEvent('sent', 5, 'cause', 'remote') waits up to 5
            %   seconds for a 'sent' event whose cause is 'remote'. TYPE []
            %   matches any type. Events that do not match stay queued, in
            %   order, for nextEvent. Raises Pellix:timeout when none comes.
            if nargin < 3 || isempty(timeout)
                timeout = obj.Timeout;
            end
            if mod(numel(varargin), 2) ~= 0
                error('Pellix:badArgument', 'waitEvent takes name/value pairs after the timeout');
            end
            for k = 1:numel(obj.Queue)
                if PellixClient.matches(obj.Queue{k}, type, varargin)
                    ev = obj.Queue{k};
                    obj.Queue(k) = [];
                    return;
                end
            end
            started = tic;
            while true
                msg = obj.readMessage(started, timeout);
                if isempty(msg)
                    error('Pellix:timeout', 'no matching %s event within %g s', ...
                        PellixClient.typeText(type), timeout);
                end
                before = numel(obj.Queue);
                obj.takeUnsolicited(msg);
                if numel(obj.Queue) > before && PellixClient.matches(obj.Queue{end}, type, varargin)
                    ev = obj.Queue{end};
                    obj.Queue(end) = [];
                    return;
                end
            end
        end

        function n = clearEvents(obj)
            %CLEAREVENTS Drop the queued events; returns how many there were.
            n = numel(obj.Queue);
            obj.Queue = {};
        end

        function result = call(obj, method, params)
            %CALL Send any request and return its result.
            %   r = c.call(METHOD, PARAMS) with PARAMS a struct (optional;
            %   [] sends none).
            %   An error answer raises Pellix:E<code>.
            if obj.Closed
                error('Pellix:closed', 'the connection is closed');
            end
            id = obj.NextId;
            obj.NextId = obj.NextId + 1;
            msg = struct('jsonrpc', '2.0', 'id', id, 'method', method);
            if nargin >= 3 && ~isempty(params)
                msg.params = params;
            end
            sent = obj.send(msg);
            waitFor = obj.Timeout;
            if ~sent
                waitFor = 0;   % only an answer already there can come
            end
            started = tic;
            while true
                answer = obj.readMessage(started, waitFor);
                if isempty(answer) && ~sent
                    obj.close();
                    error('Pellix:closed', 'the connection is closed (%s not sent)', method);
                end
                if isempty(answer)
                    error('Pellix:timeout', 'no answer to %s within %g s', method, obj.Timeout);
                end
                if ~isfield(answer, 'id')
                    obj.takeUnsolicited(answer);
                    continue;
                end
                % An error with a null id is ours: the program could not
                % tell which request it answers (a refused connection). Any
                % other id is the late answer to a request that timed out.
                if isempty(answer.id) && isfield(answer, 'error')
                    obj.raise(method, answer.error);
                end
                if ~isequal(answer.id, id)
                    continue;
                end
                if isfield(answer, 'error')
                    obj.raise(method, answer.error);
                end
                if ~isfield(answer, 'result')
                    error('Pellix:protocol', 'answer to %s without result or error', method);
                end
                result = answer.result;
                return;
            end
        end

        function notify(obj, method, params)
            %NOTIFY Send a request without an id: carried out, never answered.
            if obj.Closed
                error('Pellix:closed', 'the connection is closed');
            end
            msg = struct('jsonrpc', '2.0', 'method', method);
            if nargin >= 3 && ~isempty(params)
                msg.params = params;
            end
            if ~obj.send(msg)
                obj.close();
                error('Pellix:closed', 'the connection is closed (%s not sent)', method);
            end
        end
    end

    methods (Access = private)
        function connect(obj)
            try
                if obj.IsOctave
                    obj.Tcp = tcpclient('127.0.0.1', obj.Port, 'Timeout', obj.ReadSlice);
                else
                    obj.Tcp = tcpclient('127.0.0.1', obj.Port);
                end
            catch err
                error('Pellix:connect', ...
                    'cannot connect to 127.0.0.1:%d (is the program running with --remote?): %s', ...
                    obj.Port, err.message);
            end
        end

        function types = eventTypes(obj, method, args)
            if numel(args) == 1 && iscell(args{1})
                args = args{1};
            end
            if isempty(args)
                r = obj.call(method, struct());
            else
                r = obj.call(method, struct('events', {cellfun(@char, args, 'UniformOutput', false)}));
            end
            types = r.events;
            if isempty(types)
                types = {};
            elseif ischar(types)
                types = {types};
            end
            types = reshape(types, 1, []);
        end

        function sent = send(obj, msg)
            % Whether the line went out. A program that refused the
            % connection (-32007) may have closed it already; its error
            % line is then still there to read.
            line = unicode2native(PellixClient.encode(msg), 'UTF-8');
            if numel(line) > obj.MaxLineBytes
                error('Pellix:badArgument', 'request of %d bytes; the program takes at most %d', ...
                    numel(line), obj.MaxLineBytes);
            end
            try
                write(obj.Tcp, [line, uint8(10)]);
                sent = true;
            catch
                sent = false;
            end
        end

        function msg = readMessage(obj, started, timeout)
            % The next JSON object from the program, [] once TIMEOUT
            % seconds have passed since STARTED (what has arrived by then
            % still counts, so a timeout of 0 takes it without waiting).
            while true
                msg = obj.takeLine();
                if ~isempty(msg)
                    return;
                end
                if obj.Closed
                    error('Pellix:closed', 'the connection is closed');
                end
                if toc(started) >= timeout
                    if obj.receive(false) && any(obj.Buffer == 10)
                        continue;
                    end
                    return;
                end
                obj.receive(true);
            end
        end

        function msg = takeLine(obj)
            % The first whole line of the buffer, decoded; [] when there
            % is none yet. Lines are split as bytes, so a character cut
            % between two reads is decoded whole.
            msg = [];
            while true
                newline = find(obj.Buffer == 10, 1);
                if isempty(newline)
                    return;
                end
                bytes = obj.Buffer(1:newline - 1);
                obj.Buffer = obj.Buffer(newline + 1:end);
                if ~isempty(bytes) && bytes(end) == 13
                    bytes = bytes(1:end - 1);
                end
                if ~all(bytes == 32 | bytes == 9)
                    break;
                end
            end
            text = native2unicode(bytes, 'UTF-8');
            try
                msg = jsondecode(text);
            catch
                error('Pellix:protocol', 'unreadable line from the program: %s', text);
            end
            if ~isstruct(msg) || ~isscalar(msg)
                error('Pellix:protocol', 'line is not a JSON object: %s', text);
            end
        end

        function got = receive(obj, wait)
            % Appends what has arrived; with WAIT, waits briefly when
            % nothing has. Returns whether bytes were appended.
            got = false;
            try
                n = obj.Tcp.NumBytesAvailable;
                if n > 0
                    bytes = read(obj.Tcp, n);
                elseif wait && obj.IsOctave
                    % Blocks up to ReadSlice for one byte; fails once the
                    % program has closed the connection.
                    bytes = read(obj.Tcp, 1);
                else
                    if wait
                        pause(0.005);
                    end
                    return;
                end
            catch err
                obj.close();
                error('Pellix:closed', 'the program closed the connection (%s)', err.message);
            end
            obj.Buffer = [obj.Buffer, reshape(uint8(bytes), 1, [])];
            got = ~isempty(bytes);
        end

        function takeUnsolicited(obj, msg)
            if ~isfield(msg, 'id')
                % Notifications other than events are not part of protocol 1.
                if isfield(msg, 'method') && strcmp(msg.method, 'event') ...
                        && isfield(msg, 'params') && isstruct(msg.params)
                    obj.Queue{end + 1} = msg.params;
                end
                return;
            end
            if isempty(msg.id) && isfield(msg, 'error')
                obj.raise('', msg.error);
            end
            % Otherwise the late answer to a request that timed out here.
        end

        function raise(obj, method, err)
            code = NaN;
            text = '';
            data = [];
            if isstruct(err)
                if isfield(err, 'code') && isnumeric(err.code) && isscalar(err.code)
                    code = double(err.code);
                end
                if isfield(err, 'message') && ischar(err.message)
                    text = err.message;
                end
                if isfield(err, 'data')
                    data = err.data;
                end
            end
            obj.LastError = struct('code', code, 'message', text, 'data', data);
            if isnan(code)
                error('Pellix:protocol', 'malformed error answer to %s', method);
            end
            if any(code == [-32007, -32008])
                obj.close();   % the program closes the connection after these
            end
            if ~isempty(method)
                text = [method ': ' text];
            end
            error(sprintf('Pellix:E%d', abs(code)), '%s (%d)', text, code);
        end
    end

    methods (Static, Access = private)
        function id = deviceId(device)
            % Device IDs are signed 32-bit.
            if ~isnumeric(device) || ~isscalar(device) || ~isreal(device) || device ~= round(device) ...
                    || device < -2^31 || device > 2^31 - 1
                error('Pellix:badArgument', 'a device is a whole number (its device ID)');
            end
            id = double(device);
        end

        function text = encode(v)
            % JSON text of V. Not jsonencode: Octave 7's writes 1e6 and up
            % as 1000000.0 and fails on such integers, and a device ID must
            % go out as an integer.
            if isa(v, 'string')
                v = char(v);
            end
            if ischar(v)
                text = PellixClient.quote(v);
            elseif isstruct(v) && isscalar(v)
                names = fieldnames(v);
                parts = cell(1, numel(names));
                for k = 1:numel(names)
                    parts{k} = [PellixClient.quote(names{k}) ':' PellixClient.encode(v.(names{k}))];
                end
                text = ['{' strjoin(parts, ',') '}'];
            elseif iscell(v) || isstruct(v) || ((isnumeric(v) || islogical(v)) && ~isscalar(v))
                if ~isvector(v) && ~isempty(v)
                    error('Pellix:badArgument', 'only scalars and vectors go into a request');
                end
                parts = cell(1, numel(v));
                for k = 1:numel(v)
                    if iscell(v)
                        parts{k} = PellixClient.encode(v{k});
                    else
                        parts{k} = PellixClient.encode(v(k));
                    end
                end
                text = ['[' strjoin(parts, ',') ']'];
            elseif islogical(v)
                if v
                    text = 'true';
                else
                    text = 'false';
                end
            elseif isnumeric(v) && isreal(v)
                v = double(v);
                if ~isfinite(v)
                    error('Pellix:badArgument', 'JSON has no NaN or Inf');
                elseif v == round(v) && abs(v) < 2^53
                    text = sprintf('%d', v);
                else
                    text = sprintf('%.15g', v);   % 12.3, not 12.300000000000001
                    if str2double(text) ~= v
                        text = sprintf('%.17g', v);
                    end
                end
            else
                error('Pellix:badArgument', 'a value of class %s cannot go into a request', class(v));
            end
        end

        function text = quote(s)
            s = strrep(reshape(s, 1, []), '\', '\\');
            s = strrep(s, '"', '\"');
            for ch = s(double(s) < 32)   % each once: the first strrep takes all
                s = strrep(s, ch, sprintf('\\u%04x', double(ch)));
            end
            text = ['"' s '"'];
        end

        function v = flag(v, name)
            if ~isscalar(v) || ~(islogical(v) || isnumeric(v))
                error('Pellix:badArgument', '%s must be true or false', name);
            end
            v = logical(v);
        end

        function ok = matches(ev, type, members)
            ok = isempty(type) || (isfield(ev, 'type') && strcmp(ev.type, type));
            for k = 1:2:numel(members)
                if ~ok
                    return;
                end
                name = char(members{k});
                ok = isfield(ev, name) && isequal(ev.(name), members{k + 1});
            end
        end

        function text = typeText(type)
            if isempty(type)
                text = 'any';
            else
                text = char(type);
            end
        end
    end
end
