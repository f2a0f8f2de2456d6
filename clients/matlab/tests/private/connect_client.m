function c = connect_client(ctx, name, port)
%CONNECT_CLIENT A client of the program under test, with the tests' answer timeout.
%   connect_client(CTX, NAME, PORT) connects to another of the programs
%   (ctx.limitPort, ctx.raisePort); the test skips when it was not started.
if nargin < 3
    port = ctx.port;
elseif isempty(port)
    error('PellixTest:skip', 'the program this test needs was not started (see run_suite)');
end
c = PellixClient(port, name);
c.Timeout = ctx.timeout;
end
