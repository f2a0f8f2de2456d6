function result = staircase(target, varargin)
%STAIRCASE A simple up/down staircase of the demand current.
%   result = staircase() connects to the program on port 5757, takes the
%   first device, and runs trials: each sets the demand (waiting until the
%   device reports it), triggers one pulse (waiting until it has gone out),
%   then asks whether it was felt (y or yes, n or no; anything else is
%   asked again). Felt: the next demand is one step lower; not felt: one
%   step higher, up to the ceiling. Not felt at the ceiling, the run stops
%   there and says so. The output is enabled for the run and disabled at
%   its end, also after an error or Ctrl+C.
%
%   Before the first pulse the device's limit becomes MaxDemand: with the
%   output disabled, the demand is set to MaxDemand and taken as the limit
%   (the Limit group's Set). A lower limit the operator set is kept, and
%   is the ceiling then. The limit stays after the run: only the operator
%   can raise it again.
%
%   result = staircase(TARGET, NAME, VALUE, ...) where TARGET is a port
%   number or a connected PellixClient ([] for port 5757), and:
%       'Device'     device ID (default: the first device)
%       'Start'      first demand in mA (default 5.0)
%       'Step'       step in mA, a multiple of 0.1 (default 0.5)
%       'Trials'     number of trials (default 12)
%       'MaxDemand'  the ceiling in mA, made the device's limit unless the
%                    operator's is lower (default 20.0)
%       'Threshold'  decide without asking: felt when the demand is at or
%                    above this many mA (default [] asks at the keyboard)
%
%   result has one element per trial in its vectors demand (mA), felt
%   (true/false) and pulses (the device's pulse counter after the
%   trigger); estimate: the mean demand at the reversals (NaN when there
%   were none); ceiling: the highest demand the run allowed (mA); and
%   atCeiling: true when the run stopped there, not felt.
%
%   Example, unattended:
%       r = staircase(5757, 'Start', 2.0, 'Step', 0.5, 'Threshold', 3.2);

if nargin < 1 || isempty(target)
    target = 5757;
end
opts = struct('Device', [], 'Start', 5.0, 'Step', 0.5, 'Trials', 12, ...
    'MaxDemand', 20.0, 'Threshold', []);
if mod(numel(varargin), 2) ~= 0
    error('staircase:badArgument', 'options are name/value pairs');
end
for k = 1:2:numel(varargin)
    name = char(varargin{k});
    if ~isfield(opts, name)
        error('staircase:badArgument', 'unknown option %s', name);
    end
    opts.(name) = varargin{k + 1};
end

% Tenths of a mA: the demand stays on the device's grid however many
% steps are added.
demand = round(opts.Start * 10);
step = round(opts.Step * 10);
top = round(opts.MaxDemand * 10);
if step <= 0 || demand < 0 || demand > top
    error('staircase:badArgument', 'need Step > 0 and 0 <= Start <= MaxDemand');
end

ownClient = ~isa(target, 'PellixClient');
if ownClient
    client = PellixClient(target, 'staircase');
else
    client = target;
end
device = opts.Device;
if isempty(device)
    list = client.devices();
    if isempty(list)
        error('staircase:noDevice', 'no device is connected');
    end
    device = list(1).device;
end

finish = onCleanup(@() finishRun(client, device, ownClient));

s = client.state(device);
limit = round(s.limit * 10);
if limit <= top
    % The operator's own limit: the run stays under it.
    top = limit;
    client.set(device, 'output', 'Disabled', 'source', 'Internal', 'wait', true);
else
    client.set(device, 'output', 'Disabled', 'source', 'Internal', 'demand', top / 10, 'wait', true);
    client.limit(device, 'set', true);
end
demand = min(demand, top);

result = struct('demand', zeros(1, 0), 'felt', false(1, 0), 'pulses', zeros(1, 0), ...
    'estimate', NaN, 'ceiling', top / 10, 'atCeiling', false);
for trial = 1:opts.Trials
    client.set(device, 'demand', demand / 10, 'output', 'Enabled', 'wait', true);
    s = client.trigger(device, true);
    if isempty(opts.Threshold)
        felt = ask(sprintf('Trial %d, %.1f mA: felt it? [y/n] ', trial, demand / 10));
    else
        felt = demand / 10 >= opts.Threshold;
    end
    result.demand(end + 1) = demand / 10;
    result.felt(end + 1) = felt;
    result.pulses(end + 1) = s.counters.pulses;
    if felt
        demand = max(demand - step, 0);
    elseif demand >= top
        result.atCeiling = true;
        fprintf('Ceiling reached: not felt at %.1f mA, the most this run allows.\n', top / 10);
        break;
    else
        demand = min(demand + step, top);
    end
end

reversals = find(diff(result.felt) ~= 0) + 1;
if ~isempty(reversals)
    result.estimate = mean(result.demand(reversals));
end
end

function felt = ask(prompt)
% The subject's answer, typed. Only a clear one counts: a slip of the
% finger ('' from Enter alone, 'j') must not step the demand.
while true
    answer = lower(strtrim(input(prompt, 's')));
    if any(strcmp(answer, {'y', 'yes'}))
        felt = true;
        return;
    elseif any(strcmp(answer, {'n', 'no'}))
        felt = false;
        return;
    end
end
end

function finishRun(client, device, ownClient)
% One clean-up for both, so the output is disabled before the client goes.
if ~client.Closed
    client.set(device, 'output', 'Disabled', 'wait', true);
end
if ownClient
    client.close();
end
end
