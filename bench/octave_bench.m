## The module's calls through GNU Octave beside the same through the stand-in
## host, as scripts/bench-octave runs it:
##   octave-cli bench/octave_bench.m MEXDIR STANDIN.json [quick]
## STANDIN.json is velqo_bench's output for outputs_blockHost,
## initialize_standalone and simulate/1000. Each Octave figure is the best of
## five runs.
1;

function t = simulation (blocks, steps)
  tic ();
  velqo_block (blocks, steps);
  t = toc ();
endfunction

function t = prompt_calls (values, calls)
  tic ();
  for k = 1:calls
    velqoao (values{:});
  endfor
  t = toc ();
endfunction

## The best real time of a stand-in row in ns, divided by `per`.
function ns = standin (runs, name, per)
  best = Inf;
  for k = 1:numel (runs)
    run = runs{k};
    if (strncmp (run.name, name, numel (name)) && ! isfield (run, "aggregate_name"))
      scale = struct ("ns", 1, "us", 1e3, "ms", 1e6, "s", 1e9).(run.time_unit);
      best = min (best, run.real_time * scale / per);
    endif
  endfor
  ns = best;
endfunction

args = argv ();
addpath (args{1}, fullfile (fileparts (mfilename ("fullpath")), "..", "platform", "octave"));
runs = jsondecode (fileread (args{2})).benchmarks;
if (isstruct (runs))
  runs = num2cell (runs);
endif
scale = 1;
if (numel (args) > 2)
  scale = 0.01;
endif
best = @(f) min (arrayfun (@(k) f (), 1:5));
block = struct ("SampleTime", 0.001, "DrvName", "PCI-6208", "DrvAddress", 768,
                "DrvOptions", [], "Channels", [1 2], "RangeMode", 1, "VoltRange", 2,
                "InitialValue", [0 5], "FinalValue", 0);

## A flag-104 call: what more steps of one block cost, per step.
steps = round (100000 * scale);
velqo_block (block, 0);
outputs = 1e9 * (best (@() simulation (block, steps)) - best (@() simulation (block, 0))) / steps;

## The initialization call at the prompt, Octave's own call into a MEX file
## included.
calls = round (10000 * scale);
values = {[], [], [], 0, 0.001, "PCI-6208", 768, [], [1 2], 1, 2, [0 5], 0};
initialize = 1e9 * best (@() prompt_calls (values, calls)) / calls;

## 1,000 blocks over 1,000 steps, set-up and the driver's queries included,
## per block-step.
steps = round (1000 * scale);
blocks = repmat (block, 1, 1000);
simulate = 1e9 * best (@() simulation (blocks, steps)) / (1000 * steps);

table = {"flag-104 call", outputs, standin(runs, "outputs_blockHost", 1);
        "initialization call", initialize, standin(runs, "initialize_standalone", 1);
        "1,000-block simulation, per block-step", simulate, ...
        standin(runs, "simulate/1000/", 1000 * 1000)};
if (scale < 1)
  ## Runs this short only show that every row runs: differences of a few
  ## milliseconds may even come out below zero.
  printf ("quick runs: the figures are not measurements\n");
endif
printf ("%-40s %12s %12s %8s\n", "ns", "Octave", "stand-in", "ratio");
for k = 1:rows (table)
  printf ("%-40s %12.1f %12.1f %8.1f\n", table{k, :}, table{k, 2} / table{k, 3});
endfor
