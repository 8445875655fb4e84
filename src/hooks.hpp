// The one way the computing core reaches the user interface.
//
// The core never calls the toolkit. The table holds two kinds of entries:
//
// - UI services the core asks for (alert, problem report, question, choice,
//   the error list, the progress window and its Cancel, the file selector,
//   the modal WCS window and the offer of a plate solution, the report rows).
//   The interactive start-up installs the toolkit versions, batch runs
//   install install_batch_hooks() (standard error, never blocking), and tests
//   install scripted ones. Every service is always callable: an empty
//   std::function is never left in the table by the installers below.
// - Events the core announces (a frame was loaded, changed or is about to
//   be removed; an observation line was appended to the mail message).
//   Windows subscribe by appending to the lists; every subscriber is called
//   in the order of subscription. The core announces through
//   notify_frame_loaded(), notify_frame_changed(), notify_frame_removed()
//   and notify_observation_appended(), never by calling a subscriber itself.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct Frame;
struct Transformation;

// The toolkit's file selectors, each of which remembers where it was last
// used: the one each dialog opens.
enum FileSelector : int {
    SELECTOR_CATALOG = 0,      // Telescope control: a catalog of targets
    SELECTOR_IMAGE = 1,        // the panel's Load: input images
    SELECTOR_MAIL_FILE = 2,    // Mail results: the file to mail
    SELECTOR_STAR_LIST = 3,    // saving and loading star lists
    SELECTOR_REPORT = 4,       // the report's output file
    SELECTOR_OBJECT_FILE = 4,  // the star-list file objects are looked up in
    SELECTOR_MAIL_SAVE = 5,    // Mail results: saving the message
};

// What changed about a frame, for the frame-changed event.
enum class FrameChange {
    Pixels,   // the image or its grey curve: render the frame anew
    Markers,  // markers were added: draw them onto the rendered frame
    Stars,    // the detected or matched stars and their markers were replaced
    Wcs,      // the plate solution (header WCS, centre, scales, rotation)
    Shown,    // the frame became the one shown on the canvas
};

struct Hooks {
    // A message box with a title line and up to two further lines.
    std::function<void(const char* title, const char* line1, const char* line2)> alert;
    // A problem the user has to hear of: title and up to two lines, and the
    // text a batch run writes instead (null: the non-empty title and lines,
    // one a line). The null installation hands the title and lines to
    // alert; the batch one writes `batch` on standard error.
    std::function<void(const char* title, const char* line1, const char* line2, const char* batch)> problem;
    // A yes/no question; returns 1 for yes, 0 for no.
    std::function<int(const char* text)> question;
    // A choice among up to three buttons (empty labels are absent);
    // returns 1..3 for the button pressed, 0 when none could be chosen.
    std::function<int(const char* text, const char* b1, const char* b2, const char* b3)> choice;

    // The error-list window: shows the texts and returns when closed.
    std::function<void(const std::vector<std::string>& texts)> show_errors;

    // The modal progress window and its Cancel button.
    std::function<void(const char* title)> open_message;
    std::function<void(const char* text)> write_message;
    std::function<void()> close_message;
    // Polls the interface without blocking; true when Cancel was pressed.
    std::function<bool()> poll_cancel;
    // Whether the progress window is shown at all. Computations that would
    // only report progress and poll Cancel skip that work (and may pick a
    // faster order of their steps) when it is not.
    std::function<bool()> shows_progress;

    // File selector number `selector` titled `prompt`, opened on `directory`
    // with `pattern` and the proposed file `name`; returns the chosen path,
    // empty when cancelled. A choice stores the selector's directory,
    // pattern and file name back into the three texts.
    std::function<std::string(int selector, const char* prompt, std::string& directory,
                              std::string& pattern, std::string& name)> select_file;
    // Shows the astrometry report window (unless shown) with these lines.
    std::function<void(const std::vector<std::string>& lines)> fill_report;
    // The modal WCS window: shows seven old and seven new values (CRVAL1,
    // CRVAL2, CRPIX1, CRPIX2, CDELT1, CDELT2, CROTA2) and returns the button
    // pressed: WCS_YES, WCS_NO or WCS_WRITE (newwcs.hpp).
    std::function<int(const std::vector<std::string>& old_values, const std::vector<std::string>& new_values)> show_wcs;
    // Matching found the plate solution T for frame n of frames: the
    // interactive program offers it in the WCS window (newwcs). Batch runs
    // and the null installation do nothing (the batch modes write the
    // solution themselves).
    std::function<void(std::vector<Frame>& frames, int n, const Transformation& T)> offer_solution;

    // ---- Frame events (subscriber lists) ----
    // Frame n holds a newly read image; called at the end of a successful
    // load_frame(). The interactive program's first subscriber gives the
    // frame its grey curve and histogram (prepare_frame_display).
    std::vector<std::function<void(int n)>> frame_loaded;
    // Something of frame n changed; `what` says which part (FrameChange).
    std::vector<std::function<void(int n, FrameChange what)>> frame_changed;
    // Frame n is about to be removed; the record is still in place.
    std::vector<std::function<void(int n)>> frame_removed;

    // ---- Mail event ----
    // An observation line was appended to the end of the mail message
    // (message_lines, mail.hpp); it is already in place.
    std::vector<std::function<void(const std::string& line)>> observation_appended;
};

extern Hooks hooks;

// Hooks of the batch modes: messages go to standard error (a problem as its
// batch text), nothing blocks, questions are answered from standard input
// (end of input counts as No / Cancel; a choice takes its first button
// after any line read), the progress window and the offer of a plate
// solution do nothing.
void install_batch_hooks();

// Hooks that do nothing and answer No, with no event subscriber; the state
// the tests start from. A problem goes to alert, so that scripting alert
// sees both.
void install_null_hooks();

// Calls the subscribers of the events, in subscription order.
void notify_frame_loaded(int n);
void notify_frame_changed(int n, FrameChange what);
void notify_frame_removed(int n);
void notify_observation_appended(const std::string& line);
