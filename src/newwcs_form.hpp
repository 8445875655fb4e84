// The WCS window: old and new plate-solution values side by side, and the
// choice between adopting them ("Yes"), dropping them ("No") and writing
// them into the FITS file ("Write to file").
#pragma once

#include <forms.h>

#include <string>
#include <vector>

struct FD_Wcs {
    FL_FORM* Wcs;
    void* vdata;
    char* cdata;
    long ldata;
    FL_OBJECT* crval1_old;
    FL_OBJECT* crval1_new;
    FL_OBJECT* crval2_old;
    FL_OBJECT* crval2_new;
    FL_OBJECT* crpix1_old;
    FL_OBJECT* crpix1_new;
    FL_OBJECT* crpix2_old;
    FL_OBJECT* crpix2_new;
    FL_OBJECT* cdelt1_old;
    FL_OBJECT* cdelt1_new;
    FL_OBJECT* cdelt2_old;
    FL_OBJECT* cdelt2_new;
    FL_OBJECT* crota2_old;
    FL_OBJECT* crota2_new;
    FL_OBJECT* yes;
    FL_OBJECT* no;
    FL_OBJECT* write;
};

// Builds the window (430 x 475), hidden; no object has a callback.
FD_Wcs* create_form_Wcs();

// The modal dialogue behind the show_wcs hook: builds the window on first use
// (kept in gui.fd_Wcs, its fourteen inputs display only), shows it titled
// "WCS values" with the seven old and seven new values (CRVAL1, CRVAL2,
// CRPIX1, CRPIX2, CDELT1, CDELT2, CROTA2), makes it the only active window
// and waits for one of its buttons; raw X events are read and dropped. Then
// hides it and re-activates all windows. Returns WCS_YES, WCS_NO or WCS_WRITE.
int xf_show_wcs(const std::vector<std::string>& old_values, const std::vector<std::string>& new_values);

// Puts xf_show_wcs into the hook table; called by the interactive start-up
// after the toolkit is initialised.
void install_wcs_hooks();
