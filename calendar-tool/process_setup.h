// What a run of tollvane-calendar sets up in its process before anything else.
#pragma once

namespace tollvane::calendar {

// Makes the process fit the tool's promises, once, before the first command step:
//   - everything it creates is private to the user (umask 077: directories 0700, files 0600
//     at most), whatever umask it inherited;
//   - nothing reaches standard error through the C library's stderr stream, where libical
//     prints its complaints about broken items (the descriptor itself stays open, so the
//     sanitizers of test builds still report there);
//   - wire dates are civil time: a TZ that names a zone counting leap seconds ("right/...")
//     is replaced by the same zone without them.
// Not thread-safe: call it first thing in main.
void prepareProcess();

}  // namespace tollvane::calendar
