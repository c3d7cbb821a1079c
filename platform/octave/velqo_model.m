## -*- texinfo -*-
## @deftypefn {} {[@var{blocks}, @var{name}] =} velqo_model (@var{file})
## Reads a model file of @code{velqo-host simulate} into the blocks that
## @code{velqo_block} runs: one element per section, with the nine dialog
## values as fields (each literal evaluated by Octave), Name, Literals (the
## nine texts), SampleTimeLine (the line of SampleTime), Steps, Input (the input signal as written, "" for none; this
## host carries no input) and Changes (Step, Parameter, Value, Literal, Line, in
## the order of their steps).  @var{name} is the file's name without folders
## and extension.
## @end deftypefn
function [blocks, name] = velqo_model (file)
  names = {"SampleTime", "DrvName", "DrvAddress", "DrvOptions", "Channels", ...
           "RangeMode", "VoltRange", "InitialValue", "FinalValue"};
  text = fileread (file);
  [~, name] = fileparts (file);
  lines = strsplit (strrep (text, "\r", ""), "\n", "CollapseDelimiters", false);
  steps = 10;
  sections = {};
  for n = 1:numel (lines)
    line = strtrim (uncomment (lines{n}));
    if (isempty (line))
      continue;
    endif
    where = sprintf ("%s:%d", file, n);
    if (line(1) == "[")
      section = regexp (line, '^\[block ([^\[\]/"]+)\]$', "tokens", "once");
      if (isempty (section))
        error ("velqo_model: %s: expected [block NAME]", where);
      endif
      sections{end+1} = struct ("Name", strtrim (section{1}), "Steps", [], ...
                                "Values", {cell(1, 9)}, "Literals", {cell(1, 9)}, ...
                                "Lines", zeros (1, 9), ...
                                "Input", "", ...
                                "Changes", struct ("Step", {}, "Parameter", {}, ...
                                                   "Value", {}, "Literal", {}, "Line", {}));
      continue;
    endif
    count = regexp (line, '^steps\s*=\s*(\d+)$', "tokens", "once");
    if (! isempty (count))
      if (isempty (sections))
        steps = str2double (count{1});
      else
        sections{end}.Steps = str2double (count{1});
      endif
      continue;
    endif
    if (isempty (sections))
      error ("velqo_model: %s: a parameter before the first [block NAME]", where);
    endif
    input = regexp (line, '^input\s*=\s*(.+)$', "tokens", "once");
    if (! isempty (input))
      ## The input port's signal, kept as written: this host reads no input.
      sections{end}.Input = input{1};
      continue;
    endif
    change = regexp (line, '^at\s+(\d+)\s*:\s*(\w+)\s*=\s*(.+)$', "tokens", "once");
    setting = regexp (line, '^(\w+)\s*=\s*(.+)$', "tokens", "once");
    if (! isempty (change))
      [index, value] = parameter (change{2}, change{3}, names, where);
      sections{end}.Changes(end+1) = struct ("Step", str2double (change{1}), ...
                                             "Parameter", names{index}, "Value", {value}, ...
                                             "Literal", change{3}, "Line", n);
    elseif (! isempty (setting))
      [index, value] = parameter (setting{1}, setting{2}, names, where);
      if (! isempty (sections{end}.Literals{index}))
        error ("velqo_model: %s: %s given twice", where, names{index});
      endif
      sections{end}.Values{index} = value;
      sections{end}.Literals{index} = setting{2};
      sections{end}.Lines(index) = n;
    else
      error ("velqo_model: %s: expected NAME = literal", where);
    endif
  endfor
  blocks = struct ([]);
  for k = 1:numel (sections)
    s = sections{k};
    missing = find (cellfun (@isempty, s.Literals), 1);
    if (! isempty (missing))
      error ("velqo_model: %s: block %s has no %s", file, s.Name, names{missing});
    endif
    [~, order] = sort ([s.Changes.Step]);
    block = cell2struct (s.Values(:), names(:), 1);
    block.Name = s.Name;
    block.Literals = s.Literals;
    block.SampleTimeLine = s.Lines(1);
    block.Steps = ifelse_empty (s.Steps, steps);
    block.Input = s.Input;
    block.Changes = s.Changes(order);
    blocks = [blocks, block];
  endfor
endfunction

function [index, value] = parameter (key, literal, names, where)
  index = find (strcmp (key, names));
  if (isempty (index))
    error ("velqo_model: %s: unknown parameter %s", where, key);
  endif
  try
    value = eval (literal);
  catch err
    error ("velqo_model: %s: bad literal %s: %s", where, literal, err.message);
  end_try_catch
endfunction

function value = ifelse_empty (value, fallback)
  if (isempty (value))
    value = fallback;
  endif
endfunction

## The line without its comment: a # outside a quoted text.
function line = uncomment (line)
  quoted = false;
  for k = 1:numel (line)
    if (line(k) == "'")
      quoted = ! quoted;
    elseif (line(k) == "#" && ! quoted)
      line = line(1:k-1);
      return;
    endif
  endfor
endfunction
