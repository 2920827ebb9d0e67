// The verification run after the reboot from the boot floppy: the re-run lines
// come off A:\AUTOEXEC.BAT again and the drivers the game needs are checked.
#include <array>
#include <string>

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

} // namespace

void removelines()
{
    crt::clrscr();
    std::string dirpath = dos::getenv("COMSPEC");
    // An AUTOEXEC.OLD on the floppy already (the user's, or left by a run that
    // was cut short) would stop the rename, and what was read back and written
    // over AUTOEXEC.BAT would be that file. AUTOEXEC.BAT is then read where it
    // is, and the other file is left alone. A run cut short right after its
    // rename left AUTOEXEC.OLD alone: that is the file to restore from, and it
    // is kept too.
    const bool old_there = sortdata::findfile(oldfile);
    const bool new_there = !old_there || sortdata::findfile(newfile);
    const char* source = old_there && new_there ? newfile : oldfile;
    if (!old_there
        && run_program(dirpath, "/cren a:\\autoexec.bat autoexec.old > nul") != dos::DosError::none) {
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
    static std::array<Line, maxoutlength - maxlength> rest;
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
    if (!old_there && !cut && run_program(dirpath, "/cdel a:\\autoexec.old > nul") != dos::DosError::none)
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
