function c = connect_client(ctx, name)
%CONNECT_CLIENT A client of the program under test, with the tests' answer timeout.
c = PellixClient(ctx.port, name);
c.Timeout = ctx.timeout;
end
