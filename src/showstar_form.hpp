// The clicked-object windows (star window and comet window, both titled
// "Clicked object") and the identification chooser: builders, the modal
// loops of showstar and showcomet, the zoomed view and the callbacks.
#pragma once

#include <forms.h>

#include <functional>
#include <string>
#include <vector>

#include "blink.hpp"

// Window records: the form, three user words, then one handle per kept
// object in creation order.
struct FD_Star {
    FL_FORM* Star;
    void* vdata;
    char* cdata;
    long ldata;
    FL_OBJECT* accept;
    FL_OBJECT* reject;
    FL_OBJECT* x;
    FL_OBJECT* y;
    FL_OBJECT* ra;
    FL_OBJECT* dec;
    FL_OBJECT* ok;
    FL_OBJECT* object;
    FL_OBJECT* v;
    FL_OBJECT* windstarW;
    FL_OBJECT* identify;
    FL_OBJECT* dist;
    FL_OBJECT* autoastr;
    FL_OBJECT* m;
};

struct FD_Comet {
    FL_FORM* Comet;
    void* vdata;
    char* cdata;
    long ldata;
    FL_OBJECT* x;
    FL_OBJECT* y;
    FL_OBJECT* ra;
    FL_OBJECT* dec;
    FL_OBJECT* object;
    FL_OBJECT* accept;
    FL_OBJECT* ok;
    FL_OBJECT* reject;
    FL_OBJECT* inner;
    FL_OBJECT* outer;
    FL_OBJECT* v;
    FL_OBJECT* windcometW;
    FL_OBJECT* identify;
    FL_OBJECT* dist;
    FL_OBJECT* autoastr;
    FL_OBJECT* m;
};

struct FD_Matched_objects {
    FL_FORM* Matched_objects;
    void* vdata;
    char* cdata;
    long ldata;
    FL_OBJECT* list;
    FL_OBJECT* accept;
    FL_OBJECT* cancel;
};

// Builders: star window 390 x 515, comet window 390 x 575, chooser 765 x 535;
// hidden.
FD_Star* create_form_Star();
FD_Comet* create_form_Comet();
FD_Matched_objects* create_form_Matched_objects();

// Window results.
constexpr int SHOWSTAR_REJECT = 0, SHOWSTAR_ACCEPT = 1, SHOWSTAR_OK = 2;
// Window modes: measure the object (Accept and Reject), or show it (OK).
constexpr int SHOWSTAR_MEASURE = 0, SHOWSTAR_SHOW = 1;

// Opens the star window (showcomet: the comet window with its aperture
// counters) for image star `star` of frame n and waits for it to close.
// SHOWSTAR_MEASURE offers Accept and Reject, any other mode OK and "Auto astr.".
// name, when not null, goes into the Object input; on Accept the input's
// text, cut to 30 characters, comes back in it. When accepted is given,
// Accept first hands it that text: on false (it has said why) the window
// stays open with its measurement, so that the text can be corrected. The
// window is modal: every other window is inactive while it is open.
// Returns SHOWSTAR_ACCEPT, SHOWSTAR_REJECT or SHOWSTAR_OK.
using AcceptCheck = std::function<bool(const std::string& text)>;
int showstar(std::vector<Frame>& frames, int n, Star& star, int mode, std::string* name,
             const AcceptCheck& accepted = nullptr);
int showcomet(std::vector<Frame>& frames, int n, Star& star, int mode, std::string* name,
              const AcceptCheck& accepted = nullptr);

// Draws the zoomed view of frame n around the star on the canvas: image
// pixels as zoom x zoom squares in their display levels, a red cross-hair
// through the star and, when the image info's aperture flag is set, the
// inner and outer aperture circles (white, with a black ring outside).
void draw_object(FL_OBJECT* canvas, const Star& star, int zoom, const ImageInfo& info, std::vector<Frame>& frames,
                 int n);

// Handlers of the two zoom canvases: redraw the view of cstar (zoom 5) in
// the current frame. Return 0.
int freeobj_windstarW_handle(FL_OBJECT* ob, int event, FL_Coord mx, FL_Coord my, int key, void* xev);
int freeobj_windcometW_handle(FL_OBJECT* ob, int event, FL_Coord mx, FL_Coord my, int key, void* xev);

// The comet window's counters: store the radius into the current frame,
// re-bound the other counter, measure cstar again and show the results.
void innercircleC(FL_OBJECT* counter, long data);
void outercircleC(FL_OBJECT* counter, long data);
// The callback data (which) of the inputs and buttons both windows have:
// the window they belong to.
constexpr long STAR_WINDOW = 1, COMET_WINDOW = 2;
// The "dist=" inputs.
void distanceC(FL_OBJECT* input, long which);
// The Object inputs: ending an edit triggers the shown Accept or OK.
void objstarC(FL_OBJECT* input, long data);
void objcometC(FL_OBJECT* input, long data);
// "Auto astr.": automatic astrometry of cstar, each line appended to the
// mail message.
void autoastrC(FL_OBJECT* button, long which);
// "Identify".
void identifyC(FL_OBJECT* button, long which);

// Shows the chooser titled "Astrometry report" (built on first use) unless
// it is shown; hides it.
void show_nearby();
void hide_nearby();
