// What Brisel_Inspect tells the operator on standard error: one line a message,
// "Brisel_Inspect: <text>\n", after what standard output holds so far. A name in a message is
// anything a file system or a file allows, so every line is written with its control
// characters and the bytes of no valid UTF-8 character escaped ("\n", "\x1b"): a name cannot
// end its line and forge one of its own, nor send a terminal a command. Standard output keeps
// names as they are.
#pragma once

#include <string>

namespace brisel {

// Prints "Brisel_Inspect: <path>: <text>\n" on standard error, escaped as above. Never fails.
void Tell(const std::string& path, const std::string& text);

// Prints "Brisel_Inspect: <text>\n" on standard error, escaped as above. Never fails.
void Tell(const std::string& text);

}  // namespace brisel
