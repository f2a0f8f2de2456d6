function err = expect_error(fn, identifier)
%EXPECT_ERROR Runs FN and returns the error it raises, which must carry IDENTIFIER.
try
    fn();
catch err
    check(strcmp(err.identifier, identifier), 'expected error %s, got %s: %s', ...
        identifier, err.identifier, err.message);
    return;
end
error('PellixTest:failed', 'expected error %s, but the call succeeded', identifier);
end
