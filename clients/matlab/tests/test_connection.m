function test_connection(ctx)
%TEST_CONNECTION One client at a time; closing and connecting again at once; a bad hello.
c = connect_client(ctx, 'matlab-first');
cleanup = onCleanup(@() c.close());

err = expect_error(@() PellixClient(ctx.port, 'matlab-second'), 'Pellix:E32007');
check(~isempty(strfind(err.message, 'matlab-first')), 'refusal should name the client: %s', err.message);
check(~isempty(c.devices()), 'the first client should go on working');

c.close();
check(c.Closed, 'close() should leave the client closed');
expect_error(@() c.devices(), 'Pellix:closed');

% A script that closes and connects again at once: the program may not
% have seen the close yet, which the client rides out. Whether it has
% depends on where in its 200 ms poll the close falls (a quarter of the
% time it has not), so the closes are spread over one poll period.
for k = 1:15
    c = PellixClient(ctx.port, 'matlab-again');
    pause(0.013 * k);
    c.close();
end

expect_error(@() PellixClient(ctx.port, repmat('x', 1, 65)), 'Pellix:E32008');   % name too long
c = connect_client(ctx, 'matlab-after');
check(~isempty(c.devices()), 'a client after a refused hello should work');
c.close();
end
