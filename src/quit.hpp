// What Quit asks before the program ends, and what it does with the answer.
//
// Quit (the control panel's button and the close boxes of the control panel
// and the blink window) ends the program only when the user agrees. What
// stands against ending at once is gathered in QuitConcerns; confirm_quit
// asks about each concern through the hook table (hooks.hpp) and acts on
// the answer. With no concern the question is the plain "Do you really
// want to quit?" (Yes the default answer). No toolkit here; the front end
// ends the program when confirm_quit returns true.
#pragma once

#include <string>

// What would be lost by ending now.
struct QuitConcerns {
    // The mail message has changes that are not in its file (mail.hpp:
    // message_unsaved); message_file is where saving puts them
    // (message_file_path; empty when there is no file yet).
    bool unsaved_message = false;
    std::string message_file;
    // The Telescope window's command is still running (telescope.hpp:
    // telescope_run); command is its text, the words joined by blanks.
    bool command_running = false;
    std::string command;

    bool any() const { return unsaved_message || command_running; }
};

// The concerns as they stand now.
QuitConcerns quit_concerns();

// The three-way question about an unsaved message, naming its file.
std::string unsaved_message_question(const QuitConcerns& c);

// The yes/no question about a running telescope command, naming it.
std::string running_command_question(const QuitConcerns& c);

// Buttons of the unsaved-message question, in order: 1 saves the message
// and quits, 2 quits without saving, 3 (or no answer) stays.
constexpr const char* QUIT_SAVE = "Save and quit";
constexpr const char* QUIT_DISCARD = "Quit without saving";
constexpr const char* QUIT_STAY = "Don't quit";

// Asks what the concerns call for and acts on the answers: with a running
// telescope command whether to end it (No stays); with an unsaved message
// the choice of QUIT_SAVE (writes it through save_message_to_its_file; a
// failure has been reported and the program stays), QUIT_DISCARD or
// QUIT_STAY; with no concern the plain question. The command is ended only
// once every answer has been to quit. Returns true when the program may
// end.
bool confirm_quit();
