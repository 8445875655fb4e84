// The Mail window ("Mail results"): recipient, copy recipient, subject and
// message file, the message list with its line editor, Find, Save, Insert
// header and Send. The window shows message_lines (mail.hpp).
#pragma once

#include <forms.h>

#include <string>

struct FD_Mail {
    FL_FORM* Mail;
    void* vdata;
    char* cdata;
    long ldata;
    FL_OBJECT* to;         // "To:"
    FL_OBJECT* cc;         // "CC:"
    FL_OBJECT* message;    // the message list, one selection that stays
    FL_OBJECT* send;
    FL_OBJECT* close;      // no callback: returned to the main loop
    FL_OBJECT* editor;     // "Edit:"
    FL_OBJECT* edit;
    FL_OBJECT* insert;
    FL_OBJECT* remove;     // "Delete"
    FL_OBJECT* title;      // "Subj:"
    FL_OBJECT* file;       // "File:"
    FL_OBJECT* find;
    FL_OBJECT* save;
    FL_OBJECT* header;     // "Insert header"
};

// Builds the window (855 x 745), hidden.
FD_Mail* create_form_Mail();

// Opens the Mail window: on first use builds it (kept in gui.fd_Mail) and
// loads the message from mail.file unless an observation line loaded it
// already (load_message_once; "Can't open file to mail" when it cannot be
// read); greys `item` of `menu`; shows it titled "Mail results" unless
// shown; sets the four inputs from the mail fields.
void edit_mail(FL_OBJECT* menu, int item);
// Hides the window after its Close was returned; un-greys Mail results.
void close_mail();
// Opens the window as the Mail results item does and adds the lines
// appended to the end of message_lines since the list was last filled,
// scrolled to the end (after an observation line was appended).
void show_appended_lines();
// Shows message_lines in the list again, selecting line `selected` (0-based,
// -1 for none).
void show_message(int selected);
// The Settings window changed the mail record: the Mail window's fields show
// it again.
void mail_settings_changed();
// `input` (the Mail window's File: or the Settings window's Mail page) has
// set mail.file, which was `previous`. When the Mail window exists its
// message is replaced by the lines of the new file, after
// may_replace_message (mail.hpp) has asked about changes that are not in
// the message's file; when the message is kept, nothing is loaded and
// mail.file, `input` and File: show `previous` again. Returns true when
// the file was loaded (or tried: "Can't open file to mail").
bool message_file_changed(FL_OBJECT* input, const std::string& previous);

// Field callbacks, also called by the Settings window with its own inputs.
void toaddressC(FL_OBJECT* input, long data);
void ccaddressC(FL_OBJECT* input, long data);
void mailtitleC(FL_OBJECT* input, long data);
void mailfileC(FL_OBJECT* input, long data);

void editorC(FL_OBJECT* input, long data);
void editlineC(FL_OBJECT* button, long data);
void insertlineC(FL_OBJECT* button, long data);
void deletelineC(FL_OBJECT* button, long data);
void messageC(FL_OBJECT* list, long data);
void findfileC(FL_OBJECT* button, long data);
void savemailC(FL_OBJECT* button, long data);
void headerC(FL_OBJECT* button, long data);
void sendmailC(FL_OBJECT* button, long data);
