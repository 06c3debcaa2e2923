#pragma once
// A text replacement and a directory lister of the older code base. Plain
// functions; traverse_dir changes the process's working directory, so call it
// only where nothing else relies on that.

#include <string>
#include <vector>

// Replaces the first occurrence of from by to, from the start of the text
// each time, until none is left: an occurrence that a replacement forms with
// its neighbours is replaced too. An empty from leaves the text as it is;
// a to that holds from (which would never end) gets one left-to-right pass.
std::string StringReplace(std::string text, std::string from, std::string to);

// Empties names, then lists the directory (a station path, taken through the
// system root): every entry whose type lacks the directory bit (4) and whose
// name does not begin with ".", in the order the system lists them. Makes the
// directory the working directory. false when it cannot be opened.
bool traverse_dir(const std::string& path, std::vector<std::string>& names);
