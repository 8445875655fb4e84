// The error-list window of the core: shows the texts of a failed operation
// and returns when the user has closed the list. Batch runs write the texts
// to standard error; the interface is reached through the hook table.
#pragma once

#include <string>
#include <vector>

// Shows the texts, one line each, in order; the caller keeps them.
void show_errors(const std::vector<std::string>& texts);
// The same for count texts in an array.
void show_errors(int count, const char* const* texts);
