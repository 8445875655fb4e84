// The question box of the hook table's choice.
#include "xf_choice.hpp"

#include <forms.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "placement.hpp"
#include "window_links.hpp"

namespace {

// A second click closer than this to the press that asked belongs to a
// double click (the toolkit's own double-click time is 400 ms).
constexpr long DOUBLE_CLICK_MS = 500;

// The server time of a pointer or key event; 0 for other events (a close
// box's message), which carry none worth comparing.
unsigned long event_time(const XEvent* ev)
{
    if (!ev) return 0;
    switch (ev->type) {
    case ButtonPress:
    case ButtonRelease: return ev->xbutton.time;
    case KeyPress:
    case KeyRelease: return ev->xkey.time;
    default: return 0;
    }
}

bool pointer_event(const XEvent* ev)
{
    return ev && (ev->type == ButtonPress || ev->type == ButtonRelease);
}

// What the close box leaves for the loop: it presses `wake` so that the
// loop returns and sees `closed`.
struct CloseState {
    bool closed = false;
    FL_OBJECT* wake = nullptr;
};

int closed_by_box(FL_FORM*, void* data)
{
    CloseState* c = static_cast<CloseState*>(data);
    c->closed = true;
    if (c->wake) fl_trigger_object(c->wake);
    return FL_IGNORE;
}

}  // namespace

int xf_choice(const char* text, const char* b1, const char* b2, const char* b3)
{
    std::string labels[3];
    int n = 0;
    for (const char* b : {b1, b2, b3})
        if (b && *b) labels[n++] = b;
    if (n == 0) return 0;
    const unsigned long asked_at = event_time(fl_last_event());

    // The text above a row of equal buttons, the window as wide as the
    // wider of the two and no wider than the screen.
    const char* shown = text ? text : "";
    int tw = 0, th = 0;
    fl_get_string_dimension(FL_NORMAL_STYLE, FL_NORMAL_SIZE, shown, static_cast<int>(strlen(shown)), &tw, &th);
    int bw = 140;
    for (int i = 0; i < n; i++) {
        int lw = 0, lh = 0;
        fl_get_string_dimension(FL_NORMAL_STYLE, FL_NORMAL_SIZE, labels[i].c_str(),
                                static_cast<int>(labels[i].size()), &lw, &lh);
        bw = std::max(bw, lw + 20);
    }
    const int gap = 15, bh = 35;
    const int w = std::min(std::max(tw + 2 * gap + 20, n * bw + (n + 1) * gap), std::max(fl_scrw - 20, 200));
    const int text_h = std::max(th + 30, 60);
    const int buttons_y = gap + text_h + gap;
    const int h = buttons_y + bh + gap;

    FL_FORM* form = fl_bgn_form(FL_UP_BOX, w, h);
    FL_OBJECT* t = fl_add_text(FL_NORMAL_TEXT, gap, gap, w - 2 * gap, text_h, shown);
    fl_set_object_lalign(t, FL_ALIGN_CENTER | FL_ALIGN_INSIDE);
    FL_OBJECT* buttons[3] = {nullptr, nullptr, nullptr};
    const int row_x = (w - (n * bw + (n - 1) * gap)) / 2;
    for (int i = 0; i < n; i++) {
        buttons[i] = fl_add_button(FL_NORMAL_BUTTON, row_x + i * (bw + gap), buttons_y, bw, bh, labels[i].c_str());
        const char key[2] = {static_cast<char>('1' + i), '\0'};
        fl_set_object_shortcut(buttons[i], key, 1);
    }
    fl_end_form();
    CloseState close_state;
    close_state.wake = buttons[n - 1];
    fl_set_form_atclose(form, closed_by_box, &close_state);

    FL_Coord px = 0, py = 0;
    unsigned int keys = 0;
    fl_get_mouse(&px, &py, &keys);
    ScreenRect r = question_place(px, py, w, h, gap + text_h / 2, buttons_y, fl_scrw, fl_scrh);
    fl_deactivate_all_forms();
    fl_set_form_position(form, r.x, r.y);
    fl_show_form(form, FL_PLACE_POSITION, FL_TRANSIENT, "Choice");

    int answer = 0;
    for (;;) {
        FL_OBJECT* ob = fl_do_forms();
        if (ob == FL_EVENT) {
            // A raw X event for no toolkit window: read it and drop it.
            XEvent ev;
            fl_XNextEvent(&ev);
            continue;
        }
        if (close_state.closed) break;
        int k = 0;
        while (k < n && ob != buttons[k]) k++;
        if (k == n) continue;
        const XEvent* ev = fl_last_event();
        if (pointer_event(ev) && asked_at != 0 && event_time(ev) - asked_at < DOUBLE_CLICK_MS) {
            trace_line("choice ignored a click within the double-click time");
            continue;
        }
        answer = k + 1;
        break;
    }
    trace_line("choice answered " + std::to_string(answer));
    fl_hide_form(form);
    fl_free_form(form);
    fl_activate_all_forms();
    return answer;
}
