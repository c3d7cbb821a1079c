## Whole simulations from Octave through velqo_block, against velqo-host simulate.

%!function report = host_simulate (model)
%!  [status, out] = system (sprintf ("%s simulate --json --sizes --quiet '%s' 2>/dev/null",
%!                                   getenv ("VELQO_HOST_EXE"), model));
%!  report = jsondecode (out);
%!endfunction

%!function list = as_cell (value)
%!  if (iscell (value))
%!    list = value(:)';
%!  else
%!    list = num2cell (value(:)');
%!  endif
%!endfunction

%!function check_same (ours, theirs, where)
%!  ## What both reports hold, field by field; JSON lists decode as columns,
%!  ## null and empty lists as []. The simulated board is velqo-host's own.
%!  if (isempty (theirs) && isempty (ours))
%!    return;
%!  endif
%!  if (isstruct (theirs) || iscell (theirs))
%!    ours = as_cell (ours);
%!    theirs = as_cell (theirs);
%!    assert (numel (ours) == numel (theirs), "%s: %d elements, velqo-host gives %d", where,
%!            numel (ours), numel (theirs));
%!    for k = 1:numel (theirs)
%!      if (isstruct (theirs{k}))
%!        for [value, key] = theirs{k}
%!          if (any (strcmp (key, {"file", "boards", "exitStatus", "interruptedAt", ...
%!                                 "errorDialogs", "memoryBreaches", "boardOutputs"})))
%!            continue;
%!          endif
%!          assert (isfield (ours{k}, key), [where "." key " missing"]);
%!          check_same (ours{k}.(key), value, sprintf ("%s(%d).%s", where, k, key));
%!        endfor
%!      else
%!        check_same (ours{k}, theirs{k}, sprintf ("%s{%d}", where, k));
%!      endif
%!    endfor
%!  elseif (ischar (theirs) && isnumeric (ours))
%!    ## JSON holds Inf and NaN as texts.
%!    assert (isequaln (ours, str2double (theirs)), "%s: %g, velqo-host gives '%s'", where, ours,
%!            theirs);
%!  elseif (ischar (theirs))
%!    ## The driver names its database as it found it.
%!    source = @(text) regexprep (text, '\(boards in [^:]*:', "(boards in DATABASE:");
%!    assert (strcmp (source (ours), source (theirs)), "%s: '%s', velqo-host gives '%s'",
%!            where, ours, theirs);
%!  elseif (islogical (theirs))
%!    assert (isequal (logical (ours), theirs), "%s differs", where);
%!  else
%!    assert (isequal (double (ours(:)), double (theirs(:))), "%s: %s, velqo-host gives %s",
%!            where, mat2str (ours), mat2str (theirs));
%!  endif
%!endfunction

%!shared examples
%! examples = fullfile (fileparts (which ("velqoio")), "..", "..", "examples");

%!test
%! ## Two boards, a tunable change applied and one refused: the same report.
%! model = fullfile (examples, "two-boards.model");
%! ours = velqo_block (model);
%! check_same (ours, host_simulate (model), "report");
%! assert (ours.blocks{1}.runtimeParameters(2).parameters(3).values, 3);
%! assert (ours.persistentBlocksLeft, 0);

%!test
%! ## Each usual mistake stops its block at the same call with the same text.
%! for name = {"no-board", "channel-beyond-board", "signal-mode-out-of-bounds", ...
%!             "range-out-of-bounds", "range-change-out-of-bounds", "initial-value-length"}
%!   model = fullfile (examples, [name{1} ".model"]);
%!   check_same (velqo_block (model), host_simulate (model), name{1});
%! endfor

%!test
%! ## A struct of the nine values, a step count and a change as the model
%! ## format gives one.
%! block = struct ("SampleTime", 0.01, "DrvName", "VQ-AO16", "DrvAddress", 0,
%!                 "DrvOptions", [1 0], "Channels", [1 3 5 16], "RangeMode", 2,
%!                 "VoltRange", 1, "InitialValue", [], "FinalValue", 0);
%! block.Changes = struct ("Step", 5, "Parameter", "VoltRange", "Value", 5);
%! r = velqo_block (block, 20);
%! b = r.blocks{1};
%! assert (isempty (b.error));
%! assert (b.stepsRun, 20);
%! assert ([b.runtimeParameters.fromStep], 5);
%! assert (b.runtimeParameters(1).parameters(1).values, [0 2 4 15]);
%! assert (b.runtimeParameters(2).parameters(3).values, 4);
%! assert (strcmp (b.changes.outcome, "applied"));
%! assert ({b.codeGeneration.name}, {"DrvName", "DrvAddress", "DrvOptions"});
%! assert (b.codeGeneration(3).value, [1 0]);
%! assert (b.cleanedUp);

%!test
%! ## The driver's error ends the module's call as an Octave error does: the
%! ## block stops at the check with velqoio's own text.
%! block = struct ("SampleTime", 0.01, "DrvName", "NO-SUCH-BOARD", "DrvAddress", 0,
%!                 "DrvOptions", [], "Channels", 1, "RangeMode", 1, "VoltRange", 1,
%!                 "InitialValue", [], "FinalValue", []);
%! b = velqo_block (block, 3).blocks{1};
%! assert (b.error.flag, 112);
%! assert (regexp (b.error.message, "^velqoio: unknown board 'NO-SUCH-BOARD' \\(boards in .*boards.json: PCI-6208, VQ-AO16"));
%! assert (b.stepsRun, 0);
%! assert (b.cleanedUp);

%!test
%! ## A host whose port-count setter refuses: the block shows its fatal-error
%! ## dialog through Octave's own errordlg, which prints it in a terminal, and
%! ## the host stops it at its initialization call.
%! block = struct ("SampleTime", 0.01, "DrvName", "PCI-6208", "DrvAddress", 0,
%!                 "DrvOptions", [], "Channels", 1, "RangeMode", 1, "VoltRange", 1,
%!                 "InitialValue", [], "FinalValue", []);
%! out = evalc ("r = velqo_block (block, 3, 'RefuseInputPorts', true);");
%! assert (strfind (out, "Fatal Error"));
%! assert (strfind (out, "S-function 'velqoao' in block 'velqo_block/block 1' is setting or clearing the direct feedthrough flag for port 1."));
%! assert (r.blocks{1}.error.flag, 0);
%! assert (r.blocks{1}.error.message, "fatal error flag set");

%!test
%! ## Options of text, struct or cell have no real data: the checked writer stops at them and
%! ## nothing of them is written; empty, they are written with no rows.
%! block = struct ("SampleTime", 0.01, "DrvName", "PCI-6208", "DrvAddress", 0,
%!                 "DrvOptions", [], "Channels", 1, "RangeMode", 1, "VoltRange", 1,
%!                 "InitialValue", [], "FinalValue", []);
%! b = repmat (block, 1, 5);
%! [b.DrvOptions] = deal ("xy", "", uint8([200 7]), struct ("a", 1), {1, 2});
%! r = velqo_block (b, 1);
%! for k = [1 4 5]
%!   assert (r.blocks{k}.error.flag, 119);
%!   assert (r.blocks{k}.error.message, "Invalid value (NULL) passed to ssWriteRTWNameValuePair");
%!   assert (isempty (r.blocks{k}.codeGeneration));
%! endfor
%! assert (isempty (r.blocks{2}.error));
%! assert (r.blocks{2}.codeGeneration(3).rows, 0);
%! assert (r.blocks{3}.codeGeneration(3).value, [200 7]);

%!test
%! ## Lifecycles one after another, each its own call into velqo_block:
%! ## what the module makes persistent goes back at cleanup.
%! rss = @() str2double (regexp (fileread ("/proc/self/status"), 'VmRSS:\s*(\d+)', "tokens", "once"){1});
%! blocks = velqo_model (fullfile (examples, "two-boards.model"));
%! for k = 1:50
%!   velqo_block (blocks, 1);
%! endfor
%! before = rss ();
%! for k = 1:500
%!   r = velqo_block (blocks, 1);
%! endfor
%! assert (r.persistentBlocksLeft, 0);
%! assert (rss () - before < 2048, sprintf ("resident memory grew by %d KiB", rss () - before));

%!test
%! ## Dialog values of other classes and an empty SampleTime, as Octave hands
%! ## them over: the report of velqo-host simulate for the same literals.
%! model = [tempname() ".model"];
%! fid = fopen (model, "w");
%! fputs (fid, ["steps = 4\n" ...
%!              "[block Classes]\nSampleTime = single(0.01)\nDrvName = 'PCI-6208'\n" ...
%!              "DrvAddress = uint16(768)\nDrvOptions = int8([1 0])\nChannels = [1 2]\n" ...
%!              "RangeMode = int32(1)\nVoltRange = uint8(2)\nInitialValue = [0 5]\n" ...
%!              "FinalValue = 0\nat 2: VoltRange = uint8(3)\nat 3: InitialValue = single([1 2])\n" ...
%!              "[block Empty time]\nSampleTime = []\nDrvName = 'VQ-AO16'\nDrvAddress = 0\n" ...
%!              "DrvOptions = []\nChannels = int32([1 2])\nRangeMode = logical(1)\n" ...
%!              "VoltRange = 1\nInitialValue = []\nFinalValue = []\n" ...
%!              "[block Logical channels]\nSampleTime = [0.01 0.005]\nDrvName = 'VQ-AO16'\n" ...
%!              "DrvAddress = 0\nDrvOptions = []\nChannels = logical([1 1])\nRangeMode = 1\n" ...
%!              "VoltRange = 1\nInitialValue = int32(0)\nFinalValue = []\n"]);
%! fclose (fid);
%! unwind_protect
%!   ours = velqo_block (model);
%!   check_same (ours, host_simulate (model), "report");
%! unwind_protect_cleanup
%!   delete (model);
%! end_unwind_protect
%! assert (ours.blockErrors > 0);

%!test
%! ## A JSON model as velqo-host reads it: the same blocks, changes and lines.
%! model = fullfile (examples, "two-boards.json");
%! ours = velqo_block (model);
%! check_same (ours, host_simulate (model), "report");
%! text = velqo_block (fullfile (examples, "two-boards.model"));
%! assert (ours.model, "two-boards");
%! assert (numel (ours.blocks), numel (text.blocks));
%! assert ([ours.blocks{2}.changes.line], [35 36]);

%!test
%! ## JSON models velqo-host refuses are refused here too.
%! cases = {"{\"steps\": 2, \"extra\": 1, \"blocks\": []}", "unknown key \"extra\" in a model"
%!          "{\"blocks\": []}", "no block"
%!          "[1, 2]", ""
%!          "{\"steps\": -1, \"blocks\": [{\"name\": \"A\"}]}", "steps must be a whole number"
%!          "{\"blocks\": [{\"name\": \"A\", \"dialog\": {\"SampleTime\": 1}}]}", ...
%!          "SampleTime must be a literal in a JSON text"
%!          "{\"blocks\": [{\"name\": \"A\", \"dialog\": {\"SampleTime\": \"1\"}}]}", ...
%!          "block A has no DrvName"
%!          "{\"blocks\": [{\"name\": \"A\", \"colour\": 1}]}", "unknown key \"colour\" in a block"
%!          "{\"blocks\": [{\"name\": \"A/B\"}]}", "block name \"A/B\" has one of"
%!          "{\"blocks\": [{\"name\": \" A\"}]}", "begins or ends with a space"
%!          "{\"blocks\": [{\"name\": \"A\", \"dialog\": {\"Speed\": \"1\"}}]}", ...
%!          "unknown parameter Speed"};
%! for k = 1:rows (cases)
%!   model = [tempname() ".json"];
%!   fid = fopen (model, "w");
%!   fputs (fid, cases{k, 1});
%!   fclose (fid);
%!   unwind_protect
%!     if (isempty (cases{k, 2}))
%!       ## Not an object: read as the text form, which refuses it as well.
%!       fail ("velqo_model (model)", "velqo_model");
%!     else
%!       fail ("velqo_model (model)", regexptranslate ("escape", cases{k, 2}));
%!     endif
%!   unwind_protect_cleanup
%!     delete (model);
%!   end_unwind_protect
%! endfor

%!test
%! ## An option without its value is an error, not ignored.
%! block = struct ("SampleTime", 0.01, "DrvName", "PCI-6208", "DrvAddress", 0,
%!                 "DrvOptions", [], "Channels", 1, "RangeMode", 1, "VoltRange", 1,
%!                 "InitialValue", [], "FinalValue", []);
%! fail ("velqo_block (block, 3, 'RefuseInputPorts')", "option 'RefuseInputPorts' needs a value");
%! fail ("velqo_block (block, 3, 'RefuseInputPorts', false, 'Colour')", "option 'Colour' needs a value");

%!test
%! ## Ctrl-C stops a run of any length: in a child Octave, the driver sends
%! ## SIGINT to its own process once the block has started, and the run
%! ## of 10^11 steps ends there instead of running on.
%! folder = tempname ();
%! mkdir (folder);
%! unwind_protect
%!   fid = fopen (fullfile (folder, "velqoio.m"), "w");
%!   fputs (fid, ["function caps = velqoio (varargin)\n" ...
%!                "  persistent sent\n" ...
%!                "  if (isempty (sent))\n" ...
%!                "    sent = true;\n" ...
%!                "    system (sprintf ('(sleep 0.5; kill -INT %d) &', getpid ()));\n" ...
%!                "  endif\n" ...
%!                "  caps = struct ('AnalogOutputs', struct ('Size', 8, 'Ranges', [0 10]));\n" ...
%!                "endfunction\n"]);
%!   fclose (fid);
%!   fid = fopen (fullfile (folder, "child.m"), "w");
%!   fputs (fid, ["block = struct ('SampleTime', 0.01, 'DrvName', 'B', 'DrvAddress', 0, " ...
%!                "'DrvOptions', [], 'Channels', 1, 'RangeMode', 1, 'VoltRange', 1, " ...
%!                "'InitialValue', [], 'FinalValue', []);\n" ...
%!                "velqo_block (block, 1e11);\n" ...
%!                "printf ('returned\\n');\n"]);
%!   fclose (fid);
%!   mexdir = fileparts (which ("velqo_block"));
%!   ## Bounded, so that a run that ignores the interrupt fails the test
%!   ## instead of running on; the child's status tells which.
%!   command = sprintf (["timeout -s KILL 60 %s --no-gui --norc --no-history " ...
%!                       "--eval \"addpath ('%s', '%s'); child\" 2>&1"],
%!                      fullfile (OCTAVE_HOME, "bin", "octave-cli"), folder, mexdir);
%!   [status, out] = system (command);
%!   assert (status != 137, "the run went on after Ctrl-C until it was killed");
%!   assert (isempty (strfind (out, "returned")), out);
%! unwind_protect_cleanup
%!   confirm_recursive_rmdir (false, "local");
%!   rmdir (folder, "s");
%! end_unwind_protect

%!test
%! ## Vectors of other classes by value, as Octave stores them: the channels
%! ## checked and registered, the options written as the reals they stand for,
%! ## each class by its own sign.
%! b = struct ("SampleTime", 0.01, "DrvName", "VQ-AO16", "DrvAddress", uint16(768),
%!             "DrvOptions", int8([1 -2]), "Channels", int32([1 16]), "RangeMode", logical(1),
%!             "VoltRange", single(2), "InitialValue", [], "FinalValue", []);
%! b(2) = b(1);
%! b(2).Channels = uint8([3 4]);
%! b(2).DrvOptions = uint32([3e9 7]);
%! b(3) = b(1);
%! b(3).Channels = "ab";
%! r = velqo_block (b, 2);
%! params = r.blocks{1}.runtimeParameters(1).parameters;
%! assert ({params(1:3).values}, {[0 15], 0, 1});
%! assert (r.blocks{1}.codeGeneration(3).value, [1 -2]);
%! assert (r.blocks{2}.runtimeParameters(1).parameters(1).values, [2 3]);
%! assert (r.blocks{2}.codeGeneration(3).value, [3e9 7]);
%! assert (r.blocks{3}.error.message,
%!         "Analog Output channels must be between 1 and 16 for board \"VQ-AO16\"");

%!test
%! ## Step counts are taken as velqo-host takes --steps: a whole number of 0 or
%! ## more that a 64-bit count holds; anything else names what it is.
%! block = struct ("SampleTime", 0.01, "DrvName", "PCI-6208", "DrvAddress", 0,
%!                 "DrvOptions", [], "Channels", 1, "RangeMode", 1, "VoltRange", 1,
%!                 "InitialValue", [], "FinalValue", []);
%! refused = {Inf, "Inf"; -Inf, "-Inf"; 1e300, "1e\\+300"; 2^63, "9.2233720368547758e\\+18";
%!            NaN, "NaN"; -5, "-5"; 2.5, "2.5"; "abc", "'abc'"; [1 2 3], "a double 1x3";
%!            1 + 2i, "a complex double 1x1"; {3}, "a cell 1x1"; true, "a logical 1x1"};
%! for k = 1:rows (refused)
%!   fail ("velqo_block (block, refused{k, 1})",
%!         ["the step count must be a whole number of 0 or more, not " refused{k, 2} "$"]);
%! endfor
%! assert (velqo_block (block, int8 (3)).blocks{1}.stepsRun, 3);
%! assert (velqo_block (block, 2^63 - 1024).blocks{1}.error.flag, 101);
%! block.Steps = -1;
%! fail ("velqo_block (block)", "block \"block 1\": Steps must be a whole number");
%! block.Steps = 2;
%! block.Changes = struct ("Step", 0.5, "Parameter", "VoltRange", "Value", 2);
%! fail ("velqo_block (block)", "block \"block 1\": the Step of a change must be a whole number");

%!test
%! ## A model that cannot be read is refused with its file's name.
%! model = [tempname() ".model"];
%! fid = fopen (model, "w");
%! fputs (fid, ["steps = 3\n# caf" char(233) "\n[block A]\n"]);
%! fclose (fid);
%! unwind_protect
%!   fail ("velqo_block (model)", [regexptranslate("escape", model) ":2: not valid UTF-8"]);
%! unwind_protect_cleanup
%!   delete (model);
%! end_unwind_protect
%! fail ("velqo_block (model)", [regexptranslate("escape", model) ": cannot read the model: "]);
%! fail ("velqo_model ()", "expected the model file");
%! fail ("velqo_model (['a' char(0) 'b.model'])", "\"a\\\\0b.model\" holds a NUL character");
%! big = [tempname() ".model"];
%! fid = fopen (big, "w");
%! fputs (fid, "steps = 99999999999999999999\n");
%! fclose (fid);
%! unwind_protect
%!   fail ("velqo_model (big)", ":1: steps must be a whole number of 0 or more");
%! unwind_protect_cleanup
%!   delete (big);
%! end_unwind_protect

%!function calls = host_trace (model)
%!  ## velqo-host's --trace lines as block, flag, step (NaN for none) and outcome.
%!  [~, out] = system (sprintf ("%s simulate --trace --quiet '%s' 2>/dev/null",
%!                              getenv ("VELQO_HOST_EXE"), model));
%!  lines = regexp (out, '^trace: [^\n]*', "match", "lineanchors");
%!  calls = struct ("block", {}, "flag", {}, "step", {}, "outcome", {});
%!  for k = 1:numel (lines)
%!    t = regexp (lines{k}, ['^trace: (?<block>.*?): (?:initialization call|flag (?<flag>\d+))' ...
%!                           ' \w+(?: at step (?<step>\d+))?(?: [^:]*)?: (?<outcome>.*)$'], "names",
%!                "dotexceptnewline");
%!    calls(end+1) = struct ("block", t.block, "flag", str2double (["0" t.flag]),
%!                           "step", str2double (t.step), "outcome", t.outcome);
%!  endfor
%!endfunction

%!test
%! ## Blocks of several rates, offsets and step counts with ties at a moment,
%! ## changes applied and refused at a tie, a constant block and one whose
%! ## sample time the host refuses: velqo_block makes velqo-host's calls in
%! ## velqo-host's order, the steps in time order across the rates.
%! dialog = @(time, board, address, options, channels, mode, range, initial, final) ...
%!   sprintf (["SampleTime = %s\nDrvName = '%s'\nDrvAddress = %d\nDrvOptions = %s\n" ...
%!             "Channels = %s\nRangeMode = %d\nVoltRange = %d\nInitialValue = %s\n" ...
%!             "FinalValue = %s\n"], time, board, address, options, channels, mode, range,
%!            initial, final);
%! text = ["steps = 6\n[block Fast]\n" ...
%!         dialog("0.002", "PCI-6208", 768, "[]", "[1 2]", 1, 2, "[0 5]", "0") ...
%!         "at 3: VoltRange = 4\n" ...
%!         "[block Slow]\nsteps = 4\n" ...
%!         dialog("[0.005 0.001]", "VQ-AO16", 0, "[1 0]", "[1 3]", 2, 1, "0", "[0 0]") ...
%!         "at 1: DrvAddress = 16\nat 2: FinalValue = [1 2]\n" ...
%!         "[block Constant]\n" dialog("Inf", "VQ-AO16", 0, "[]", "2", 1, 1, "[]", "[]") ...
%!         "[block Late]\nsteps = 3\n" ...
%!         dialog("[0.004 0.003]", "PCI-6208", 768, "[]", "1", 1, 1, "[]", "[]") ...
%!         "[block Unschedulable]\n" ...
%!         dialog("[0.01 0.02]", "PCI-6208", 768, "[]", "1", 1, 1, "[]", "[]")];
%! model = [tempname() ".model"];
%! fid = fopen (model, "w");
%! fputs (fid, text);
%! fclose (fid);
%! unwind_protect
%!   ours = velqo_block (model, [], "Trace", true);
%!   theirs = host_trace (model);
%!   check_same (rmfield (ours, "trace"), host_simulate (model), "report");
%! unwind_protect_cleanup
%!   delete (model);
%! end_unwind_protect
%! ## Every planned step of the four blocks that run: 6 + 4 + 1 + 3.
%! assert (sum ([theirs.flag] == 104), 14);
%! assert (numel (ours.trace), numel (theirs));
%! for k = 1:numel (theirs)
%!   step = ours.trace(k).step;
%!   if (isempty (step))
%!     step = NaN;
%!   endif
%!   assert (isequaln ({ours.trace(k).block, ours.trace(k).flag, step, ours.trace(k).outcome},
%!                     {theirs(k).block, theirs(k).flag, theirs(k).step, theirs(k).outcome}),
%!           "call %d: %s flag %d step %g, velqo-host: %s flag %d step %g", k,
%!           ours.trace(k).block, ours.trace(k).flag, step, theirs(k).block, theirs(k).flag,
%!           theirs(k).step);
%! endfor
%! ## At 0 ms the fast and the constant block, at 1 ms the slow one; each
%! ## step at its moment, the offset plus the step's periods.
%! outputs = ours.trace([ours.trace.flag] == 104);
%! assert ({outputs(1:3).block}, {"Fast", "Constant", "Slow"});
%! late = outputs(strcmp ({outputs.block}, "Late"));
%! assert ([late.time], 0.003 + 0.004 * [late.step], 1e-15);

%!test
%! ## Changes given out of step order are taken in step order, as a model
%! ## file lists them: each is applied at its own step.
%! b = struct ("SampleTime", 0.01, "DrvName", "VQ-AO16", "DrvAddress", 0, "DrvOptions", [1 0],
%!             "Channels", [1 3], "RangeMode", 2, "VoltRange", 1, "InitialValue", [],
%!             "FinalValue", 0);
%! b.Changes = struct ("Step", {5, 2}, "Parameter", {"VoltRange", "FinalValue"},
%!                     "Value", {5, 3});
%! r = velqo_block (b, 8).blocks{1};
%! assert ({r.changes.parameter; r.changes.outcome},
%!         {"FinalValue", "VoltRange"; "applied", "applied"});
%! assert ([r.runtimeParameters.fromStep], [2 5]);
%! assert (r.runtimeParameters(2).parameters(5).values, 3);
%! assert ({r.runtimeParameters(3).parameters([3 5]).values}, {4, 3});
