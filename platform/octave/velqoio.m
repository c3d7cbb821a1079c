## -*- texinfo -*-
## @deftypefn {} {@var{caps} =} velqoio ("GetIOCaps", @var{name})
## The velqo target's driver function: the capabilities of board @var{name}
## from the board database, @file{boards/boards.json} of this repository or
## the file named by the environment variable VELQO_BOARDS.  @var{caps} has
## AnalogOutputs.Size (the channel count) and AnalogOutputs.Ranges (one
## [min max] row per voltage range), and the board's further capabilities as
## fields with the first letter capitalised ("channels" is Size, "ranges"
## Ranges).
## @end deftypefn
function caps = velqoio (varargin)
  if (nargin != 2)
    error ("velqoio:usage", "velqoio: expected 2 arguments, a command and a board name, got %d",
           nargin);
  endif
  [command, name] = varargin{:};
  if (! ischar (command) || rows (command) > 1)
    error ("velqoio:usage", "velqoio: the command must be text, not %s", shown (command));
  endif
  if (! strcmp (command, "GetIOCaps"))
    error ("velqoio:usage", "velqoio: unknown command '%s' (the driver answers GetIOCaps)",
           command);
  endif
  if (! ischar (name) || rows (name) > 1)
    error ("velqoio:usage", "velqoio: the board name must be text, not %s", shown (name));
  endif
  [names, answers, source] = database ();
  found = find (strcmp (name, names), 1);
  if (isempty (found))
    error ("velqoio:board", "velqoio: unknown board '%s' (%s)", name, listed (names, source));
  endif
  caps = answers{found};
endfunction

## The boards' names and answers, built once per database file and change.
function [names, answers, source] = database ()
  persistent cache = struct ("file", "", "time", -1, "size", -1, "names", {{}}, "answers", {{}});
  persistent repository = canonicalize_file_name (fullfile (fileparts (mfilename ("fullpath")),
                                                            "..", "..", "boards", "boards.json"));
  source = getenv ("VELQO_BOARDS");
  if (isempty (source))
    source = repository;
  endif
  [info, err, msg] = stat (source);
  if (err != 0)
    error ("velqoio:database", "velqoio: cannot read the board database %s: %s", source, msg);
  endif
  ## A file rewritten within the same second has its size to tell it by.
  if (! strcmp (cache.file, source) || cache.time != info.mtime || cache.size != info.size)
    boards = jsondecode (fileread (source)).boards;
    if (isstruct (boards))
      boards = num2cell (boards);
    endif
    for k = 1:numel (boards)
      check_board (boards{k}, k, boards(1:k-1), source);
    endfor
    cache = struct ("file", source, "time", info.mtime, "size", info.size,
                    "names", {cellfun(@(b) b.name, boards(:)', "UniformOutput", false)},
                    "answers", {cellfun(@capabilities, boards(:)', "UniformOutput", false)});
  endif
  names = cache.names;
  answers = cache.answers;
endfunction

## The names the block can ask for: text of 1 to 79 characters, each once.
function check_board (board, k, before, source)
  if (! isstruct (board) || ! isfield (board, "name") || ! ischar (board.name)
      || isempty (board.name))
    error ("velqoio:database", "velqoio: %s: board %d: expected a name as a non-empty text",
           source, k);
  endif
  if (numel (board.name) > 79)
    error ("velqoio:database", ["velqoio: %s: board %d: the name has %d characters, more " ...
                                "than the 79 that the block reads"], source, k, numel (board.name));
  endif
  if (any (cellfun (@(b) strcmp (b.name, board.name), before)))
    error ("velqoio:database", "velqoio: %s: a second board named '%s'", source, board.name);
  endif
  if (isfield (board, "analogOutputs"))
    check_outputs (board.analogOutputs, sprintf ("%s: board %d (%s): analogOutputs", source, k,
                                                board.name));
  endif
endfunction

## The channels and ranges as the board database takes them. jsondecode reads
## null, NaN and Infinity into numbers, which the block would take for limits.
function check_outputs (outputs, where)
  if (! isstruct (outputs) || ! isscalar (outputs) || ! isfield (outputs, "channels"))
    error ("velqoio:database", "velqoio: %s: expected an object with \"channels\" and \"ranges\"",
           where);
  endif
  count = outputs.channels;
  if (! (isnumeric (count) && isreal (count) && isscalar (count) && count >= 0
         && count <= intmax ("int32") && count == fix (count)))
    error ("velqoio:database", "velqoio: %s.channels: expected a whole number of channels, 0 or more",
           where);
  endif
  if (! isfield (outputs, "ranges") || isempty (outputs.ranges))
    return;
  endif
  ranges = outputs.ranges;
  if (! isnumeric (ranges) || ! isreal (ranges) || ! ismatrix (ranges) || columns (ranges) != 2)
    error ("velqoio:database", "velqoio: %s.ranges: expected a list of [min, max] pairs of numbers",
           where);
  endif
  for r = 1:rows (ranges)
    [low, high] = deal (double (ranges(r, 1)), double (ranges(r, 2)));
    why = "";
    if (! isfinite (low) || ! isfinite (high))
      why = "expected finite limits";
    elseif (! (low < high))
      why = "expected min below max";
    elseif (! isfinite (high - low))
      why = "the span from min to max is beyond the largest number of volts";
    endif
    if (! isempty (why))
      error ("velqoio:database", "velqoio: %s.ranges row %d, [%.17g, %.17g]: %s", where, r,
             low, high, why);
    endif
  endfor
endfunction

function caps = capabilities (board)
  outputs = struct ("Size", 0, "Ranges", zeros (0, 2));
  if (isfield (board, "analogOutputs"))
    outputs.Size = board.analogOutputs.channels;
    if (isfield (board.analogOutputs, "ranges") && ! isempty (board.analogOutputs.ranges))
      outputs.Ranges = reshape (board.analogOutputs.ranges, [], 2);
    endif
  endif
  caps = struct ("AnalogOutputs", outputs);
  for [value, key] = board
    if (! any (strcmp (key, {"name", "description", "analogOutputs"})))
      caps.(field_name (key)) = further (value);
    endif
  endfor
endfunction

## Nested capabilities keep the naming of the top level.
function value = further (value)
  if (isstruct (value) && isscalar (value))
    fields = fieldnames (value);
    renamed = struct ();
    for k = 1:numel (fields)
      renamed.(field_name (fields{k})) = further (value.(fields{k}));
    endfor
    value = renamed;
  endif
endfunction

function name = field_name (key)
  switch (key)
    case "channels"
      name = "Size";
    case "ranges"
      name = "Ranges";
    otherwise
      name = [upper(key(1)), key(2:end)];
  endswitch
endfunction

function text = listed (names, source)
  if (isempty (names))
    text = sprintf ("no boards in %s", source);
    return;
  endif
  text = sprintf ("boards in %s: %s", source, strjoin (names(1:min (10, end)), ", "));
  if (numel (names) > 10)
    text = sprintf ("%s and %d more", text, numel (names) - 10);
  endif
endfunction

function text = shown (value)
  text = sprintf ("%s %s", class (value), strjoin (arrayfun (@num2str, size (value), ...
                                                            "UniformOutput", false), "x"));
endfunction
