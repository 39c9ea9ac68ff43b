// The converter's usage screen, printed when its arguments or its configuration cannot be used.
#pragma once

// Prints the usage screen to standard output: syntax, the one argument described, the purpose,
// the configuration keywords and the provenance of the program, between 79-dash separators.
void PrintUsage();
