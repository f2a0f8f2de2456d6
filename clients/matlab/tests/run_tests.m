% RUN_TESTS Runs the MATLAB/Octave client's tests.
%   The tests need the program running with --remote on the port named by
%   the environment variable PELLIX_PORT (default 5757); the tests of the
%   limit also one started with --remote alone for them (PELLIX_LIMIT_PORT)
%   and one with --remote-may-raise-limit (PELLIX_RAISE_PORT). run.sh
%   starts them on free ports and runs this. PELLIX_TESTS may name a
%   subset, e.g. PELLIX_TESTS="session events". Raises an error when a test
%   fails, so `octave --eval "run('run_tests.m')"` exits non-zero.
run_suite(getenv('PELLIX_PORT'), getenv('PELLIX_TESTS'), getenv('PELLIX_LIMIT_PORT'), ...
    getenv('PELLIX_RAISE_PORT'));
