// Rule codes and the rule table: per kind of start-up line, whether the settings
// file enables it, requires it, allows several lines of it, and whether one has
// been carried over.
#pragma once

#include <array>

namespace kestrine {

constexpr int chimem = 1;
constexpr int csetver = 2;
constexpr int cemm386 = 3;
constexpr int cstacks = 4;
constexpr int cfiles = 5;
constexpr int cbuffers = 6;
constexpr int clastdrive = 7;
constexpr int csetpath = 8;
constexpr int cpath = 9;
constexpr int ccdromc = 10;
constexpr int cvesa = 11;
constexpr int cmouse = 12;
constexpr int cprompt = 13;
constexpr int cfcbs = 14;
constexpr int csoundcard = 15;
constexpr int cjunk16 = 16;
constexpr int cjunk17 = 17;
constexpr int csetblaster = 18;
constexpr int csetsound = 19;
constexpr int csetgalaxy = 20;
constexpr int cjunk21 = 21;
constexpr int cjunk22 = 22;
constexpr int csstore = 23;
constexpr int cstacker = 24;
constexpr int cdblspace = 25;
constexpr int cdrvspace = 26;
constexpr int cqemm = 27;
constexpr int ccdroma = 28;
constexpr int cshell = 29;
constexpr int maxchecks = 35;

struct entry {
    bool found = false;
    bool multi = false;
    bool use = false;
    bool required = false;
};

// Indexed by rule code 1..maxchecks; element 0 is not used.
using ruletable = std::array<entry, maxchecks + 1>;
extern ruletable list;

// Clears every flag and sets the defaults the settings reader starts from.
void set_defaults();

} // namespace kestrine
