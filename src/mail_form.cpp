// Builder and callbacks of the Mail window.
#include "mail_form.hpp"
#include "gui_state.hpp"

#include <ctime>

#include "blink.hpp"
#include "hooks.hpp"
#include "mail.hpp"
#include "window_links.hpp"
#include "xf_place.hpp"

FD_Mail* create_form_Mail()
{
    FD_Mail* fd = new FD_Mail{};
    FL_OBJECT* obj;
    auto bold = [](FL_OBJECT* o, int size) {
        fl_set_object_lstyle(o, FL_BOLD_STYLE);
        fl_set_object_lsize(o, size);
    };
    // The message list shows an 80-column line whole in its font.
    fd->Mail = fl_bgn_form(FL_NO_BOX, 855, 745);
    fl_add_box(FL_UP_BOX, 0, 0, 855, 745, "");
    fd->to = obj = fl_add_input(FL_NORMAL_INPUT, 75, 55, 390, 30, "To:");
    bold(obj, 14);
    fl_set_object_callback(obj, toaddressC, 0);
    fd->cc = obj = fl_add_input(FL_NORMAL_INPUT, 75, 90, 390, 30, "CC:");
    bold(obj, 14);
    fl_set_object_callback(obj, ccaddressC, 0);
    fd->message = obj = fl_add_browser(FL_HOLD_BROWSER, 10, 200, 835, 445, "");
    bold(obj, 14);
    fl_set_object_callback(obj, messageC, 0);
    fd->send = obj = fl_add_button(FL_NORMAL_BUTTON, 475, 55, 150, 30, "Send");
    bold(obj, 14);
    fl_set_object_callback(obj, sendmailC, 0);
    fd->close = obj = fl_add_button(FL_NORMAL_BUTTON, 525, 700, 100, 35, "Close");
    bold(obj, 14);
    obj = fl_add_text(FL_NORMAL_TEXT, 10, 10, 835, 35, "Send astrometry report");
    fl_set_object_lsize(obj, 18);
    fl_set_object_lalign(obj, FL_ALIGN_CENTER | FL_ALIGN_INSIDE);
    fd->editor = obj = fl_add_input(FL_NORMAL_INPUT, 75, 655, 320, 30, "Edit:");
    bold(obj, 14);
    fl_set_object_callback(obj, editorC, 0);
    fd->edit = obj = fl_add_button(FL_NORMAL_BUTTON, 405, 655, 70, 30, "Edit");
    bold(obj, 12);
    fl_set_object_callback(obj, editlineC, 0);
    fd->insert = obj = fl_add_button(FL_NORMAL_BUTTON, 480, 655, 70, 30, "Insert");
    bold(obj, 12);
    fl_set_object_callback(obj, insertlineC, 0);
    fd->remove = obj = fl_add_button(FL_NORMAL_BUTTON, 555, 655, 70, 30, "Delete");
    bold(obj, 12);
    fl_set_object_callback(obj, deletelineC, 0);
    fd->title = obj = fl_add_input(FL_NORMAL_INPUT, 75, 125, 390, 30, "Subj:");
    bold(obj, 14);
    fl_set_object_callback(obj, mailtitleC, 0);
    fd->file = obj = fl_add_input(FL_NORMAL_INPUT, 75, 160, 390, 30, "File:");
    bold(obj, 14);
    fl_set_object_callback(obj, mailfileC, 0);
    fd->find = obj = fl_add_button(FL_NORMAL_BUTTON, 475, 160, 150, 30, "Find");
    bold(obj, 14);
    fl_set_object_callback(obj, findfileC, 0);
    fd->save = obj = fl_add_button(FL_NORMAL_BUTTON, 475, 90, 150, 30, "Save");
    bold(obj, 14);
    fl_set_object_callback(obj, savemailC, 0);
    fd->header = obj = fl_add_button(FL_NORMAL_BUTTON, 475, 125, 150, 30, "Insert header");
    bold(obj, 12);
    fl_set_object_callback(obj, headerC, 0);
    fl_end_form();
    fd->Mail->fdui = fd;
    return fd;
}

