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
    dos::TextWriter file;
    if (file.create(savestr) != 0)
        quit(1);
    for (int count = 1; count <= outlen; ++count)
        file.writeln(outdata[count]);
    file.close();
}

} // namespace kestrine
