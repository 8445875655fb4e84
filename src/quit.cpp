// Quit's questions and the saving they offer.
#include "quit.hpp"

#include "hooks.hpp"
#include "mail.hpp"
#include "telescope.hpp"

QuitConcerns quit_concerns()
{
    QuitConcerns c;
    c.unsaved_message = message_unsaved();
    if (c.unsaved_message) c.message_file = message_file_path();
    const CommandRun& run = telescope_run();
    c.command_running = run.running();
    if (c.command_running)
        for (const std::string& word : run.argv()) c.command += (c.command.empty() ? "" : " ") + word;
    return c;
}

std::string running_command_question(const QuitConcerns& c)
{
    return "A telescope command is still running:\n" + c.command + "\nEnd it and quit?";
}

std::string unsaved_message_question(const QuitConcerns& c)
{
    return unsaved_changes_question(c.message_file, "Save them before quitting?");
}

bool confirm_quit()
{
    QuitConcerns c = quit_concerns();
    if (!c.any()) return hooks.question("Do you really want to quit?") == 1;
    // The command question comes first; a No returns here, before the message question is asked.
    if (c.command_running && hooks.question(running_command_question(c).c_str()) != 1) return false;
    if (c.unsaved_message) {
        // The returned number is the button's place; any value other than 1 or 2 stays.
        switch (hooks.choice(unsaved_message_question(c).c_str(), QUIT_SAVE, QUIT_DISCARD, QUIT_STAY)) {
        case 1:
            // A failed save keeps the program, and the running command has not been ended yet.
            if (save_message_to_its_file() != 0) return false;
            break;
        case 2:
            break;
        default:
            return false;
        }
    }
    // Ending the command last means a refusal at either question leaves it running.
    if (c.command_running) telescope_run().end();
    return true;
}