namespace {

// The selected line of the message list, 0-based; -1 for none.
int selected_line()
{
    if (!gui.fd_Mail) return -1;
    int line = fl_get_browser(gui.fd_Mail->message);
    return line > 0 ? line - 1 : -1;
}

// The fields take effect when editing ends with a change; an input merely
// visited does not reload the message file.
void fields_return_on_change(FD_Mail* fd)
{
    FL_OBJECT* fields[4] = {fd->to, fd->cc, fd->title, fd->file};
    for (FL_OBJECT* o : fields) fl_set_input_return(o, FL_RETURN_END_CHANGED);
    fl_set_input_return(fd->editor, FL_RETURN_END);
}

// Keeps the Mail window's own input in step when another window's input
// (the Settings window's Mail page) set the field.
void sync_input(FL_OBJECT* given, FL_OBJECT* FD_Mail::*which, const std::string& text)
{
    if (!gui.fd_Mail) return;
    FL_OBJECT* ours = gui.fd_Mail->*which;
    if (given != ours) fl_set_input(ours, text.c_str());
}

// Adds what the list draws of a message line (shown_line) as its last line.
void add_shown_line(FL_OBJECT* list, const std::string& line)
{
    if (line.size() <= SHOWN_LINE_CHARS)
        fl_add_browser_line(list, line.c_str());
    else
        fl_add_browser_line(list, shown_line(line).c_str());
}

}  // namespace

void show_message(int selected)
{
    FD_Mail* fd = gui.fd_Mail;
    if (!fd) return;
    int top = fl_get_browser_topline(fd->message);
    fl_freeze_form(fd->Mail);
    fl_clear_browser(fd->message);
    for (const std::string& l : message_lines) add_shown_line(fd->message, l);
    if (selected >= 0 && static_cast<size_t>(selected) < message_lines.size())
        fl_select_browser_line(fd->message, selected + 1);
    if (top > 1) fl_set_browser_topline(fd->message, top);
    fl_unfreeze_form(fd->Mail);
}

void edit_mail(FL_OBJECT* menu, int item)
{
    if (gui.fd_Mail == nullptr) {
        gui.fd_Mail = create_form_Mail();
        FD_Mail* fd = gui.fd_Mail;
        fl_set_form_minsize(fd->Mail, fd->Mail->w, fd->Mail->h);
        fl_set_browser_fontsize(fd->message, 12);
        fl_set_browser_fontstyle(fd->message, FL_FIXED_STYLE);
        // Lines are shown as they are: no line feed ever begins a line, so
        // no line is read as a format code.
        fl_set_browser_specialkey(fd->message, '\n');
        fields_return_on_change(fd);
        // What is typed or pasted stays short enough to be drawn.
        fl_set_input_maxchars(fd->editor, static_cast<int>(SHOWN_LINE_CHARS));
        load_message_once();
        show_message(-1);
    }
    FD_Mail* fd = gui.fd_Mail;
    if (menu) fl_set_menu_item_mode(menu, item, FL_PUP_GREY);
    if (!fl_form_is_visible(fd->Mail)) show_form_inside(fd->Mail, FL_PLACE_SIZE, FL_FULLBORDER, "Mail results");
    fl_set_input(fd->to, mail.to.c_str());
    fl_set_input(fd->cc, mail.cc.c_str());
    fl_set_input(fd->title, mail.title.c_str());
    fl_set_input(fd->file, mail.file.c_str());
}

void close_mail()
{
    if (!gui.fd_Mail) return;
    fl_hide_form(gui.fd_Mail->Mail);
    set_astrometry_item(ITEM_MAIL_RESULTS, true);
}

void show_appended_lines()
{
    edit_mail(astrometry_menu(), ITEM_MAIL_RESULTS);
    FD_Mail* fd = gui.fd_Mail;
    // The list already holds the lines before; the selection stays.
    for (size_t k = static_cast<size_t>(fl_get_browser_maxline(fd->message)); k < message_lines.size(); k++)
        add_shown_line(fd->message, message_lines[k]);
    fl_set_browser_bottomline(fd->message, fl_get_browser_maxline(fd->message));
}

