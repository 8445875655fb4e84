// FITS loading and the frame lifecycle.
//
// Frames live in the global frame array (frame.size() == state.framemax);
// every caller that loads an image into a new frame goes through
// load_new_frame(), which owns the slot bookkeeping, the growth of the array
// and the undo after a failed load.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "blink.hpp"

// At most this many message texts come back from read_fits.
constexpr int FITS_MAX_MESSAGES = 6;

// Reads the primary image of a FITS file: checks that it is simple and
// two-dimensional, reads its WCS and observation keywords into header and
// its pixels as unsigned 16-bit values (row 1 of the file first): 8 and
// 16-bit images as the FITS scaling gives them, every other BITPIX clipped
// to 0..65535, with NaN and undefined pixels as 0. The file name is taken
// literally: no extension, filter or remote file can be selected through
// it; gzip-compressed files open (fitsopen.hpp).
// Returns the number of message texts appended to messages (at most six):
// 0 on success, when pixels, width and height are set. A file that cannot
// be opened gives "Can't open <name>", then the library's texts. The file is
// always closed on return.
int read_fits(const std::string& filename, std::vector<uint16_t>& pixels, int32_t& width, int32_t& height,
              FitsHeaderInfo& header, std::vector<std::string>& messages);

// Moves CFITSIO's queued messages onto messages, oldest first: each text
// taken, the final empty one included, is appended; collection stops after
// the empty text or when the list holds five texts. A list of exactly five
// texts then gets the closing text as its sixth.
void collect_fits_messages(std::vector<std::string>& messages, const char* closing);

// Loads the file named by frames[n].filename into frame n: pixels, WCS,
// sky centre and scale, mid-exposure time and Julian day, analysis options,
// then announces the frame (frame_loaded). Returns VK_OK, or VK_FAIL with
// the library's and the loader's texts in messages (nothing shown; the
// batch programs print them with print_load_failure and end with status 1).
// The form without messages shows them in the error list (show_errors).
int load_frame(std::vector<Frame>& frames, int n, std::vector<std::string>& messages);
int load_frame(std::vector<Frame>& frames, int n);

// What a failed load of filename tells the user: its messages (the empty
// end-of-queue text left out); for a file that is no FITS file at all only
// "File <name> is not a FITS file!", not the library's texts, which quote
// bytes of the file. The interactive forms show these in the error list,
// print_load_failure writes them to standard error, one per line.
std::vector<std::string> load_failure_texts(const std::string& filename, const std::vector<std::string>& messages);
void print_load_failure(const std::string& filename, const std::vector<std::string>& messages);

// What only a frame on the screen needs, for a frame_loaded subscriber of the
// interactive program: the pixel range and histogram, the grey-curve arrays
// with automatic grey levels, no markers and markers shown.
void prepare_frame_display(std::vector<Frame>& frames, int n);

// The loading protocol of every caller: the next free frame (index
// state.nframes) gets the file name, nframes is incremented and the array
// grows by 8 records when nframes reaches framemax, then load_frame. A
// failed load is undone (nframes back, the slot owns nothing again).
// Returns the new frame's index, or -1 when the load failed (its texts in
// messages, or shown in the error list by the form without them).
int load_new_frame(const std::string& filename, std::vector<std::string>& messages);
int load_new_frame(const std::string& filename);

// Releases frame n (0 <= n < nframes) and moves the later frames down by
// one; the record beyond the new last frame owns nothing. Returns VK_OK.
// Indexes held elsewhere (panel slots, blink index) are the callers' to fix.
int remove_frame(std::vector<Frame>& frames, int n);

// Fills the 64-bin histogram of frame n (histx, histy, nhist) and its pixel
// range (vmin, vmax, minf, maxf) in one pass over the pixels. Bin i starts at
// vmin + i * (vmax - vmin)/63; each bin holds ln(1 + its pixel count). An
// image of one value has all its pixels in bin 0.
void frame_histogram(std::vector<Frame>& frames, int n);
