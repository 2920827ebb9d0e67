// What the program knows of each kind of start-up line besides its recogniser,
// one row per rule code: the settings key that enables it, its flags before the
// settings file is read, its words in an explanation and the line the
// required-lines step adds when it is required and missing. The settings reader,
// the defaults, the explanation and the required-lines step all read this table,
// so that a new kind of line is one new row.
#pragma once

#include <array>
#include <string_view>

#include "kestrine/ruletable.h"

namespace kestrine {

// What the required-lines step adds for a required kind that no pass kept.
enum class Required {
    none,
    himem, // CONFIG.SYS: the HIMEM driver first and DOS=HIGH second, if the driver is on the disk
    emm386, // CONFIG.SYS: the EMM386 driver and DOS=UMB after the last DOS=HIGH
    config, // CONFIG.SYS: the row's line at the end
    autoexec, // AUTOEXEC.BAT: the row's line at the end
};

struct RuleFact {
    int code = 0;
    // The key of [REQUIRED] and [NOT_REQUIRED] that enables the code ("HIMEM=");
    // empty: the file cannot name it.
    std::string_view key {};
    // The place of the key in the reader's test order, 1 first; the first key
    // found in a line decides. A key that sets two codes has two neighbouring
    // places, in the order it sets them. 0: no key.
    int keyorder = 0;
    bool use = false; // the defaults
    bool multi = false;
    const char* rule = ""; // the rule's own name in an explanation ("himem")
    const char* name = ""; // the kind of line in words ("HIMEM"); empty for a code without a rule
    Required required = Required::none;
    const char* line = ""; // Required::config and Required::autoexec: the line added
};

// By rule code, from 1 to maxchecks.
inline constexpr std::array<RuleFact, maxchecks> rulefacts = { {
    { .code = chimem,
        .key = "HIMEM=",
        .keyorder = 1,
        .rule = "himem",
        .name = "HIMEM",
        .required = Required::himem },
    { .code = csetver, .key = "SETVER=", .keyorder = 3, .rule = "setver", .name = "SETVER" },
    { .code = cemm386,
        .key = "EMM386=",
        .keyorder = 2,
        .rule = "emm386",
        .name = "EMM386",
        .required = Required::emm386 },
    { .code = cstacks, .key = "STACKS=", .keyorder = 16, .rule = "stacks", .name = "STACKS" },
    { .code = cfiles,
        .key = "FILES=",
        .keyorder = 6,
        .rule = "files",
        .name = "FILES",
        .required = Required::config,
        .line = "FILES=30" },
    { .code = cbuffers,
        .key = "BUFFERS=",
        .keyorder = 7,
        .rule = "buffers",
        .name = "BUFFERS",
        .required = Required::config,
        .line = "BUFFERS=30" },
    { .code = clastdrive,
        .key = "LASTDRIVE=",
        .keyorder = 8,
        .rule = "lastdrive",
        .name = "LASTDRIVE",
        .required = Required::config,
        .line = "LASTDRIVE=Z" },
    // SETPATH= is tested before PATH=: every SETPATH= line also holds PATH=.
    { .code = csetpath,
        .key = "SETPATH=",
        .keyorder = 11,
        .multi = true,
        .rule = "setpath",
        .name = "SET PATH" },
    { .code = cpath,
        .key = "PATH=",
        .keyorder = 12,
        .multi = true,
        .rule = "path",
        .name = "PATH",
        .required = Required::autoexec,
        .line = "PATH=C:\\;C:\\DOS" },
    { .code = ccdromc, .key = "CDROM=", .keyorder = 5, .rule = "cdromc", .name = "CD-ROM driver" },
    { .code = cvesa, .key = "VESA=", .keyorder = 9, .rule = "vesa", .name = "VESA driver" },
    { .code = cmouse, .key = "MOUSE=", .keyorder = 10, .rule = "mouse", .name = "mouse driver" },
    { .code = cprompt,
        .key = "PROMPT=",
        .keyorder = 13,
        .rule = "prompt",
        .name = "PROMPT",
        .required = Required::autoexec,
        .line = "PROMPT Morvex Boot Disk $_$P$G" },
    { .code = cfcbs, .rule = "fcbs", .name = "FCBS" },
    { .code = csoundcard, .use = true, .multi = true, .rule = "soundcard", .name = "sound-card" },
    { .code = cjunk16 },
    { .code = cjunk17 },
    { .code = csetblaster,
        .key = "SETBLASTER=",
        .keyorder = 14,
        .rule = "setblaster",
        .name = "SET BLASTER" },
    { .code = csetsound, .key = "SETSOUND=", .keyorder = 15, .rule = "setsound", .name = "SET SOUND" },
    { .code = csetgalaxy, .rule = "setgalaxy", .name = "SET GALAXY" },
    { .code = cjunk21 },
    { .code = cjunk22 },
    { .code = csstore, .use = true, .multi = true, .rule = "sstore", .name = "SuperStor" },
    { .code = cstacker, .use = true, .multi = true, .rule = "stacker", .name = "Stacker" },
    { .code = cdblspace, .use = true, .rule = "dblspace", .name = "DoubleSpace" },
    { .code = cdrvspace, .use = true, .rule = "drvspace", .name = "DriveSpace" },
    { .code = cqemm, .rule = "qemm", .name = "load-high" },
    // CDROM= sets the extensions' code first, then the driver's.
    { .code = ccdroma, .key = "CDROM=", .keyorder = 4, .rule = "cdroma", .name = "CD-ROM extensions" },
    { .code = cshell, .rule = "shell", .name = "SHELL" },
    // Codes 30 to 35 have no rule; they are in the table all the same.
    { .code = 30 },
    { .code = 31 },
    { .code = 32 },
    { .code = 33 },
    { .code = 34 },
    { .code = 35 },
} };

// The row of a rule code from 1 to maxchecks.
constexpr const RuleFact& rulefact(int code) { return rulefacts[static_cast<std::size_t>(code - 1)]; }

// How many places the test order has: one a row with a key.
constexpr int keyplaces()
{
    int places = 0;
    for (const RuleFact& fact : rulefacts)
        places += fact.keyorder != 0 ? 1 : 0;
    return places;
}

// The row whose key stands at place order (1..keyplaces()) of the test order.
// Loops over the places count them rather than test for a null row: GCC's
// undefined-behaviour checks make a pointer's comparison with null no
// constant expression.
constexpr const RuleFact& keyed(int order)
{
    for (const RuleFact& fact : rulefacts) {
        if (fact.keyorder == order)
            return fact;
    }
    return rulefacts.front(); // no such place; keys_in_order rules it out
}

namespace rulefacts_check {

