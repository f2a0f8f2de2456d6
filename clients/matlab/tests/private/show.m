function text = show(v)
%SHOW A value as text for a failure message (Octave's mat2str takes no text).
if ischar(v)
    text = ['''' v ''''];
elseif isempty(v)
    text = '[]';
elseif isnumeric(v) || islogical(v)
    text = mat2str(v);
elseif isstruct(v) && isfield(v, 'type')
    text = sprintf('a %s event', v.type);
elseif iscellstr(v)
    text = ['{' strjoin(v, ',') '}'];
else
    text = ['a ' class(v)];
end
end
