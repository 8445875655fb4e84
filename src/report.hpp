// The astrometry report: the lines a star match writes, kept for the report
// window, and saving them to a report file.
#pragma once

#include <string>
#include <vector>

// The lines of the report, in order; replaced by each star match.
extern std::vector<std::string> report_lines;

// Save: the "Choose output file" selector with the pattern "*.rep"
// (remembering its directory, pattern and file name from one use to the
// next), then every report line followed by a line end, written to the
// chosen file through save_lines (never half-written, a link followed, the
// mode kept). Returns 0 when written, 1 when cancelled or after the alert
// "Can not open file", the file name without its directory, "for writing!"
// followed by the system's reason, "(No space left on device)" (a file the
// user may not write, or a failed write; an existing file is then left as
// it was).
int save_report();
