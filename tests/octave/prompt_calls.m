## The module's command-line form at Octave's prompt, against velqo-host call.

%!function sizes = host_call (literals)
%!  ## The sizes vector velqo-host call prints for the same values.
%!  [status, out] = system (sprintf ("%s call %s", getenv ("VELQO_HOST_EXE"),
%!                                   strjoin (cellfun (@(l) ["\"" l "\""], literals,
%!                                                     "UniformOutput", false), " ")));
%!  assert (status == 0, "velqo-host call: %s", out);
%!  rows = regexp (out, '^\s*(\d+)\s+(-?\d+)\s', "tokens", "lineanchors");
%!  sizes = cellfun (@(r) str2double (r{2}), rows)(:);
%!endfunction

%!test
%! ## Both command-line cases, and dialog values of other classes, as the
%! ## interpreter gives them, element by element.
%! cases = {{"[]", "[]", "[]", "0"},
%!          {"[]", "[]", "[]", "0", "0.001", "'PCI-6208'", "768", "[]", "[1 2]", "1", "2", "[0 5]", "0"},
%!          {"[]", "[]", "[]", "int32(0)", "single(0.01)", "'VQ-AO16'", "uint16(0)", "int8([1 0])", ...
%!           "int32([1 3 5 16])", "uint8(2)", "logical(1)", "[]", "single(0)"},
%!          {"[]", "[]", "[]", "0", "[0.01 0.005]", "''", "0", "[]", "[1;2;3]", "1", "1", "[]", "[]"}};
%! for k = 1:numel (cases)
%!   args = cellfun (@eval, cases{k}, "UniformOutput", false);
%!   sizes = velqoao (args{:});
%!   expected = host_call (cases{k});
%!   assert (numel (expected), 38);
%!   assert (isequal (sizes, expected), "case %d: %s, velqo-host call gives %s", k,
%!           mat2str (sizes'), mat2str (expected'));
%! endfor

%!test
%! ## With no left-hand argument the sizes vector is Octave's ans.
%! velqoao ([], [], [], 0, 0.001, "PCI-6208", 768, [], [1 2], 1, 2, [0 5], 0);
%! assert (ans(8), 9);

%!error <velqoao: MEX level2 S-function "velqoao" must be called with at least 4 right hand arguments> velqoao ([], [], [])
%!error <velqoao: MEX level2 S-function "velqoao" called with too many left hand arguments> [a, b] = velqoao ([], [], [], 0)
%!error <must be called with at least 4 right hand arguments> [a, b] = velqoao ([], [], [])
%!error <The 4th right hand argument, FLAG, passed to MEX level2 S-function "velqoao" must be an integer> velqoao ([], [], [], [0 0])
%!error <FLAG, passed to .* must be an integer> velqoao ([], [], [], 0.5)
%!error <FLAG, passed to .* must be an integer> velqoao ([], [], [], 4294967296)
%!error <FLAG, passed to .* must be an integer> velqoao ([], [], [], complex (0, 0))
%!error <FLAG, passed to .* must be an integer> velqoao ([], [], [], "0")
%!error <FLAG, passed to .* must be an integer> velqoao ([], [], [], true)
%!error <FLAG, passed to .* must be an integer> velqoao ([], [], [], NaN)
%!error <velqoao: Invalid flag passed to MEX level2 S-function "velqoao"> velqoao ([], [], [], 1)
%!error <Invalid flag passed to> velqoao ([], [], [], int8 (3))

%!test
%! ## FLAG -0 and FLAG of other numeric classes are 0.
%! for flag = {-0, int32(0), single(0), uint64(0)}
%!   sizes = velqoao ([], [], [], flag{1});
%!   assert (sizes(20), 5200229);
%! endfor

%!test
%! ## A host record argument typed in is the host's only with the version bit
%! ## for bit; anything near it is a command-line call.
%! for record = {[0; 5200229.5], [0; 5200229; 0], [1; 5200229]}
%!   sizes = velqoao ([], record{1}, [], 0);
%!   assert (sizes(20), 5200229);
%! endfor

%!error <the number of columns 4294967296 of an array does not fit the 32-bit counts of velqoao> velqoao ([], [], [], zeros (0, 2^32))
%!error <the number of elements 2147483648 of an array does not fit> velqoao ([], [], [], 0, 0.001, "PCI-6208", 768, [], 1:2^31, 1, 2, [0 5], 0)

%!test
%! ## Each call's stand-alone record and arrays go back when it returns.
%! rss = @() str2double (regexp (fileread ("/proc/self/status"), 'VmRSS:\s*(\d+)', "tokens", "once"){1});
%! args = {[], [], [], 0, 0.001, "PCI-6208", 768, [], [1 2], 1, 2, [0 5], 0};
%! for k = 1:1000
%!   velqoao (args{:});
%! endfor
%! before = rss ();
%! for k = 1:10000
%!   velqoao (args{:});
%! endfor
%! assert (rss () - before < 1024, sprintf ("resident memory grew by %d KiB", rss () - before));