void toaddressC(FL_OBJECT* input, long)
{
    mail.to = fl_get_input(input);
    sync_input(input, &FD_Mail::to, mail.to);
}

void ccaddressC(FL_OBJECT* input, long)
{
    mail.cc = fl_get_input(input);
    sync_input(input, &FD_Mail::cc, mail.cc);
}

void mailtitleC(FL_OBJECT* input, long)
{
    mail.title = fl_get_input(input);
    sync_input(input, &FD_Mail::title, mail.title);
}

void mailfileC(FL_OBJECT* input, long)
{
    std::string previous = mail.file;
    mail.file = fl_get_input(input);
    sync_input(input, &FD_Mail::file, mail.file);
    message_file_changed(input, previous);
}

bool message_file_changed(FL_OBJECT* input, const std::string& previous)
{
    FD_Mail* fd = gui.fd_Mail;
    if (!fd) return false;
    std::string next = mail.file;
    // The question, and a save it leads to, concern the message's own file.
    mail.file = previous;
    if (!may_replace_message(next)) {
        if (input) fl_set_input(input, previous.c_str());
        fl_set_input(fd->file, previous.c_str());
        return false;
    }
    mail.file = next;
    fl_set_input(fd->file, mail.file.c_str());
    load_message_file(false);
    show_message(-1);
    return true;
}

void mail_settings_changed()
{
    FD_Mail* fd = gui.fd_Mail;
    if (!fd) return;
    fl_set_input(fd->to, mail.to.c_str());
    fl_set_input(fd->cc, mail.cc.c_str());
    fl_set_input(fd->title, mail.title.c_str());
    fl_set_input(fd->file, mail.file.c_str());
}

void editorC(FL_OBJECT* input, long)
{
    // Only an edit ended from the keyboard (Return) replaces the selected
    // line: a click on Insert, Edit or Delete also ends the edit, and must
    // not overwrite the line it is about to act on.
    const XEvent* ev = fl_last_event();
    if (ev && ev->type != KeyPress) return;
    int sel = selected_line();
    show_message(editor_line(message_lines, sel, fl_get_input(input)));
}

void editlineC(FL_OBJECT*, long)
{
    std::string text;
    if (!edit_line(message_lines, selected_line(), text)) return;
    // The input draws its whole text: a line longer than a drawn line
    // stays whole in the message and is not offered for editing.
    if (text.size() > SHOWN_LINE_CHARS) {
        std::string size = "It holds " + std::to_string(text.size()) + " characters; the input takes at most " +
                           std::to_string(SHOWN_LINE_CHARS) + ".";
        hooks.alert("This line is too long for the Edit: input.", size.c_str(), "Delete it or change it in its file.");
        return;
    }
    fl_set_input(gui.fd_Mail->editor, text.c_str());
}

void insertlineC(FL_OBJECT*, long)
{
    int sel = selected_line();
    if (sel < 0) return;
    show_message(insert_line(message_lines, sel, fl_get_input(gui.fd_Mail->editor)));
}

void deletelineC(FL_OBJECT*, long)
{
    int sel = selected_line();
    if (sel < 0) return;
    show_message(delete_line(message_lines, sel));
}

void messageC(FL_OBJECT*, long) {}

void findfileC(FL_OBJECT*, long)
{
    std::string chosen = find_message_file();
    if (chosen.empty()) return;
    fl_set_input(gui.fd_Mail->file, chosen.c_str());
    show_message(-1);
}

void savemailC(FL_OBJECT*, long)
{
    save_message();
}

void headerC(FL_OBJECT*, long)
{
    if (!insert_header(message_lines, observatory, catalog, time(nullptr))) {
        hooks.alert("The message already holds header lines.", "Delete its COD, OBS, TEL, NET and ACK lines",
                    "to insert a new set.");
        return;
    }
    show_message(-1);
}

void sendmailC(FL_OBJECT*, long)
{
    // No is the default answer of the question.
    send_message(message_lines, mail, [](const char* q) { return fl_show_question(q, 0) == 1 ? 1 : 0; });
}
