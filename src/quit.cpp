// Quit's questions and the saving they offer.
#include "quit.hpp"

#include "hooks.hpp"
#include "mail.hpp"

QuitConcerns quit_concerns()
{
    QuitConcerns c;
    c.unsaved_message = message_unsaved();
    if (c.unsaved_message) c.message_file = message_file_path();
    return c;
}

std::string unsaved_message_question(const QuitConcerns& c)
{
    if (c.message_file.empty())
        return "The mail message has changes that are not saved in any file.\n"
               "Save them before quitting?";
    return "The mail message has changes that are not in its file\n" + c.message_file +
           "\nSave them before quitting?";
}

bool confirm_quit()
{
    QuitConcerns c = quit_concerns();
    if (!c.any()) return hooks.question("Do you really want to quit?") == 1;
    if (c.unsaved_message) {
        switch (hooks.choice(unsaved_message_question(c).c_str(), QUIT_SAVE, QUIT_DISCARD, QUIT_STAY)) {
        case 1:
            if (save_message_to_its_file() != 0) return false;
            break;
        case 2:
            break;
        default:
            return false;
        }
    }
    return true;
}
