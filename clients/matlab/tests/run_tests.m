% RUN_TESTS Runs the MATLAB/Octave client's tests.
%   The tests need the program running with --remote on the port named by
%   the environment variable PELLIX_PORT (default 5757); run.sh starts it
%   on a free port and runs this. PELLIX_TESTS may name a subset, e.g.
%   PELLIX_TESTS="session events". Raises an error when a test fails, so
%   `octave --eval "run('run_tests.m')"` exits non-zero.
run_suite(getenv('PELLIX_PORT'), getenv('PELLIX_TESTS'));
