function check(condition, varargin)
%CHECK Fails the running test with the message when CONDITION is false.
%   check(COND, FORMAT, ARGS...)
if ~(islogical(condition) || isnumeric(condition)) || isempty(condition) || ~all(condition(:))
    if isempty(varargin)
        varargin = {'check failed'};
    end
    error('PellixTest:failed', varargin{:});
end
end
