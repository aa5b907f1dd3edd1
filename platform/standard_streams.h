#pragma once
// The three standard descriptors as every program of the suite starts with them.
namespace velnor::platform {

// Opens /dev/null on any of descriptors 0, 1 and 2 that is closed (`2>&-`, a parent that
// closed them), read-only for 0 and write-only for the others. Called first thing in
// main: a closed descriptor would be the next file opened, so the output file, the
// results log or the trace would take the messages meant for standard error, and the
// JSON meant for standard output.
void open_closed_standard_descriptors();

}  // namespace velnor::platform
