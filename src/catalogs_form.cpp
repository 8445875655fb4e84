// Builder and callbacks of the Star catalogs window.
#include "catalogs_form.hpp"
#include "gui_state.hpp"

#include "blink.hpp"
#include "catalogs.hpp"
#include "hooks.hpp"
#include "window_links.hpp"
#include "xf_place.hpp"

// Builds the fixed 625 by 330 window with four rows, at y 55, 105, 155 and 205. From the top they
// are USNO, ACT, Guide north and Guide south, each with a check button on the left and a path
// input on the right. The two Guide buttons share checkguideC and are told apart by GUIDE_NORTH or
// GUIDE_SOUTH. The form's fdui points back to the record.
FD_Catalog* create_form_Catalog()
{
    FD_Catalog* fd = new FD_Catalog{};
    FL_OBJECT* obj;
    fd->Catalog = fl_bgn_form(FL_NO_BOX, 625, 330);
    fl_add_box(FL_UP_BOX, 0, 0, 625, 330, "");
    obj = fl_add_labelframe(FL_EMBOSSED_FRAME, 15, 35, 595, 225, "Star catalogs");
    fl_set_object_lsize(obj, FL_LARGE_SIZE);
    fl_set_object_lstyle(obj, FL_BOLD_STYLE);
    auto check = [](int y, const char* label, FL_CALLBACKPTR cb, long arg) {
        FL_OBJECT* o = fl_add_checkbutton(FL_PUSH_BUTTON, 30, y, 170, 35, label);
        fl_set_object_lsize(o, FL_MEDIUM_SIZE);
        fl_set_object_lstyle(o, FL_BOLD_STYLE);
        fl_set_object_callback(o, cb, arg);
        return o;
    };
    auto path = [](int y, FL_CALLBACKPTR cb) {
        FL_OBJECT* o = fl_add_input(FL_NORMAL_INPUT, 265, y, 330, 35, "Path:");
        fl_set_object_lsize(o, FL_MEDIUM_SIZE);
        fl_set_object_lstyle(o, FL_BOLD_STYLE);
        fl_set_object_callback(o, cb, 0);
        return o;
    };
    const int row[4] = {55, 105, 155, 205};
    fd->usno = check(row[0], "USNO SA 1.0", checkusnoC, 0);
    fd->act = check(row[1], "ACT", checkactC, 0);
    fd->guide_south = check(row[3], "Guide south", checkguideC, GUIDE_SOUTH);
    fd->usnodir = path(row[0], usnodirC);
    fd->actdir = path(row[1], actdirC);
    fd->guidedirsouth = path(row[3], guidedirsouthC);
    fd->ok = obj = fl_add_button(FL_NORMAL_BUTTON, 262, 278, 100, 35, "OK");
    fl_set_object_lsize(obj, FL_MEDIUM_SIZE);
    fl_set_object_lstyle(obj, FL_BOLD_STYLE);
    fd->guide_north = check(row[2], "Guide north", checkguideC, GUIDE_NORTH);
    fd->guidedir = path(row[2], guidedirC);
    fl_end_form();
    fd->Catalog->fdui = fd;
    return fd;
}

// The window is built once, with its size as the minimum. The menu item is greyed while the window
// is open, until close_catalogs. Each time the window is shown, entry e of both arrays is set from
// catalog[e], so it shows the table as it is now.
void edit_catalogs(FL_OBJECT* menu, int item)
{
    if (gui.fd_Catalog == nullptr) {
        gui.fd_Catalog = create_form_Catalog();
        fl_set_form_minsize(gui.fd_Catalog->Catalog, 625, 330);
    }
    FD_Catalog* fd = gui.fd_Catalog;
    if (menu) fl_set_menu_item_mode(menu, item, FL_PUP_GREY);
    if (fl_form_is_visible(fd->Catalog)) fl_raise_form(fd->Catalog);
    else show_form_inside(fd->Catalog, FL_PLACE_SIZE, FL_FULLBORDER, "Star catalogs");
    FL_OBJECT* use[4] = {fd->usno, fd->act, fd->guide_north, fd->guide_south};
    FL_OBJECT* dir[4] = {fd->usnodir, fd->actdir, fd->guidedir, fd->guidedirsouth};
    for (int e = 0; e < 4; e++) {
        fl_set_button(use[e], catalog[e].use ? 1 : 0);
        fl_set_input(dir[e], catalog[e].path.c_str());
    }
}

// Returns nullptr until the window has been built.
FL_OBJECT* catalogs_ok_button()
{
    return gui.fd_Catalog ? gui.fd_Catalog->ok : nullptr;
}

// Does nothing if the window was never built. Otherwise it gives back the menu item edit_catalogs
// greyed.
void close_catalogs()
{
    if (!gui.fd_Catalog) return;
    fl_hide_form(gui.fd_Catalog->Catalog);
    set_astrometry_item(ITEM_CATALOGS, true);
}

// The use flag changes as soon as the button is pressed; OK is not needed.
void checkusnoC(FL_OBJECT* button, long)
{
    catalog[CAT_USNO].use = fl_get_button(button) ? 1 : 0;
}

void checkactC(FL_OBJECT* button, long)
{
    catalog[CAT_ACT].use = fl_get_button(button) ? 1 : 0;
}

void checkguideC(FL_OBJECT* button, long which)
{
    catalog[which == GUIDE_NORTH ? CAT_GSC_NORTH : CAT_GSC_SOUTH].use = fl_get_button(button) ? 1 : 0;
}

namespace {
// An input with no text stores an empty path.
void store_path(int entry, FL_OBJECT* input)
{
    const char* text = fl_get_input(input);
    store_catalog_path(entry, text ? text : "");
}
}  // namespace

void usnodirC(FL_OBJECT* input, long) { store_path(CAT_USNO, input); }
void actdirC(FL_OBJECT* input, long) { store_path(CAT_ACT, input); }
void guidedirC(FL_OBJECT* input, long) { store_path(CAT_GSC_NORTH, input); }
void guidedirsouthC(FL_OBJECT* input, long) { store_path(CAT_GSC_SOUTH, input); }
