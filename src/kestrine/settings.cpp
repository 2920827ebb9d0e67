#include "kestrine/settings.h"

#include <array>
#include <functional>
#include <string_view>
#include <unordered_set>

#include "kestrine/quit.h"
#include "kestrine/rulefacts.h"
#include "kestrine/ruletable.h"
#include "kestrine/runsteps.h"
#include "platform/crt.h"
#include "platform/dos.h"
#include "sortdata/rules.h"
#include "tools/screens.h"
#include "tools/text.h"

namespace kestrine {

namespace {

    constexpr std::string_view ininame = "kestrine.ini";
    constexpr std::string_view iniheader = "[KESTRINE_INI]";
    constexpr std::array<std::string_view, 3> section = { "[REQUIRED]", "[NOT_REQUIRED]", "[SOUNDCARDS]" };

    enum class KeyAction { rule, reboot, changedir };

    struct KeyRule {
        std::string_view key;
        KeyAction action = KeyAction::rule;
        // The rule codes whose flags the key sets, in the order maketrue is called
        // for them; 0 ends the list.
        std::array<std::int16_t, 2> codes {};
    };

    // How many keys the rule table gives: a key that sets two codes counts once.
    constexpr std::size_t rulekeys = [] {
        std::size_t count = 0;
        for (int order = 1; order <= keyplaces(); ++order) {
            if (order == 1 || keyed(order).key != keyed(order - 1).key)
                ++count;
        }
        return count;
    }();

    // Tested in this order, the first key found deciding: the rule table's keys in
    // their order, then the two keys that set no rule code.
    constexpr auto keytable = [] {
        std::array<KeyRule, rulekeys + 2> table {};
        std::size_t size = 0;
        std::size_t codes = 0;
        for (int order = 1; order <= keyplaces(); ++order) {
            const RuleFact& fact = keyed(order);
            if (size == 0 || table[size - 1].key != fact.key) {
                table[size++] = { fact.key, KeyAction::rule, {} };
                codes = 0;
            }
            table[size - 1].codes[codes++] = static_cast<std::int16_t>(fact.code);
        }
        table[size++] = { "REBOOT=", KeyAction::reboot, {} };
        table[size] = { "CHANGEDIR=", KeyAction::changedir, {} };
        return table;
    }();

    // The settings file is missing or is not one: the same message for both.
    [[noreturn]] void unable_to_read(RunEffects& effects)
    {
        fail(effects, "Unable to read kestrine.ini", 1, [] {
            crt::textbackground(crt::Black);
            crt::textcolor(crt::White);
            crt::clrscr();
            crt::writeln("Unable to read kestrine.ini");
            tools::pause();
            quit(1);
        });
    }

    // A minimum that is no number: written where the cursor stands, in the colours
    // in force, and the run ends.
    [[noreturn]] void error_in_ini(RunEffects& effects)
    {
        fail(effects, "Error in ini file", 1, [] {
            crt::write("Error in ini file");
            tools::pause();
            quit(1);
        });
    }

    // A number outside -32768..32767 is no valid minimum either: readnumber refuses
    // it, so such a file ends the run like any other bad number instead of storing
    // a wrapped-round floor.
    std::int16_t read_min(const Line& text, RunEffects& effects)
    {
        std::int16_t value = 0;
        if (!sortdata::readnumber(text.view(), value))
            error_in_ini(effects);
        return value;
    }

    // Inside the sections case and spaces carry no meaning.
    void up_clean(Line& line)
    {
        tools::upstring(line);
        tools::cleanuptext(line);
    }

    // One line of [REQUIRED] (count 1) or [NOT_REQUIRED] (count 2).
    void take_key_line(const Line& loadstr, std::int16_t count, std::int16_t& stacksmin1,
        std::int16_t& stacksmin2, std::int16_t& filesmin, std::int16_t& buffersmin, std::int16_t& cdrommin,
        bool& change, Line& changestr, RunEffects& effects)
    {
        if (!loadstr.contains("YES") || loadstr.starts_with("*"))
            return;
        for (const auto& rule : keytable) {
            if (!loadstr.contains(rule.key))
                continue;
            switch (rule.action) {
            case KeyAction::rule:
                for (std::int16_t code : rule.codes) {
                    if (code != 0)
                        maketrue(loadstr, code, count, stacksmin1, stacksmin2, filesmin, buffersmin, cdrommin,
                            effects);
                }
                break;
            case KeyAction::reboot:
                break;
            case KeyAction::changedir:
                finddir(loadstr, changestr, change);
                break;
            }
            return;
        }
    }

    // The records held, by their two lists. A search takes the first record
    // whose list matches, so of two records with the same lists the second is
    // never found: it is not held, and a file that repeats its blocks costs no
    // more memory than one that gives them once.
    struct ListsHash {
        std::size_t operator()(const tools::rec* record) const
        {
            std::size_t hash = 0;
            for (const searcharr* list : { &record->name, &record->directory }) {
                for (const auto& entry : *list)
                    hash = hash * 31 + std::hash<std::string_view> {}(entry.view());
            }
            return hash;
        }
    };
    struct SameLists {
        bool operator()(const tools::rec* a, const tools::rec* b) const
        {
            return a->name == b->name && a->directory == b->directory;
        }
    };
    using HeldRecords = std::unordered_set<const tools::rec*, ListsHash, SameLists>;

