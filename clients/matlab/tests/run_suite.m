function run_suite(port, only, limitPort, raisePort)
%RUN_SUITE Runs each test_*.m here against the program on PORT.
%   run_suite(PORT, ONLY, LIMITPORT, RAISEPORT): PORT as text or number
%   ('' for 5757); ONLY names tests without their test_ prefix, separated
%   by spaces ('' for all). LIMITPORT and RAISEPORT name two more programs
%   for the tests of the limit: one started with --remote for this run
%   alone (a limit lowered there stays so: no script can raise it again),
%   and one with --remote-may-raise-limit. A test that needs one skips
%   without it. Raises an error when a test fails.
here = fileparts(mfilename('fullpath'));
client = fileparts(here);
addpath(client);
addpath(fullfile(client, 'examples'));

ctx.port = port_number(port);
if isempty(ctx.port)
    ctx.port = 5757;
end
ctx.limitPort = [];
ctx.raisePort = [];
if nargin >= 4
    ctx.limitPort = port_number(limitPort);
    ctx.raisePort = port_number(raisePort);
end
% Generous: under Wine the program answers slowly.
ctx.timeout = 30;
ctx.python = '';
if isunix()
    [status, out] = system('command -v python3');
    if status == 0
        ctx.python = strtrim(out);
    end
end

% The panels come with the library's first reports, after the port opens.
for p = [ctx.port, ctx.limitPort, ctx.raisePort]
    wait_for_devices(p, ctx.timeout);
end

files = dir(fullfile(here, 'test_*.m'));
names = sort(regexprep({files.name}, '\.m$', ''));
if nargin >= 2 && ~isempty(only)
    wanted = strcat('test_', strsplit(strtrim(only)));
    names = names(ismember(names, wanted));
end
fprintf('Pellix client tests against 127.0.0.1:%d\n', ctx.port);
failed = {};
skipped = 0;
for k = 1:numel(names)
    started = tic;
    try
        feval(names{k}, ctx);
        fprintf('PASS %s (%.1f s)\n', names{k}, toc(started));
    catch err
        if strcmp(err.identifier, 'PellixTest:skip')
            fprintf('SKIP %s: %s\n', names{k}, err.message);
            skipped = skipped + 1;
            continue;
        end
        fprintf('FAIL %s (%.1f s): %s\n', names{k}, toc(started), err.message);
        % The innermost frame in a test file: the check that failed.
        for f = 1:numel(err.stack)
            [~, file] = fileparts(err.stack(f).file);
            if strncmp(file, 'test_', 5)
                fprintf('     at %s line %d\n', file, err.stack(f).line);
                break;
            end
        end
        failed{end + 1} = names{k}; %#ok<AGROW>
    end
end
fprintf('%d passed, %d failed, %d skipped\n', numel(names) - numel(failed) - skipped, ...
    numel(failed), skipped);
if isempty(names)
    error('PellixTest:none', 'no test matched');
end
if ~isempty(failed)
    error('PellixTest:failed', 'failed: %s', strjoin(failed, ', '));
end
end

function n = port_number(port)
% A port given as text or number; [] for none.
n = port;
if ischar(port)
    n = str2double(port);
end
if isempty(port) || isnan(n)
    n = [];
end
end

function wait_for_devices(port, timeout)
c = PellixClient(port, 'matlab-start');
cleanup = onCleanup(@() c.close());
started = tic;
while isempty(c.devices())
    if toc(started) > timeout
        error('PellixTest:start', 'the program on port %d shows no device after %g s', port, timeout);
    end
    pause(0.05);
end
end
