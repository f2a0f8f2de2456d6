function port = start_fake_server(ctx, steps)
%START_FAKE_SERVER Plays STEPS (see fake_server.py) to the next client; returns its port.
if isempty(ctx.python)
    error('PellixTest:skip', 'no python3 to run the fake server');
end
here = fileparts(mfilename('fullpath'));
base = tempname();
portFile = [base '.port'];
scriptFile = [base '.json'];
fid = fopen(scriptFile, 'w');
fwrite(fid, unicode2native(jsonencode(steps), 'UTF-8'));
fclose(fid);
system(sprintf('"%s" "%s" "%s" "%s" > /dev/null 2>&1 &', ctx.python, ...
    fullfile(here, 'fake_server.py'), portFile, scriptFile));
started = tic;
while ~exist(portFile, 'file')
    check(toc(started) < 10, 'the fake server did not start');
    pause(0.01);
end
port = str2double(fileread(portFile));
delete(portFile);
end
