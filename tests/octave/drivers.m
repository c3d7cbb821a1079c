## The driver velqoio in Octave, and drivers of one's own, as the module asks them.

%!function block = one_block (name, channels)
%!  block = struct ("SampleTime", 0.01, "DrvName", name, "DrvAddress", 0, "DrvOptions", [],
%!                  "Channels", channels, "RangeMode", 1, "VoltRange", 1, "InitialValue", [],
%!                  "FinalValue", []);
%!endfunction

%!function folder = driver_folder (body)
%!  ## A velqoio.m of one's own, first on the path until the test removes it.
%!  folder = tempname ();
%!  mkdir (folder);
%!  fid = fopen (fullfile (folder, "velqoio.m"), "w");
%!  fprintf (fid, "function caps = velqoio (varargin)\n%s\nendfunction\n", body);
%!  fclose (fid);
%!  addpath (folder);
%!endfunction

%!function remove_driver (folder)
%!  rmpath (folder);
%!  confirm_recursive_rmdir (false, "local");
%!  rmdir (folder, "s");
%!endfunction

%!test
%! ## Every board as velqo-host's own driver lists it: the channel count and
%! ## the voltage ranges, from the same database.
%! [status, out] = system ([getenv("VELQO_HOST_EXE") " boards"]);
%! assert (status, 0);
%! listed = regexp (out, '\n(\S+)\n[^\n]*\n  analog outputs: (\d+) channels', "tokens");
%! assert (numel (listed) > 1);
%! for k = 1:numel (listed)
%!   caps = velqoio ("GetIOCaps", listed{k}{1});
%!   assert (isequal (caps.AnalogOutputs.Size, str2double (listed{k}{2})), listed{k}{1});
%!   section = regexp (out, ['\n' regexptranslate("escape", listed{k}{1}) '\n(.*?)(\n\n|$)'], "tokens", "once"){1};
%!   ranges = regexp (section, '\d+: (\S+) to (\S+) V', "tokens");
%!   expected = reshape (str2double ([ranges{:}]), 2, [])';
%!   assert (isequal (caps.AnalogOutputs.Ranges, expected), listed{k}{1});
%! endfor

%!test
%! ## Further capabilities are fields with the first letter capitalised.
%! caps = velqoio ("GetIOCaps", "VQ-MF1612");
%! assert (caps.Resolution, 12);
%! assert (caps.AnalogInputs.Size, 16);
%! assert (rows (caps.AnalogInputs.Ranges), 5);

