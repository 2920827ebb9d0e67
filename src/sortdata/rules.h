// The line rules: recognisers of the kinds of start-up lines. Each takes the two
// forms of one line, cleanstr (upper case, no spaces: what is tested) and normstr
// (upper case: what is written), answers whether the line is of its kind and may
// rewrite normstr.
#pragma once

#include <cstdint>

#include "platform/bstring.h"

namespace sortdata {

// Keyword rules: one substring test of cleanstr each.
bool himem(Line& cleanstr, Line& normstr);
bool setver(Line& cleanstr, Line& normstr);
bool lastdrive(Line& cleanstr, Line& normstr);
bool fcbs(Line& cleanstr, Line& normstr);
bool setblaster(Line& cleanstr, Line& normstr);
bool setsound(Line& cleanstr, Line& normstr);
bool setgalaxy(Line& cleanstr, Line& normstr);
bool sstore(Line& cleanstr, Line& normstr);
bool stacker(Line& cleanstr, Line& normstr);
bool dblspace(Line& cleanstr, Line& normstr);
bool drvspace(Line& cleanstr, Line& normstr);
bool shell(Line& cleanstr, Line& normstr);
bool setpath(Line& cleanstr, Line& normstr, bool& foundpath);
bool path(Line& cleanstr, Line& normstr, bool& foundpath);
bool prompt(Line& cleanstr, Line& normstr);

// A line to skip: comment, jump, label, menu line, change of directory, empty.
bool remmed(const Line& tempstr);
// A directory entry of any attribute matches the path or pattern.
bool findfile(const Line& searchstr);
// Puts "C:" in front of a rooted path without a drive when the file exists on C:.
void checkpath(Line& cleanstr, Line& normstr);

// Load-high prefixes: AUTOEXEC.BAT lines become "LH program ...", CONFIG.SYS
// lines "DEVICEHIGH=program ..." (or their own keyword).
void remqemma(Line& cleanstr, Line& normstr);
void remqemmc(Line& cleanstr, Line& normstr, bool& foundqemm);

// Numeric settings raised to their minimums.
bool files(Line& cleanstr, Line& normstr, const std::int16_t& filesmin);
bool buffers(Line& cleanstr, Line& normstr, const std::int16_t& buffersmin);
bool stacks(Line& cleanstr, Line& normstr, const std::int16_t& stacksmin1, const std::int16_t& stacksmin2);
// The number form of the settings file and the numeric rules: an optional sign,
// then decimal digits, or "$" and hexadecimal digits. False when unreadable or
// outside -32768..32767.
bool readnumber(std::string_view text, std::int16_t& value);

// Memory manager, mouse and VESA drivers. choice: true in the CONFIG.SYS pass,
// false in the AUTOEXEC.BAT pass (where the mouse driver is loaded high).
bool emm386(Line& cleanstr, Line& normstr);
bool mouse(Line& cleanstr, Line& normstr, bool choice);
bool vesa(Line& cleanstr, Line& normstr);

// CD-ROM driver pairing.
bool cdromc(Line& cleanstr, Line& normstr, Line& cdtext);
bool cdroma(Line& cleanstr, Line& normstr, Line& cdtext, std::int16_t& cdmin);

// FreeDOS's drivers, asked on a FreeDOS PC only: HIMEMX (HIMEM's kind), JEMMEX
// (HIMEM and EMM386 in one, taken as written), UDVD2, UIDE and ELTORITO (CD-ROM
// drivers) and SHSUCDX (the CD-ROM extensions, paired by its /D: as MSCDEX is).
bool himemx(Line& cleanstr, Line& normstr);
bool jemmex(const Line& cleanstr);
bool fdcdromc(Line& cleanstr, Line& normstr);
bool shsucdx(Line& cleanstr, Line& normstr, Line& cdtext);

} // namespace sortdata
