function ok = near(a, b)
%NEAR Whether two numbers the program shows with one decimal are equal.
ok = isnumeric(a) && isscalar(a) && abs(a - b) < 1e-6;
end
