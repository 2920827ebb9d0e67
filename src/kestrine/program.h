// The top of the program: the order of the run, the command words, the exit handler.
#pragma once

#include "kestrine/quit.h"
#include "kestrine/runsteps.h"
#include "kestrine/store.h"

namespace kestrine {

void main();
void getparams(bool& check, bool& noscan, bool& noformat, bool& multi);
// Multi-boot mode: ends the run when the file last read does not fit the store
// whole (its NORMAL copy would lose part of it).
void refuse_cut_file(bool choice, FileFit fit, RunEffects& effects = ordinary_effects());
// --explain: what a full run would write and why, on standard output; nothing
// on any drive changes. json: one JSON document instead of the text.
void explain_main(bool json);

} // namespace kestrine
