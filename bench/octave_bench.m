## The module's calls through GNU Octave, for scripts/bench-octave: one line
## per figure, "name nanoseconds", each the best of five runs.
## octave-cli bench/octave_bench.m MEXDIR [quick]
1;
args = argv ();
addpath (args{1}, fullfile (fileparts (mfilename ("fullpath")), "..", "octave"));
quick = numel (args) > 1;
scale = 1;
if (quick)
  scale = 0.01;
endif
block = struct ("SampleTime", 0.001, "DrvName", "PCI-6208", "DrvAddress", 768,
                "DrvOptions", [], "Channels", [1 2], "RangeMode", 1, "VoltRange", 2,
                "InitialValue", [0 5], "FinalValue", 0);
best = @(f) min (arrayfun (@(k) f (), 1:5));

## A flag-104 call: what 100,000 more steps of one block cost, per step.
steps = round (100000 * scale);
function t = simulation (blocks, steps)
  tic ();
  velqo_block (blocks, steps);
  t = toc ();
endfunction
velqo_block (block, 0);
t = best (@() simulation (block, steps)) - best (@() simulation (block, 0));
printf ("outputs %.1f\n", 1e9 * t / steps);

## The initialization call at the prompt.
calls = round (10000 * scale);
values = {[], [], [], 0, 0.001, "PCI-6208", 768, [], [1 2], 1, 2, [0 5], 0};
function t = prompt_calls (values, calls)
  tic ();
  for k = 1:calls
    velqoao (values{:});
  endfor
  t = toc ();
endfunction
printf ("initialize %.1f\n", 1e9 * best (@() prompt_calls (values, calls)) / calls);

## 1,000 blocks over 1,000 steps, per block-step.
blocks = repmat (block, 1, 1000);
steps = round (1000 * scale);
printf ("simulation %.1f\n", 1e9 * best (@() simulation (blocks, steps)) / (1000 * steps));
