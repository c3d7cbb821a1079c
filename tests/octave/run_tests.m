## Runs the %!test blocks of one file with this build's MEX files and the
## Octave sources on the path: octave-cli run_tests.m MEXDIR FILE.
## The exit status is 1 when a block fails, so that CTest fails the test.
1;
args = argv ();
if (numel (args) != 2)
  fprintf (stderr, "usage: octave-cli run_tests.m MEXDIR FILE\n");
  exit (2);
endif
[folder, name] = fileparts (args{2});
here = fileparts (mfilename ("fullpath"));
addpath (args{1}, fullfile (here, "..", "..", "platform", "octave"), here, folder);
[passed, total] = test (args{2}, "quiet", stdout);
printf ("%s: %d of %d passed\n", name, passed, total);
exit (double (total == 0 || passed != total));
