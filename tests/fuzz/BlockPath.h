// One fuzz input of fuzz_blocks: any bytes, handed to a live main window as
// the block of one update completion, the way the library's thread hands it
// over, and then what the window made of it, checked.
//
// The window lives across inputs, so a block meets the panels the previous
// ones left. Whatever those were, after the block:
//  - the panels are the distinct device IDs of the block's whole records, in
//    ascending signed order, each at its index times the panel height;
//  - the panel shows the five values its device reported last (a negative
//    value leaves the one before);
//  - a settings record a panel writes asks for nothing (the report ended
//    what was asked): it is its poll record, which carries its device ID and
//    -1 in the six settings words, and leaves the other words as they were;
//  - beside a trigger, its control word carries the fields its device
//    reported last, and no zero nobody asked for.
#pragma once

#include "FMainU.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace BlockPath {

// Empty when every check holds, else what broke.
std::string Apply(TForm1 &form, const uint8_t *data, std::size_t size);

} // namespace BlockPath
