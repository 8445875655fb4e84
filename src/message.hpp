// How the core tells the user of a problem, and the progress window of long
// computations (detection, matching, server requests): a title, one
// changing line of text and a Cancel button.
//
// A computation opens the window, writes its progress, polls
// message_cancelled() between steps and stops when it returns true (what
// stopping means is the caller's), then closes the window. While the
// window is open every other window is inactive. Batch runs show nothing
// and never cancel. The interface is reached through the hook table; the
// core reaches the alert and the progress window only through here.
#pragma once

// A problem the user has to hear of, handed to the installed interface: the
// interactive program shows an alert with the title and up to two lines;
// batch runs write `batch` on standard error or, when it is null, the
// non-empty title and lines one a line.
void report_problem(const char* title, const char* line1 = "", const char* line2 = "",
                    const char* batch = nullptr);

// Whether the installed interface shows the progress window. Computations
// skip their progress texts and Cancel polls when it does not.
bool progress_shown();

// Opens the progress window titled title; only its Cancel button reacts.
void open_message(const char* title);
// Shows text in the window's text line at once; nothing when the window
// was never opened.
void write_message(const char* text);
// Hides the window (when it was ever built) and re-activates all windows.
void close_message();
// Polls the interface without blocking; true when Cancel was pressed.
bool message_cancelled();
