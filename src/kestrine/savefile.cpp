// Writing the new start-up files.
#include <string>

#include "kestrine/dialogs.h"
#include "kestrine/quit.h"
#include "kestrine/store.h"
#include "platform/dos.h"
#include "sortdata/rules.h"

namespace kestrine {

namespace {

    Line target_name(bool choice, bool multi)
    {
        if (multi)
            return choice ? "c:\\config.sys" : "c:\\autoexec.bat";
        return choice ? "a:\\config.sys" : "a:\\autoexec.bat";
    }

    Line bak_name(const Line& savestr) { return savestr.substr(1, savestr.size() - 4) + ".bak"; }

    // Keeps the file that is on the floppy already as .BAK. The copy's outcome is
    // not examined: a copy that fails leaves the run going on.
    void backup_copy(const Line& savestr)
    {
        const std::string dirpath = dos::getenv("COMSPEC");
        const std::string copystr = "/C COPY " + savestr.str() + " " + bak_name(savestr).str() + " > nul";
        run_program(dirpath, copystr);
    }

    // The new CONFIG.SYS of multi-boot mode, from its staging to the commit of
    // both files. A run that ends before then leaves the old files (the staged one
    // is dropped with the writer, or by the next run when this one is killed).
    dos::TextWriter& staged_config()
    {
        static dos::TextWriter writer;
        return writer;
    }

    // The store's lines, through a writer made for the file; a file that cannot be
    // created ends the run, with nothing staged left to commit.
    void write_store(dos::TextWriter& file, const Line& savestr)
    {
        if (file.create(savestr) != 0) {
            staged_config().discard();
            quit(1);
        }
        for (int count = 1; count <= outlen; ++count)
            file.writeln(outdata[count]);
    }

} // namespace

void savenewfile(bool choice, bool multi, SaveKind kind)
{
    const Line savestr = target_name(choice, multi);
    // Written again (the re-run lines), the file on the floppy is this run's
    // own: a .BAK there already holds the user's file, which a copy would lose.
    const bool keep_bak = kind == SaveKind::again && sortdata::findfile(bak_name(savestr));
    if (!multi && !keep_bak && sortdata::findfile(savestr))
        backup_copy(savestr);

    // The writer puts the file on the disk whole at close, so a write that
    // fails leaves the file that was there before rather than half a file.
    if (!multi) {
        dos::TextWriter file;
        write_store(file, savestr);
        file.close();
        return;
    }
    // In multi-boot mode the two files replace the user's own and must change
    // together: the new CONFIG.SYS waits, staged, for the new AUTOEXEC.BAT (the
    // old AUTOEXEC.BAT is read in between), and neither takes its old file's
    // place before both are on the disk whole.
    if (choice) {
        write_store(staged_config(), savestr);
        staged_config().stage();
        return;
    }
    // However this call ends, the staged CONFIG.SYS goes with it: committed
    // here, or dropped while its drive is still there.
    struct DropStaged {
        ~DropStaged() { staged_config().discard(); }
    } drop;
    dos::TextWriter autoexec;
    write_store(autoexec, savestr);
    autoexec.stage();
    staged_config().commit();
    autoexec.commit();
}

} // namespace kestrine
