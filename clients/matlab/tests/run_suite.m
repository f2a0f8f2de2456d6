function run_suite(port, only)
%RUN_SUITE Runs each test_*.m here against the program on PORT.
%   run_suite(PORT, ONLY): PORT as text or number ('' for 5757); ONLY
%   names tests without their test_ prefix, separated by spaces ('' for
%   all). Raises an error when a test fails.
here = fileparts(mfilename('fullpath'));
client = fileparts(here);
addpath(client);
addpath(fullfile(client, 'examples'));

ctx.port = 5757;
if ischar(port) && ~isempty(port)
    ctx.port = str2double(port);
elseif isnumeric(port) && ~isempty(port)
    ctx.port = port;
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
