// Writing the new start-up files.
#include <string>

#include "kestrine/dialogs.h"
#include "kestrine/program.h"
#include "kestrine/store.h"
#include "platform/dos.h"
#include "sortdata/rules.h"

namespace kestrine {

namespace {

Line targetname(bool choice, bool multi)
{
    if (multi)
        return choice ? "c:\\config.sys" : "c:\\autoexec.bat";
    return choice ? "a:\\config.sys" : "a:\\autoexec.bat";
}

// Keeps the file that is on the floppy already as .BAK. The copy's outcome is
// not examined: a copy that fails leaves the run going on.
void backupcopy(const Line& savestr)
{
    const std::string dirpath = dos::getenv("COMSPEC");
    const std::string copystr = "/C COPY " + savestr.str() + " "
        + savestr.str().substr(0, savestr.size() - 4) + ".bak > nul";
    runprogram(dirpath, copystr);
}

} // namespace

void savenewfile(bool choice, bool multi)
{
    const Line savestr = targetname(choice, multi);
    if (!multi && sortdata::findfile(savestr))
        backupcopy(savestr);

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
