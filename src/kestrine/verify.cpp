// The verification run after the reboot from the boot floppy: the re-run lines
// come off A:\AUTOEXEC.BAT again and the drivers the game needs are checked.
#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "kestrine/dialogs.h"
#include "kestrine/quit.h"
#include "kestrine/report.h"
#include "kestrine/ruletable.h"
#include "kestrine/store.h"
#include "platform/crt.h"
#include "platform/dos.h"
#include "sortdata/rules.h"
#include "tools/probes.h"
#include "tools/screens.h"

namespace kestrine {

namespace {

    constexpr const char* oldfile = "A:\\AUTOEXEC.OLD";
    constexpr const char* newfile = "A:\\AUTOEXEC.BAT";

    // The lines the boot-disk run put last: drive, directory, "KESTRINE CHECK".
    constexpr int rerunlines = 3;

    constexpr DialogLine passedlines[] = {
        { 6, 5, crt::White, "All drivers appear to be installed correctly." },
        { 6, 7, crt::Yellow, "Press any key to exit to DOS" },
    };
    constexpr Dialog passed { 4, 4, 55, 8, true, passedlines };

    [[noreturn]] void unable_to_load(const char* name)
    {
        crt::textbackground(crt::Black);
        crt::textcolor(crt::White);
        crt::clrscr();
        crt::writeln(std::string("Unable to load ") + name);
        tools::flushkey();
        tools::pause();
        quit(1);
    }

    void show_failed(bool mouse, bool cdrom)
    {
        const DialogLine lines[] = {
            { 20, 5, crt::Yellow, "*** WARNING ***" },
            { 6, 6, crt::White, mouse ? "Mouse installed successfully" : "A mouse driver was not detected" },
            { 6, 7, crt::White,
                cdrom ? "CD-ROM drivers were successfully installed" : "CD-ROM drivers were not detected" },
            { 6, 9, crt::White, "You may need to modify what has been loaded in" },
            { 6, 10, crt::White, "the config.sys and autoexec.bat files on the boot disk." },
            { 6, 11, crt::Yellow, "Press any key to exit to DOS" },
        };
        show_dialog(Dialog { 4, 4, 68, 12, true, lines });
    }

    // The lines of a file, at most limit of them; false when it cannot be
    // read or has more.
    bool readlines(const char* name, std::size_t limit, std::vector<Line>& lines)
    {
        dos::TextReader reader;
        if (reader.open(name) != 0)
            return false;
        lines.clear();
        while (!reader.eof() && lines.size() <= limit)
            lines.push_back(reader.readln());
        const bool whole = reader.eof();
        reader.close();
        return whole;
    }

    // Whether A:\AUTOEXEC.OLD is the copy a verification run made and was
    // stopped before it deleted: AUTOEXEC.BAT as it is, or AUTOEXEC.BAT with
    // the re-run lines that it took off. A copy the run keeps on purpose holds
    // more than the new file, so it is never taken for one.
    bool leftover_copy()
    {
        constexpr std::size_t limit = maxoutlength + rerunlines;
        std::vector<Line> old, current;
        if (!readlines(oldfile, limit, old) || !readlines(newfile, limit, current))
            return false;
        if (old == current)
            return true;
        return old.size() == current.size() + rerunlines && old.back().contains("KESTRINE")
            && std::equal(current.begin(), current.end(), old.begin());
    }

} // namespace

void removelines()
{
    crt::clrscr();
    std::string dirpath = dos::getenv("COMSPEC");
    // AUTOEXEC.OLD is made as a copy, not by renaming: the floppy then has an
    // AUTOEXEC.BAT at every moment, the new one taking the old one's place in
    // one step. An AUTOEXEC.OLD on the floppy already (the user's) is left
    // alone, and AUTOEXEC.BAT is read where it is; one that a run cut short
    // left behind is made again and deleted as this run's own. A run of an
    // earlier version cut short right after its rename left AUTOEXEC.OLD
    // alone: that is the file to restore from, and it is kept too.
    const bool old_there = sortdata::findfile(oldfile);
    const bool new_there = !old_there || sortdata::findfile(newfile);
    const bool old_ours = old_there && new_there && leftover_copy();
    const char* source = old_there && new_there && !old_ours ? newfile : oldfile;
    if ((!old_there || old_ours)
        && run_program(dirpath, "/ccopy a:\\autoexec.bat a:\\autoexec.old > nul") != dos::DosError::none) {
        crt::textbackground(crt::Black);
        crt::textcolor(crt::White);
        crt::clrscr();
        crt::write("Unable to restore autoexec.bat file");
        tools::flushkey();
        tools::pause();
        quit(1);
    }

    dos::TextReader reader;
    if (reader.open(source) != 0)
        unable_to_load(source);
    // A line cut to 255 characters or lines past what is held make the new
    // file less than the old one: then the old one is kept as AUTOEXEC.OLD.
    bool cut = false;
    inlen = 0;
    while (!reader.eof() && inlen < maxlength) {
        ++inlen;
        indata[inlen] = reader.readln();
        cut = cut || reader.cut();
    }
    // The store holds 105 lines; the rest of a longer file is carried over
    // here, since the file read is deleted or overwritten afterwards and would
    // take them along. A boot-disk run writes at most maxoutlength lines, re-run
    // lines included, so that is all that is held: a longer file is not one it
    // wrote, and its lines past that point go (memory stays bounded whatever
    // the file's size). Its true last line still decides whether re-run lines
    // end it.
    static constinit std::array<Line, maxoutlength - maxlength> rest
        = zero_filled_texts<Line, maxoutlength - maxlength>();
    int held = inlen;
    while (!reader.eof() && held < maxoutlength) {
        rest[static_cast<std::size_t>(held++ - inlen)] = reader.readln();
        cut = cut || reader.cut();
    }
    int total = held;
    Line final;
    for (; !reader.eof(); ++total)
        final = reader.readln();
    reader.close();

    const Line* last = nullptr;
    if (total > held)
        last = &final;
    else if (held > inlen)
        last = &rest[static_cast<std::size_t>(held - inlen - 1)];
    else if (inlen > 0)
        last = &indata[inlen];
    int keep = total;
    if (last && last->contains("KESTRINE"))
        keep = total > rerunlines ? total - rerunlines : 0; // one or two lines: nothing stays
    if (keep > held) {
        keep = held;
        cut = true;
    }

    dos::TextWriter writer;
    // The message names the file read, not the one being created.
    if (writer.create(newfile) != 0)
        unable_to_load(source);
    for (int i = 1; i <= keep; ++i)
        writer.writeln(i <= inlen ? indata[i].view() : rest[static_cast<std::size_t>(i - inlen - 1)].view());
    writer.close();
    inlen = static_cast<std::int16_t>(keep < inlen ? keep : inlen);

    // The whole old file stays when the new one could not hold all it keeps
    // (a file with LF-only line ends is one long DOS line).
    if ((!old_there || old_ours) && !cut
        && run_program(dirpath, "/cdel a:\\autoexec.old > nul") != dos::DosError::none)
        quit(1);
}

void verifyboot()
{
    bool ok = true, mouse = true, cdrom = true;
    char letter = ' ';
    removelines();
    crt::clrscr();
    if (list[cmouse].use && !tools::mousepresent()) {
        ok = false;
        mouse = false;
    }
    if (list[ccdroma].use && !tools::cdpresent(letter)) {
        ok = false;
        cdrom = false;
    }
    tools::setcursor(1, 0);
    crt::clrscr();
    if (ok)
        show_dialog(passed);
    else
        show_failed(mouse, cdrom);
    tools::pause();
}

} // namespace kestrine
