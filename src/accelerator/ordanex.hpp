// The ACT zone converter behind ordanex. This folder holds only the
// converter and its small main; the ACT record codec it writes lives with
// the reader in act/, and a new conversion tool would sit beside it here.
#pragma once

#include <string>

// Converts the ACT text zone input (act0030.dat, say) into the zone file
// and the accelerator file beside it: the output names replace everything
// from the first '.' of the file part of input ("fts.bin", ".acc"). Lines
// that do not convert (fields that do not read, impossible positions) are
// skipped and reported on standard error; the outputs are written, both or
// neither, only after the whole input was read and only when at least one
// line converts. An input that is one of the outputs (by name, or the same
// file by device and inode) is refused before it is read.
// Returns VK_OK when both files were written, or VK_FAIL after the message
// on standard error (existing outputs and the input are then as they were).
int convert_act_zone(const std::string& input);
