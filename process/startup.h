// Start-up of the daemon: command line, foreground run, stop on a signal.
#pragma once

int korvane_main(int argc, char** argv);
