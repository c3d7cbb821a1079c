## -*- texinfo -*-
## @deftypefn {} {[@var{blocks}, @var{name}] =} velqo_model (@var{file})
## Reads a model file of @code{velqo-host simulate}, in the text or the JSON
## form (a file whose first character other than a space is @{), into the
## blocks that @code{velqo_block} runs: one element per section, with the nine dialog
## values as fields (each literal evaluated by Octave), Name, Literals (the
## nine texts), SampleTimeLine (the line of SampleTime), Steps, Input (the input signal as written, "" for none; this
## host carries no input) and Changes (Step, Parameter, Value, Literal, Line, in
## the order of their steps).  @var{name} is the file's name without folders
## and extension.
## @end deftypefn
function [blocks, name] = velqo_model (file)
  names = {"SampleTime", "DrvName", "DrvAddress", "DrvOptions", "Channels", ...
           "RangeMode", "VoltRange", "InitialValue", "FinalValue"};
  if (nargin < 1)
    error ("velqo_model: expected the model file: [blocks, name] = velqo_model (FILE)");
  endif
  text = model_text (file);
  [~, name] = fileparts (file);
  if (is_json (text))
    blocks = json_model (text, file, names);
    return;
  endif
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
        steps = written_count (count{1}, "steps", where);
      else
        sections{end}.Steps = written_count (count{1}, "steps", where);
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
      step = written_count (change{1}, "the step of a change", where);
      sections{end}.Changes(end+1) = struct ("Step", step, ...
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

## The file's text; every refusal names the file.
function text = model_text (file)
  if (! ischar (file) || rows (file) > 1 || isempty (file))
    error ("velqo_model: the model file must be a name in a text, not %s", shown (file));
  endif
  if (any (file == char (0)))
    error ("velqo_model: the model file name \"%s\" holds a NUL character",
           strrep (file, char (0), "\\0"));
  endif
  [fid, msg] = fopen (file, "r");
  if (fid < 0)
    error ("velqo_model: %s: cannot read the model: %s", file, msg);
  endif
  unwind_protect
    text = fread (fid, Inf, "*char")';
  unwind_protect_cleanup
    fclose (fid);
  end_unwind_protect
  ## Octave's own text functions refuse invalid UTF-8 without saying where.
  valid = __u8_validate__ (text);
  if (! strcmp (valid, text))
    at = find (valid(1:min (end, numel (text))) != text(1:min (end, numel (valid))), 1);
    error ("velqo_model: %s:%d: not valid UTF-8", file, 1 + sum (text(1:at) == "\n"));
  endif
endfunction

function text = shown (value)
  text = sprintf ("%s %s", class (value), strjoin (arrayfun (@num2str, size (value), ...
                                                            "UniformOutput", false), "x"));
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

## As velqo-host tells the forms apart: a BOM, spaces, then an opening brace.
function json = is_json (text)
  if (strncmp (text, "\xEF\xBB\xBF", 3))
    text = text(4:end);
  endif
  first = regexp (text, '[^ \t\r\n]', "once");
  json = ! isempty (first) && text(first) == "{";
endfunction

## The JSON form: {"steps": N, "blocks": [{"name": ..., "dialog": {...},
## "steps": N, "input": ..., "changes": [{"at": STEP, "Name": "literal"}]}]},
## every parameter a literal in a JSON text, as velqo-host reads it.
function blocks = json_model (text, file, names)
  if (strncmp (text, "\xEF\xBB\xBF", 3))
    text = text(4:end);
  endif
  if (any (text == char (0)))
    error ("velqo_model: %s: a NUL character in the JSON model", file);
  endif
  try
    root = jsondecode (text, "makeValidName", false);
  catch err
    error ("velqo_model: %s: %s", file, err.message);
  end_try_catch
  if (! isstruct (root) || ! isscalar (root))
    error ("velqo_model: %s: a JSON model is an object: {\"steps\": N, \"blocks\": [...]}", file);
  endif
  only_keys (root, {"steps", "blocks"}, "a model", "steps and blocks", file);
  steps = 10;
  if (isfield (root, "steps"))
    steps = step_count (root.steps, "steps", file);
  endif
  if (! isfield (root, "blocks") || isempty (root.blocks))
    error ("velqo_model: %s: no block: add \"blocks\": [{\"name\": \"AO1\", \"dialog\": {...}}]", file);
  endif
  list = as_list (root.blocks);
  lines = change_lines (text);
  blocks = struct ([]);
  seen = {};
  for k = 1:numel (list)
    b = list{k};
    if (! isstruct (b) || ! isscalar (b))
      error ("velqo_model: %s: a block is an object: {\"name\": \"AO1\", \"dialog\": {...}}", file);
    endif
    only_keys (b, {"name", "dialog", "steps", "input", "changes"}, "a block",
               "name, dialog, steps, input and changes", file);
    if (! isfield (b, "name") || ! ischar (b.name) || isempty (b.name))
      error ("velqo_model: %s: block %d has no name: add \"name\": \"AO1\"", file, k);
    endif
    if (b.name(1) == " " || b.name(end) == " ")
      error ("velqo_model: %s: block name \"%s\" begins or ends with a space", file, b.name);
    endif
    if (any (ismember (b.name, "[]/\"")) || any (double (b.name) < 32))
      error ("velqo_model: %s: block name \"%s\" has one of [ ] / \" or a control character",
             file, b.name);
    endif
    if (any (strcmp (b.name, seen)))
      error ("velqo_model: %s: block \"%s\" given twice", file, b.name);
    endif
    seen{end+1} = b.name;
    where = sprintf ("%s: block %s", file, b.name);
    values = cell (1, 9);
    literals = cell (1, 9);
    if (isfield (b, "dialog"))
      if (! isstruct (b.dialog) || ! isscalar (b.dialog))
        error ("velqo_model: %s: \"dialog\" is an object of the nine parameters", where);
      endif
      for [literal, key] = b.dialog
        [index, value] = parameter (key, json_literal (literal, key, where), names, where);
        values{index} = value;
        literals{index} = strtrim (literal);
      endfor
    endif
    missing = find (cellfun (@isempty, literals), 1);
    if (! isempty (missing))
      error ("velqo_model: %s: block %s has no %s", file, b.name, names{missing});
    endif
    changes = struct ("Step", {}, "Parameter", {}, "Value", {}, "Literal", {}, "Line", {});
    if (isfield (b, "changes"))
      entries = as_list (b.changes);
      for c = 1:numel (entries)
        entry = entries{c};
        if (! isstruct (entry) || ! isscalar (entry) || ! isfield (entry, "at"))
          error ("velqo_model: %s: a change is an object: {\"at\": STEP, \"Name\": \"literal\"}", where);
        endif
        step = step_count (entry.at, "the step of a change", where);
        named = false;
        for [literal, key] = entry
          if (strcmp (key, "at"))
            continue;
          endif
          [index, value] = parameter (key, json_literal (literal, key, where), names, where);
          line = 0;
          if (k <= numel (lines) && c <= numel (lines{k}) && isfield (lines{k}{c}, key))
            line = lines{k}{c}.(key);
          endif
          changes(end+1) = struct ("Step", step, "Parameter", names{index}, "Value", {value},
                                   "Literal", strtrim (literal), "Line", line);
          named = true;
        endfor
        if (! named)
          error ("velqo_model: %s: the change at step %d names no parameter", where, step);
        endif
      endfor
    endif
    input = "";
    if (isfield (b, "input"))
      if (! ischar (b.input))
        error ("velqo_model: %s: input must be a JSON text in quotes", where);
      endif
      input = b.input;
    endif
    [~, order] = sort ([changes.Step]);
    block = cell2struct (values(:), names(:), 1);
    block.Name = b.name;
    block.Literals = literals;
    block.Steps = steps;
    if (isfield (b, "steps"))
      block.Steps = step_count (b.steps, "steps", where);
    endif
    block.Input = input;
    block.Changes = changes(order);
    blocks = [blocks, block];
  endfor
endfunction

function only_keys (value, keys, what, listed, file)
  unknown = setdiff (fieldnames (value), keys);
  if (! isempty (unknown))
    error ("velqo_model: %s: unknown key \"%s\" in %s (its keys are %s)", file, unknown{1},
           what, listed);
  endif
endfunction

## A JSON list as a cell: objects of the same keys decode as a struct array,
## of different keys as a cell.
function list = as_list (value)
  if (iscell (value))
    list = value(:)';
  elseif (isstruct (value))
    list = num2cell (value(:)');
  else
    list = {value};
  endif
endfunction

## A count that the 64-bit counts of velqo-host hold: below 2^63.
function step = written_count (digits, what, where)
  step = str2double (digits);
  if (! (step < 2^63))
    error ("velqo_model: %s: %s must be a whole number of 0 or more, not \"%s\"", where, what,
           digits);
  endif
endfunction

function step = step_count (value, what, where)
  if (! isnumeric (value) || ! isscalar (value) || ! isreal (value) || ! (value >= 0)
      || value != fix (value) || ! (value < 2^63))
    error ("velqo_model: %s: %s must be a whole number of 0 or more", where, what);
  endif
  step = double (value);
endfunction

function literal = json_literal (value, key, where)
  if (! ischar (value) || size (value, 1) > 1)
    error ("velqo_model: %s: %s must be a literal in a JSON text, as in \"768\"", where, key);
  endif
  if (any (value == "\n" | value == "\r"))
    error ("velqo_model: %s: %s spans lines: a literal is one line", where, key);
  endif
  literal = strtrim (value);
endfunction

## The line of every value of a change, as velqo-host gives it: lines{b}{c}
## holds the line of each key of change c of block b. A walk over the text
## that keeps the path from the root to the value it is in.
function lines = change_lines (text)
  lines = {};
  kinds = "";      # "{" or "[" per level
  keys = {};       # an object's current key
  indices = [];    # an array's current element, from 1
  expect_key = false;
  line = 1;
  k = 1;
  n = numel (text);
  while (k <= n)
    c = text(k);
    if (c == "\n")
      line += 1;
    elseif (c == ",")
      expect_key = ! isempty (kinds) && kinds(end) == "{";
    elseif (c == ":")
      expect_key = false;
    elseif (c == "{" || c == "[")
      [lines, indices] = value_at (lines, kinds, keys, indices, line);
      kinds(end+1) = c;
      keys{end+1} = "";
      indices(end+1) = 0;
      expect_key = c == "{";
    elseif (c == "}" || c == "]")
      kinds(end) = [];
      keys(end) = [];
      indices(end) = [];
      expect_key = false;
    elseif (c == '"')
      first = k;
      k += 1;
      while (k <= n && text(k) != '"')
        k += 1 + (text(k) == "\\");
      endwhile
      if (expect_key)
        keys{end} = text(first+1:k-1);
      else
        [lines, indices] = value_at (lines, kinds, keys, indices, line);
      endif
    elseif (! any (c == " \t\r"))
      [lines, indices] = value_at (lines, kinds, keys, indices, line);
      while (k < n && ! any (text(k+1) == ",}] \t\r\n"))
        k += 1;
      endwhile
    endif
    k += 1;
  endwhile
endfunction

## A value begins on `line` at the path the levels give; the one of a change,
## blocks[b].changes[c].KEY, is kept.
function [lines, indices] = value_at (lines, kinds, keys, indices, line)
  if (! isempty (kinds) && kinds(end) == "[")
    indices(end) += 1;
  endif
  if (strcmp (kinds, "{[{[{") && strcmp (keys{1}, "blocks") && strcmp (keys{3}, "changes"))
    b = indices(2);
    c = indices(4);
    if (numel (lines) < b)
      lines{b} = {};
    endif
    if (numel (lines{b}) < c)
      lines{b}{c} = struct ();
    endif
    lines{b}{c}.(keys{5}) = line;
  endif
endfunction
