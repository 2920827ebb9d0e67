// The erase menu for a disk that is not blank, and formatting drive A:.
#include <array>
#include <string>

#include "kestrine/bootdisk.h"
#include "kestrine/dialogs.h"
#include "kestrine/quit.h"
#include "platform/bstring.h"
#include "platform/crt.h"
#include "platform/dos.h"
#include "tools/screens.h"

namespace kestrine {

namespace {

    using dos::DosError;

    struct menutype {
        BoundedString<80> name;
        int y = 0;
    };

    // Slot 0 stays blank, so an entry's number is also its index; loops over the menu start at 1.
    constexpr int menulength = 3;
    using menuarr = std::array<menutype, menulength + 1>; // entries 1..menulength

    // These are indexes into the menu that choose returns unchanged, so they must keep the order
    // in which fill_menu fills the slots.
    constexpr int eraseentry = 1, anotherentry = 2, exitentry = 3;

    constexpr DialogLine menulines[] = {
        { 18, 4, crt::Yellow, "*** WARNING ***" },
        { 7, 6, crt::White, "This disk is not completely blank." },
        { 7, 7, crt::White, "All files will be erased on this disk." },
        { 7, 9, crt::Yellow, "Would you like to:" },
    };
    constexpr Dialog menubox { 5, 3, 47, 13, false, menulines };

    constexpr DialogLine confirmlines[] = {
        { 4, 3, crt::White, "Kestrine is about to format A:" },
        { 4, 4, crt::Yellow, "All data on drive A will be deleted" },
        { 4, 6, crt::White, "Press Esc to exit or any key to format" },
    };
    constexpr Dialog confirmbox { 2, 2, 48, 7, true, confirmlines };

    constexpr const char* formatprogram = "c:\\dos\\format.com";
    constexpr const char* formattail = "a: /backup /u /s /v:Morvex";
    constexpr const char* formattailnobackup = "a: /u /s /v:Morvex";
    constexpr const char* formatcommand = "/CFORMAT A: /s /u /v:Morvex";

    void fill_menu(menuarr& menu)
    {
        // Rows 10 to 12 lie between the box's last text line on row 9 and its bottom edge on row
        // 13.
        menu[1] = { "Erase this disk", 10 };
        menu[2] = { "Try another disk", 11 };
        menu[3] = { "Exit to DOS", 12 };
    }

    // Rewrites the entry in place, so changing its highlight needs no redraw of the box. The
    // colours stay set afterwards.
    void write_entry(const menutype& item, int background, int foreground)
    {
        crt::textbackground(background);
        crt::textcolor(foreground);
        crt::gotoxy(7, item.y);
        crt::write(item.name);
    }

    void draw_menu(const menuarr& menu)
    {
        crt::clrscr();
        crt::gotoxy(1, 1);
        show_dialog(menubox);
        for (int i = 1; i <= menulength; ++i)
            write_entry(menu[i], crt::Black, crt::White);
    }

    // Up and Down move the highlight round the entries; a typed H or P moves it
    // too, since the arrows arrive as 0 and then 72 or 80. Esc leaves the run.
    int choose(const menuarr& menu)
    {
        int current = 1;
        for (;;) {
            // Painted on every round, so a key without a case merely repaints the same entry.
            write_entry(menu[current], crt::LightBlue, crt::Yellow);
            tools::flushkey();
            switch (read_key_code()) {
            case key::up:
                // The old entry must return to plain colours before current changes, or two
                // entries would look selected.
                write_entry(menu[current], crt::Black, crt::White);
                // Wraps at the ends: Up on entry 1 goes to 3, and Down on entry 3 goes to 1.
                current = current == 1 ? menulength : current - 1;
                break;
            case key::down:
                write_entry(menu[current], crt::Black, crt::White);
                current = current == menulength ? 1 : current + 1;
                break;
            case key::enter:
                return current;
            case key::esc:
                quit(1);
            default:
                break;
            }
        }
    }

} // namespace

// Asks checkfiles about the disk until it reports no files or the user has chosen to erase. Trying
// another disk goes round to the check again, while erasing ends the loop without a second check.
void preformat()
{
    menuarr menu;
    fill_menu(menu);
    tools::setcursor(1, 0);
    bool done = false;
    while (!done) {
        // Starts false on every round, so the answer for the previous disk can't carry over to the
        // next.
        bool gotfiles = false;
        checkfiles(gotfiles);
        if (!gotfiles) {
            done = true;
            continue;
        }
        draw_menu(menu);
        switch (choose(menu)) {
        case eraseentry:
            formatdisk();
            done = true;
            break;
        case anotherentry:
            crt::textbackground(crt::Black);
            crt::textcolor(crt::White);
            crt::clrscr();
            crt::write("Checking drive A:... Please Wait");
            crt::delay(1000);
            break;
        case exitentry:
            quit(1);
        default:
            break;
        }
        // choose returns with the highlight colours still set, yellow on light blue, and later
        // output would take them on.
        crt::textbackground(crt::Black);
        crt::textcolor(crt::White);
    }
}

void formatdisk()
{
    crt::textbackground(crt::Black);
    show_dialog(confirmbox);
    tools::flushkey();
    // The key is kept while the screen is cleared and tested afterwards. Only code 27 stops the
    // format; a cursor key counts as any other key and goes ahead.
    const int pressed = read_key_code();
    tools::setcursor(3, 4);
    crt::clrscr();
    if (pressed == key::esc) {
        crt::textbackground(crt::Black);
        quit(1);
    }

    // /BACKUP only when FORMAT can read what is on the disk.
    DosError readable = dos::findfirst("a:\\*.*", dos::attr::anyfile);
    // A readable disk with nothing on it answers no_more_files, so it counts as readable too. Any
    // other error selects the tail without /backup.
    bool canread = readable == DosError::none || readable == DosError::no_more_files;
    std::string program = formatprogram;
    std::string tail = canread ? formattail : formattailnobackup;
    // Without format.com at the fixed path, the command interpreter named by COMSPEC is run
    // instead and finds FORMAT by its own search. This replaces the tail chosen above, so /backup
    // is not passed here even when the disk can be read.
    if (dos::findfirst(formatprogram, dos::attr::anyfile) != DosError::none) {
        program = dos::getenv("COMSPEC");
        tail = formatcommand;
    }

    DosError error = run_from_root(program, tail);
    if (error == DosError::none) {
        // Puts back the cursor setting preformat made before its loop, since another one was set
        // ahead of the format.
        tools::setcursor(1, 0);
        return;
    }
    crt::textcolor(crt::White);
    crt::writeln("Unable to format drive A:");
    crt::writeln(dos_error_line(error));
    tools::flushkey();
    tools::pause();
    quit(1);
}

} // namespace kestrine
