// The converter's usage screen, printed when its arguments or its configuration cannot be used.
#pragma once

// Prints the usage screen to standard output: syntax, the one argument described, the purpose,
// the configuration keywords and the provenance of the program, between 79-dash separators.
void PrintUsage();

// Prints what --help adds after the usage screen: the keys and settings the screen does not
// list (skip converted, ignore names, lamp, longitude, BRISEL_THREADS), the signals and the exit
// statuses, in the screen's 15-column layout, ending with a separator.
void PrintHelpNotes();