%!error <velqoio: unknown board 'NOPE' \(boards in .*: PCI-6208, VQ-AO16> velqoio ("GetIOCaps", "NOPE")
%!error <velqoio: unknown command 'GetCaps' \(the driver answers GetIOCaps\)> velqoio ("GetCaps", "PCI-6208")
%!error <velqoio: expected 2 arguments, a command and a board name, got 1> velqoio ("GetIOCaps")
%!error <velqoio: the board name must be text, not double 1x1> velqoio ("GetIOCaps", 5)
%!error <velqoio: function called with too many outputs> [a, b] = velqoio ("GetIOCaps", "PCI-6208")

%!test
%! ## A database of one's own through VELQO_BOARDS: the module checks the
%! ## channels against its board.
%! file = [tempname() ".json"];
%! fid = fopen (file, "w");
%! fputs (fid, '{"boards": [{"name": "MY-BOARD", "analogOutputs": {"channels": 3, "ranges": [[0, 10]]}}]}');
%! fclose (fid);
%! old = getenv ("VELQO_BOARDS");
%! setenv ("VELQO_BOARDS", file);
%! unwind_protect
%!   ok = velqo_block (one_block ("MY-BOARD", [1 3]), 2).blocks{1};
%!   beyond = velqo_block (one_block ("MY-BOARD", [1 4]), 2).blocks{1};
%! unwind_protect_cleanup
%!   setenv ("VELQO_BOARDS", old);
%!   delete (file);
%! end_unwind_protect
%! assert (isempty (ok.error));
%! assert (ok.stepsRun, 2);
%! assert (beyond.error.message, 'Analog Output channels must be between 1 and 3 for board "MY-BOARD"');

%!test
%! ## A board name of 79 characters, the most the block reads: whole in the
%! ## parameter check's message and in the code-generation settings.
%! name = ["VQ-" repmat("x", 1, 75) "9"];
%! file = [tempname() ".json"];
%! fid = fopen (file, "w");
%! fprintf (fid, '{"boards": [{"name": "%s", "analogOutputs": {"channels": 2, "ranges": [[0, 10]]}}]}', name);
%! fclose (fid);
%! old = getenv ("VELQO_BOARDS");
%! setenv ("VELQO_BOARDS", file);
%! unwind_protect
%!   ok = velqo_block (one_block (name, [1 2]), 1).blocks{1};
%!   beyond = velqo_block (one_block (name, 3), 1).blocks{1};
%! unwind_protect_cleanup
%!   setenv ("VELQO_BOARDS", old);
%!   delete (file);
%! end_unwind_protect
%! assert (numel (name), 79);
%! assert (ok.codeGeneration(1).value, {name});
%! assert (beyond.error.message, ['Analog Output channels must be between 1 and 2 for board "' name '"']);

%!test
%! ## A database whose names the block could not ask for is refused whole.
%! file = [tempname() ".json"];
%! old = getenv ("VELQO_BOARDS");
%! setenv ("VELQO_BOARDS", file);
%! unwind_protect
%!   cases = {sprintf('{"boards": [{"name": "%s"}]}', repmat ("A", 1, 80)), "the name has 80 characters";
%!            '{"boards": [{"name": "B"}, {"name": "B"}]}', "a second board named 'B'";
%!            '{"boards": [{"name": ""}]}', "expected a name"};
%!   for k = 1:rows (cases)
%!     fid = fopen (file, "w");
%!     fputs (fid, cases{k, 1});
%!     fclose (fid);
%!     try
%!       velqoio ("GetIOCaps", "B");
%!       error ("no error for %s", cases{k, 1});
%!     catch err
%!       assert (strfind (err.message, cases{k, 2}));
%!     end_try_catch
%!   endfor
%! unwind_protect_cleanup
%!   setenv ("VELQO_BOARDS", old);
%!   delete (file);
%! end_unwind_protect

%!test
%! ## Drivers of one's own that answer badly: each ends in the module's
%! ## message or in the driver's own error, at the parameter check.
%! cases = {"caps = struct ('AnalogOutputs', {});", ...
%!          'The driver velqoio returned no AnalogOutputs for board "PCI-6208"';
%!          "caps = struct ('AnalogOutputs', struct ('Size', {}));", ...
%!          'The driver velqoio returned no valid AnalogOutputs.Size for board "PCI-6208"';
%!          "caps = 8;", 'The driver velqoio returned no AnalogOutputs for board "PCI-6208"';
%!          "error ('mydriver:offline', 'my driver: board offline');", "my driver: board offline";
%!          "", "'caps' undefined"};
%! for k = 1:rows (cases)
%!   folder = driver_folder (cases{k, 1});
%!   unwind_protect
%!     b = velqo_block (one_block ("PCI-6208", 1), 2).blocks{1};
%!   unwind_protect_cleanup
%!     remove_driver (folder);
%!   end_unwind_protect
%!   assert (b.error.flag == 112 && strncmp (b.error.message, cases{k, 2}, numel (cases{k, 2})),
%!           "driver '%s': %s at %d", cases{k, 1}, b.error.message, b.error.flag);
%!   assert (b.cleanedUp);
%! endfor

%!test
%! ## Limits and counts that JSON's null, NaN and Infinity (which jsondecode
%! ## reads as numbers) or too large a span give are refused as the board
%! ## database refuses them, before the block sees them.
%! file = [tempname() ".json"];
%! old = getenv ("VELQO_BOARDS");
%! setenv ("VELQO_BOARDS", file);
%! board = @(outputs) sprintf ('{"boards": [{"name": "B"}, {"name": "C", "analogOutputs": %s}]}',
%!                             outputs);
%! unwind_protect
%!   cases = {'{"channels": 2, "ranges": [[0, 10], [0, null]]}', "ranges row 2, \\[0, NaN\\]: expected finite limits";
%!            '{"channels": 2, "ranges": [[NaN, 10]]}', "ranges row 1, \\[NaN, 10\\]: expected finite limits";
%!            '{"channels": 2, "ranges": [[-Infinity, 10]]}', "expected finite limits";
%!            '{"channels": 2, "ranges": [[-1.7e308, 1.7e308]]}', "the span from min to max is beyond";
%!            '{"channels": 2, "ranges": [[5, 5]]}', "row 1, \\[5, 5\\]: expected min below max";
%!            '{"channels": 2, "ranges": [0, 10]}', "expected a list of \\[min, max\\] pairs";
%!            '{"channels": 2, "ranges": [[0, "10"]]}', "expected a list of \\[min, max\\] pairs";
%!            '{"channels": NaN, "ranges": [[0, 10]]}', "channels: expected a whole number of channels";
%!            '{"channels": 2.5}', "channels: expected a whole number of channels";
%!            '{"ranges": [[0, 10]]}', "expected an object with \"channels\""};
%!   for k = 1:rows (cases)
%!     fid = fopen (file, "w");
%!     fputs (fid, board (cases{k, 1}));
%!     fclose (fid);
%!     try
%!       velqoio ("GetIOCaps", "B");
%!       error ("no error for %s", cases{k, 1});
%!     catch err
%!       assert (! isempty (regexp (err.message, ["board 2 \\(C\\): analogOutputs.*" cases{k, 2}])),
%!               "%s: %s", cases{k, 1}, err.message);
%!     end_try_catch
%!   endfor
%! unwind_protect_cleanup
%!   setenv ("VELQO_BOARDS", old);
%!   delete (file);
%! end_unwind_protect
