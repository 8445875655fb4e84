// Builder and modal loop of the WCS window.
#include "newwcs_form.hpp"
#include "gui_state.hpp"

#include "blink.hpp"
#include "hooks.hpp"
#include "newwcs.hpp"
#include "xf_place.hpp"

// Returns a new FD_Wcs that the form points back to through fdui. Each table row r has its inputs
// at y = 105 + 40·r, so the seventh row (CROTA2) spans y 345 to 375, clear of the buttons at y
// 405.
FD_Wcs* create_form_Wcs()
{
    FD_Wcs* fd = new FD_Wcs{};
    FL_OBJECT* obj;
    // Wide enough for the question at its size; the table stays centred.
    fd->Wcs = fl_bgn_form(FL_NO_BOX, 430, 475);
    fl_add_box(FL_UP_BOX, 0, 0, 430, 475, "");
    obj = fl_add_text(FL_NORMAL_TEXT, 10, 20, 410, 45, "Do you want to accept the new WCS values?");
    fl_set_object_lsize(obj, 14);
    fl_set_object_lalign(obj, FL_ALIGN_CENTER | FL_ALIGN_INSIDE);
    obj = fl_add_text(FL_NORMAL_TEXT, 148, 70, 70, 30, "OLD");
    fl_set_object_lsize(obj, 14);
    fl_set_object_lalign(obj, FL_ALIGN_CENTER | FL_ALIGN_INSIDE);
    obj = fl_add_text(FL_NORMAL_TEXT, 258, 70, 70, 30, "NEW");
    fl_set_object_lsize(obj, 14);
    fl_set_object_lalign(obj, FL_ALIGN_CENTER | FL_ALIGN_INSIDE);
    // Pairs each row's old and new field members so that the loop can store the inputs it creates.
    // The row order must match labels here and the olds/news arrays in xf_show_wcs.
    FL_OBJECT** rows[7][2] = {{&fd->crval1_old, &fd->crval1_new}, {&fd->crval2_old, &fd->crval2_new},
                              {&fd->crpix1_old, &fd->crpix1_new}, {&fd->crpix2_old, &fd->crpix2_new},
                              {&fd->cdelt1_old, &fd->cdelt1_new}, {&fd->cdelt2_old, &fd->cdelt2_new},
                              {&fd->crota2_old, &fd->crota2_new}};
    const char* labels[7] = {"CRVAL1", "CRVAL2", "CRPIX1", "CRPIX2", "CDELT1", "CDELT2", "CROTA2"};
    for (int r = 0; r < 7; r++) {
        *rows[r][0] = fl_add_input(FL_NORMAL_INPUT, 118, 105 + 40 * r, 105, 30, labels[r]);
        *rows[r][1] = fl_add_input(FL_NORMAL_INPUT, 238, 105 + 40 * r, 105, 30, "");
    }
    // On screen the buttons run Yes (x 30), Write to file (x 160), No (x 290), though Write is
    // created last.
    fd->yes = obj = fl_add_button(FL_NORMAL_BUTTON, 30, 405, 110, 45, wcs_button_text(WCS_YES));
    fl_set_object_lsize(obj, 14);
    fd->no = obj = fl_add_button(FL_NORMAL_BUTTON, 290, 405, 110, 45, wcs_button_text(WCS_NO));
    fl_set_object_lsize(obj, 14);
    fd->write = obj = fl_add_button(FL_NORMAL_BUTTON, 160, 405, 110, 45, wcs_button_text(WCS_WRITE));
    fl_set_object_lsize(obj, 14);
    fl_end_form();
    fd->Wcs->fdui = fd;
    return fd;
}

int xf_show_wcs(const std::vector<std::string>& old_values, const std::vector<std::string>& new_values)
{
    if (gui.fd_Wcs == nullptr) {
        gui.fd_Wcs = create_form_Wcs();
        FD_Wcs* fd = gui.fd_Wcs;
        // Done only once, inside the first-use branch: the form is kept in gui.fd_Wcs and reused,
        // so later calls find these inputs already inactive.
        FL_OBJECT* inputs[14] = {fd->crval1_old, fd->crval1_new, fd->crval2_old, fd->crval2_new, fd->crpix1_old,
                                 fd->crpix1_new, fd->crpix2_old, fd->crpix2_new, fd->cdelt1_old, fd->cdelt1_new,
                                 fd->cdelt2_old, fd->cdelt2_new, fd->crota2_old, fd->crota2_new};
        for (FL_OBJECT* o : inputs) fl_deactivate_object(o);
    }
    FD_Wcs* fd = gui.fd_Wcs;
    show_form_inside(fd->Wcs, FL_PLACE_SIZE, FL_FULLBORDER, "WCS values");
    FL_OBJECT* olds[7] = {fd->crval1_old, fd->crval2_old, fd->crpix1_old, fd->crpix2_old,
                          fd->cdelt1_old, fd->cdelt2_old, fd->crota2_old};
    FL_OBJECT* news[7] = {fd->crval1_new, fd->crval2_new, fd->crpix1_new, fd->crpix2_new,
                          fd->cdelt1_new, fd->cdelt2_new, fd->crota2_new};
    for (int r = 0; r < 7; r++) {
        // A vector shorter than seven leaves its remaining rows empty. Entries past the seventh
        // are ignored.
        fl_set_input(olds[r], r < static_cast<int>(old_values.size()) ? old_values[r].c_str() : "");
        fl_set_input(news[r], r < static_cast<int>(new_values.size()) ? new_values[r].c_str() : "");
    }
    // Deactivating every form first and then reactivating only this one leaves it the only window
    // that takes input. In the reverse order, this form would end up inactive too.
    fl_deactivate_all_forms();
    fl_activate_form(fd->Wcs);
    // Every exit from the loop goes through one of the three breaks, so button is always set by a
    // press.
    int button = WCS_NO;
    for (;;) {
        FL_OBJECT* obj = fl_do_forms();
        if (obj == FL_EVENT) {
            // A raw X event for no toolkit window: read it and drop it.
            XEvent ev;
            fl_XNextEvent(&ev);
            continue;
        }
        if (obj == fd->yes) {
            button = WCS_YES;
            break;
        }
        if (obj == fd->no) {
            button = WCS_NO;
            break;
        }
        if (obj == fd->write) {
            button = WCS_WRITE;
            break;
        }
    }
    // The form is hidden before the other forms are reactivated. It stays built for the next call.
    fl_hide_form(fd->Wcs);
    fl_activate_all_forms();
    return button;
}

void install_wcs_hooks()
{
    hooks.show_wcs = xf_show_wcs;
}
