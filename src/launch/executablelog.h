// What the executable, which links no Qt, needs to write a line of the
// application log itself: the revision every line is stamped with. It is
// buildinfo::buildRevision of the Qt floors, which the executable cannot include;
// tst_startfailure proves the two equal and the lines alike.
//
// Threading: constants only.
#pragma once

namespace executablelog {

constexpr char buildRevision[] = " 19b88a1d ";

} // namespace executablelog
