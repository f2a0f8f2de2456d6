function test_readme(ctx)
%TEST_README The README's staircase lines as a new user runs them, in an Octave of their own.
%   Its addpath line alone puts the class and the example on the path; the
%   answers are typed, and one the staircase cannot read is asked again.
if ~exist('OCTAVE_VERSION', 'builtin')
    error('PellixTest:skip', 'starts a second Octave');
end
octave = fullfile(OCTAVE_HOME(), 'bin', 'octave-cli');
if ~exist(octave, 'file')
    error('PellixTest:skip', 'no %s', octave);
end
if isempty(ctx.raisePort)
    error('PellixTest:skip', 'the staircase lowers the limit: needs the program with --remote-may-raise-limit');
end
here = fileparts(mfilename('fullpath'));
clients = fileparts(fileparts(here));
block = regexp(fileread(fullfile(clients, 'matlab', 'README.md')), ...
    '### The staircase\s*```matlab\n(.*?)```', 'tokens', 'once');
lines = strsplit(strtrim(block{1}), "\n");
check(numel(lines) == 3 && strncmp(lines{1}, 'addpath(', 8), 'the README''s staircase block changed: %s', block{1});
lines = strrep(strrep(lines, '/path/to/clients', clients), '5757', sprintf('%d', ctx.raisePort));

c = connect_client(ctx, 'matlab-readme', ctx.raisePort);
dev = baseline_device(c);
c.close();

% Trial 1 is answered only at the fourth try; then no, yes, no, ...
answers = [{'', 'j', 'ja', 'Y', 'n', 'yes', ' No '}, repmat({'y', 'n'}, 1, 4)];
felt = logical([1 0 1 0, repmat([1 0], 1, 4)]);
work = tempname();
mkdir(work);
removeWork = onCleanup(@() remove_dir(work));
write_text(fullfile(work, 'answers.txt'), sprintf('%s\n', answers{:}));
write_text(fullfile(work, 'readme_staircase.m'), sprintf('%s\n', lines{1}, lines{2}, 'asked = r;', lines{3}, ...
    'printf(''asked %s\n'', mat2str(double(asked.felt)));', ...
    'printf(''unattended %d trials\n'', numel(r.demand));'));
[status, out] = system(sprintf('cd "%s" && "%s" --norc --quiet readme_staircase.m < answers.txt 2>&1', ...
    work, octave));
check(status == 0, 'the README''s lines failed:\n%s', out);
check(numel(strfind(out, 'felt it?')) == numel(answers), 'asked %d times for %d answers:\n%s', ...
    numel(strfind(out, 'felt it?')), numel(answers), out);
check(~isempty(strfind(out, sprintf('asked %s', mat2str(double(felt))))), 'the typed answers were read as:\n%s', out);
check(~isempty(strfind(out, 'unattended 12 trials')), 'the unattended run:\n%s', out);

c = connect_client(ctx, 'matlab-readme', ctx.raisePort);
cleanup = onCleanup(@() c.close());
s = c.state(dev);
check(strcmp(s.output, 'Disabled'), 'the staircase left the output %s', s.output);
end

function remove_dir(folder)
delete(fullfile(folder, '*'));
rmdir(folder);
end

function write_text(file, text)
fid = fopen(file, 'w');
fwrite(fid, text);
fclose(fid);
end