    constexpr bool in_code_order()
    {
        for (std::size_t i = 0; i < rulefacts.size(); ++i) {
            if (rulefacts[i].code != static_cast<int>(i) + 1)
                return false;
        }
        return true;
    }

    // Every key has places, the places of all keys run 1, 2, 3 ... without a gap
    // or a twin, and the places of a key that sets two codes are neighbours.
    constexpr bool keys_in_order()
    {
        // Places that are distinct and all within 1..keyplaces() leave no gap.
        for (std::size_t i = 0; i < rulefacts.size(); ++i) {
            const RuleFact& fact = rulefacts[i];
            if (fact.key.empty() != (fact.keyorder == 0))
                return false;
            for (std::size_t j = 0; j < rulefacts.size(); ++j) {
                const RuleFact& other = rulefacts[j];
                if (j != i && fact.keyorder != 0 && other.keyorder == fact.keyorder)
                    return false;
                if (!fact.key.empty() && other.key == fact.key && other.keyorder != fact.keyorder
                    && other.keyorder != fact.keyorder - 1 && other.keyorder != fact.keyorder + 1)
                    return false;
            }
            if (fact.keyorder < 0 || fact.keyorder > keyplaces())
                return false;
        }
        return true;
    }

} // namespace rulefacts_check

static_assert(rulefacts_check::in_code_order(), "one row per rule code, in code order");
static_assert(rulefacts_check::keys_in_order(), "the settings keys' places run 1, 2, 3 ...");

} // namespace kestrine