    // One line of [SOUNDCARDS]; an ID= line completes a record.
    void take_search_line(
        const Line& loadstr, searcharr& name, searcharr& directory, prec& current, HeldRecords& held)
    {
        if (loadstr.contains("*") || loadstr.empty())
            return;
        if (loadstr.contains("SEARCH=")) {
            parsesearch(loadstr, name);
        } else if (loadstr.contains("DIRECTORY=")) {
            parsesearch(loadstr, directory);
        } else if (loadstr.contains("ID=")) {
            tools::rec lists;
            lists.name = name;
            lists.directory = directory;
            if (held.contains(&lists))
                return;
            Line id = loadstr.substr(4);
            tools::addnode(current, name, directory, id);
            held.insert(current);
        }
    }

} // namespace

void readini(std::int16_t& stacksmin1, std::int16_t& stacksmin2, std::int16_t& filesmin,
    std::int16_t& buffersmin, std::int16_t& cdrommin, bool& change, Line& changestr, prec& head,
    prec& current, RunEffects& effects)
{
    tools::createnode(head, current);
    change = false;
    stacksmin1 = 0;
    stacksmin2 = 0;
    filesmin = 0;
    buffersmin = 0;
    cdrommin = 0;
    searcharr name {};
    searcharr directory {};
    HeldRecords held;

    set_defaults();

    dos::TextReader ini;
    if (ini.open(ininame) != 0)
        unable_to_read(effects);
    Line loadstr;
    if (!ini.eof())
        loadstr = ini.readln();
    if (!(loadstr == iniheader)) {
        ini.close();
        unable_to_read(effects);
    }

    for (std::int16_t count = 1; count <= 3; ++count) {
        // Sections 2 and 3 find their header already read, or the file ended.
        while (!ini.eof() && !(loadstr == section[count - 1]))
            loadstr = ini.readln();

        if (count < 3) {
            while (!ini.eof() && !(loadstr == section[count])) {
                loadstr = ini.readln();
                up_clean(loadstr);
                take_key_line(loadstr, count, stacksmin1, stacksmin2, filesmin, buffersmin, cdrommin, change,
                    changestr, effects);
            }
        } else {
            while (!ini.eof()) {
                Line tempstr = ini.readln();
                loadstr = tempstr;
                up_clean(loadstr);
                take_search_line(loadstr, name, directory, current, held);
            }
        }
    }
    ini.close();

    for (auto& entry : name)
        entry = "END";
    for (auto& entry : directory)
        entry = "END";
    tools::addnode(current, name, directory, Line("END"));
}

void maketrue(Line loadstr, std::int16_t num, std::int16_t count, std::int16_t& stacksmin1,
    std::int16_t& stacksmin2, std::int16_t& filesmin, std::int16_t& buffersmin, std::int16_t& cdrommin,
    RunEffects& effects)
{
    if (num >= 1 && num <= maxchecks) {
        list[num].use = true;
        if (count == 1)
            list[num].required = true;
    }

    std::size_t minpos = loadstr.pos("MIN");
    if (minpos == 0)
        return;
    loadstr.erase(1, minpos - 1);

    // "MIN" and one separator of any kind, then one number or two around a comma.
    std::int16_t first = 0;
    std::int16_t second = 0;
    std::size_t comma = loadstr.pos(",");
    if (comma == 0) {
        first = read_min(loadstr.substr(5), effects);
    } else {
        first = read_min(comma > 5 ? loadstr.substr(5, comma - 5) : Line(), effects);
        second = read_min(loadstr.substr(comma + 1), effects);
    }

    switch (num) {
    case cfiles:
        filesmin = first;
        break;
    case cbuffers:
        buffersmin = first;
        break;
    case ccdroma:
        cdrommin = first;
        break;
    case cstacks:
        stacksmin1 = first;
        stacksmin2 = second;
        break;
    default:
        break;
    }
}

void parsesearch(Line loadstr, searcharr& temparr)
{
    for (auto& entry : temparr)
        entry = "";
    if (loadstr.starts_with("*"))
        return;

    if (loadstr.contains("SEARCH="))
        loadstr.erase(1, 7);
    else if (loadstr.contains("DIRECTORY="))
        loadstr.erase(1, 10);
    else
        return;

    std::size_t filled = 0;
    for (;;) {
        std::size_t comma = loadstr.pos(",");
        if (comma != 0 && filled < temparr.size()) {
            temparr[filled++] = loadstr.substr(1, comma - 1).view();
            loadstr.erase(1, comma);
        } else {
            if (filled < temparr.size())
                temparr[filled++] = loadstr.view();
            break;
        }
    }
}

void finddir(Line loadstr, Line& changestr, bool& change)
{
    loadstr.erase(1, 14);
    change = true;
    changestr = loadstr;
}

} // namespace kestrine
