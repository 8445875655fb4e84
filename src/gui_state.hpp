// The front end's own state: the records of its windows and the star the
// clicked-object window shows. The computing core never sees these; each
// window record is nullptr until the front end builds that window.
#pragma once

#include "blink.hpp"

// Window records, defined beside their builders.
struct FD_setting;
struct FD_blinker;
struct FD_Edit;
struct FD_Error;
struct FD_help;
struct FD_Parameters;
struct FD_Report;
struct FD_Options;
struct FD_Catalog;
struct FD_Mail;
struct FD_Wcs;
struct FD_Settings;
struct FD_Set_catalogs;
struct FD_Set_observatory;
struct FD_Set_display;
struct FD_Set_mail;
struct FD_Set_help;
struct FD_Commands;
struct FD_Set_asteroid;
struct FD_Set_ccd;
struct FD_Set_count;
struct FD_Set_match;
struct FD_Star;
struct FD_Comet;
struct FD_Telescope;
struct FD_Message;
struct FD_Matched_objects;

struct GuiState {
    FD_setting* fd_setting = nullptr;
    FD_blinker* fd_blinker = nullptr;
    FD_Edit* fd_Edit[2] = {nullptr, nullptr};
    FD_Error* fd_Error = nullptr;
    FD_help* fd_help = nullptr;
    FD_Parameters* fd_Parameters = nullptr;
    FD_Report* fd_Report = nullptr;
    FD_Options* fd_Options = nullptr;
    FD_Catalog* fd_Catalog = nullptr;
    FD_Mail* fd_Mail = nullptr;
    FD_Wcs* fd_Wcs = nullptr;
    FD_Settings* fd_Settings = nullptr;
    FD_Set_catalogs* fd_Set_catalogs = nullptr;
    FD_Set_observatory* fd_Set_observatory = nullptr;
    FD_Set_display* fd_Set_display = nullptr;
    FD_Set_mail* fd_Set_mail = nullptr;
    FD_Set_help* fd_Set_help = nullptr;
    FD_Commands* fd_Commands = nullptr;
    FD_Set_asteroid* fd_Set_asteroid = nullptr;
    FD_Set_ccd* fd_Set_ccd = nullptr;
    FD_Set_count* fd_Set_count = nullptr;
    FD_Set_match* fd_Set_match = nullptr;
    FD_Star* fd_Star = nullptr;
    FD_Comet* fd_Comet = nullptr;
    FD_Telescope* fd_Telescope = nullptr;
    FD_Message* fd_Message = nullptr;
    FD_Matched_objects* fd_Matched_objects = nullptr;
    // The star the open clicked-object window shows (a record of the current
    // frame's image-star list; the window reads and writes it in place). Keeps
    // pointing at the last shown star after the window closed; null before the
    // first one.
    Star* cstar = nullptr;
};

extern GuiState gui;
