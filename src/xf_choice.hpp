// The question box of the hook table's choice (hooks.hpp): a text and up to
// three buttons, titled "Choice", that the user answers with the pointer or
// with the keys 1 to 3.
#pragma once

// Asks `text` with the buttons b1, b2, b3 (empty or null labels are left
// out) and returns 1 to 3 for the button pressed, 0 when there is no
// button or when the window's close box was pressed: every caller takes 0
// as its answer that changes nothing.
//
// The window opens with the pointer over its text and off its buttons
// (question_place, placement.hpp), and a button press that comes within
// the double-click time of the press that asked the question is ignored:
// a double click on a button that asks (Quit) never answers the question
// with its second click. Every other window is inactive while it is open.
// With VORNASKEL_TRACE set, an ignored press and the answer are traced.
int xf_choice(const char* text, const char* b1, const char* b2, const char* b3);
