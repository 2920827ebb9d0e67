// The rule table against the words the explanation gave each rule code before
// it read them from the table.
#include <gtest/gtest.h>

#include <iterator>
#include <string>

#include "kestrine/rulefacts.h"

namespace {

using namespace kestrine;

// Walks every rule code and compares the table's entry with a list written out by hand, so a row
// that is moved, renamed or given another key fails at its code.
TEST(RuleFacts, ExplanationWordsAndSettingsKeyByCode)
{
    struct Words {
        const char* rule;
        const char* name;
        const char* key; // without its "="; null for none
    };
    // By rule code from 1; codes without a rule have empty names.
    const Words words[] = {
        { "himem", "HIMEM", "HIMEM" },
        { "setver", "SETVER", "SETVER" },
        { "emm386", "EMM386", "EMM386" },
        { "stacks", "STACKS", "STACKS" },
        { "files", "FILES", "FILES" },
        { "buffers", "BUFFERS", "BUFFERS" },
        { "lastdrive", "LASTDRIVE", "LASTDRIVE" },
        { "setpath", "SET PATH", "SETPATH" },
        { "path", "PATH", "PATH" },
        { "cdromc", "CD-ROM driver", "CDROM" },
        { "vesa", "VESA driver", "VESA" },
        { "mouse", "mouse driver", "MOUSE" },
        { "prompt", "PROMPT", "PROMPT" },
        { "fcbs", "FCBS", nullptr },
        { "soundcard", "sound-card", nullptr },
        { "", "", nullptr },
        { "", "", nullptr },
        { "setblaster", "SET BLASTER", "SETBLASTER" },
        { "setsound", "SET SOUND", "SETSOUND" },
        { "setgalaxy", "SET GALAXY", nullptr },
        { "", "", nullptr },
        { "", "", nullptr },
        { "sstore", "SuperStor", nullptr },
        { "stacker", "Stacker", nullptr },
        { "dblspace", "DoubleSpace", nullptr },
        { "drvspace", "DriveSpace", nullptr },
        { "qemm", "load-high", nullptr },
        { "cdroma", "CD-ROM extensions", "CDROM" },
        { "shell", "SHELL", nullptr },
        { "", "", nullptr },
        { "", "", nullptr },
        { "", "", nullptr },
        { "", "", nullptr },
        { "", "", nullptr },
        { "", "", nullptr },
    };
    // A new rule code stops the build until this list has a row for it.
    static_assert(std::size(words) == maxchecks);
    for (int code = 1; code <= maxchecks; ++code) {
        // Codes count from 1 and the array from 0, so code 28 is words[27].
        const Words& expected = words[code - 1];
        const RuleFact& fact = rulefact(code);
        EXPECT_EQ(fact.code, code);
        EXPECT_STREQ(fact.rule, expected.rule) << "code " << code;
        EXPECT_STREQ(fact.name, expected.name) << "code " << code;
        // The table stores the key with its equals sign, so "HIMEM" here is compared as "HIMEM=".
        // A null key stands for empty text in the table.
        EXPECT_EQ(std::string(fact.key), expected.key ? std::string(expected.key) + "=" : "")
            << "code " << code;
    }
}

} // namespace
