// The Astrometry menu follows the frames: the frame events un-grey the
// items that have become usable. The panel sets them all anew when it shows
// another frame (show_frame_info); this only opens what the last step made
// possible.
#pragma once

// Subscribes to the frame events, after the subscribers already there:
// - a loaded frame un-greys Edit parameters, Load star list, Detect stars
//   and Options;
// - when the stars of the frame on the canvas were replaced and it has
//   markers, Match stars and Save star list are un-greyed if its stars were
//   detected (or loaded), and Do astrometry if the frame is matched.
// Called once at interactive start-up (install_xforms_hooks).
void install_menu_greying();
