/*
 * Checks the driver rules emm386, mouse and vesa. Table rows go through check, which builds both
 * forms of a line, runs one rule on them and compares the answer and normstr, while cleanstr must
 * stay as it was. Small adapters give the rules one signature, so a function pointer can choose
 * between them. The last test runs two rules in turn on the same strings, since a later rule works
 * on what an earlier one wrote.
 */
#include <gtest/gtest.h>

#include "line_forms.h"
#include "sortdata/rules.h"

namespace {

using lineforms::Forms;

// The answer and the rewrite are separate results: a row with true and nullptr is a line the rule
// answers for but leaves as it stands.
struct DriverCase {
    const char* line;
    bool answer;
    const char* expected; // nullptr: unchanged
};

void check(const char* rule, bool (*apply)(Forms&), const DriverCase& c)
{
    Forms forms = lineforms::of(c.line);
    // Copied before the call, because the rule writes through references. Rows with nullptr are
    // compared with this copy, so the reference is the form the rule received and not the raw text
    // of the row.
    const Forms before = forms;
    EXPECT_EQ(apply(forms), c.answer) << rule << ": " << c.line;
    EXPECT_EQ(forms.normstr, c.expected ? Line(c.expected) : before.normstr) << rule << ": " << c.line;
    EXPECT_EQ(forms.cleanstr, before.cleanstr) << rule << " changed cleanstr: " << c.line;
}

bool apply_emm386(Forms& forms) { return sortdata::emm386(forms.cleanstr, forms.normstr); }
// The last argument tells mouse which file the line comes from: true for CONFIG.SYS, false for
// AUTOEXEC.BAT. The LH prefix is expected only with false.
bool apply_mouse_config(Forms& forms) { return sortdata::mouse(forms.cleanstr, forms.normstr, true); }
bool apply_mouse_autoexec(Forms& forms) { return sortdata::mouse(forms.cleanstr, forms.normstr, false); }
bool apply_vesa(Forms& forms) { return sortdata::vesa(forms.cleanstr, forms.normstr); }

TEST(Sortdata, Emm386_KeepsTheDriverWithNoemsOnly)
{
    // Everything after the driver's file name gives way to NOEMS, so RAM 2048 is lost and a line
    // that already ends in NOEMS comes out the same. QEMM386 contains the letters EMM386, and the
    // 386MAX and RM386 rows name it as an argument; all three must still be refused.
    const DriverCase cases[] = {
        { "DEVICE=C:\\DOS\\EMM386.EXE RAM 2048", true, "DEVICE=C:\\DOS\\EMM386.EXE NOEMS" },
        { "DEVICE=C:\\DOS\\EMM386.EXE", true, "DEVICE=C:\\DOS\\EMM386.EXE NOEMS" },
        { "DEVICE=C:\\DOS\\EMM386.EXE NOEMS", true, "DEVICE=C:\\DOS\\EMM386.EXE NOEMS" },
        { "DEVICE=C:\\WINDOWS\\EMM386.EXE X=D000-DFFF", true, "DEVICE=C:\\WINDOWS\\EMM386.EXE NOEMS" },
        { "device=c:\\dos\\emm386.exe ram", true, "DEVICE=C:\\DOS\\EMM386.EXE NOEMS" },
        { "DEVICEHIGH=EMM386.EXE AUTO", true, "DEVICEHIGH=EMM386.EXE NOEMS" },
        { "DEVICE=C:\\QEMM\\QEMM386.SYS RAM", false, nullptr },
        { "DEVICE=C:\\386MAX\\386MAX.SYS EMM386", false, nullptr },
        { "DEVICE=C:\\RM386\\RM386.SYS EMM386", false, nullptr },
        { "DEVICE=C:\\DOS\\HIMEM.SYS", false, nullptr },
    };
    for (const auto& c : cases)
        check("emm386", apply_emm386, c);
}

TEST(Sortdata, Emm386_CutsAfterTheDriverNotADirectoryOfThatName)
{
    // The first row rules out a cut at the first EMM386, which would end the line inside the
    // directory. The last row rules out a cut at the last one, which would keep RAM /X=EMM386.CFG.
    const DriverCase cases[] = {
        { "DEVICE=C:\\EMM386\\EMM386.EXE RAM", true, "DEVICE=C:\\EMM386\\EMM386.EXE NOEMS" },
        { "DEVICE=C:\\EMM386\\EMM386.EXE", true, "DEVICE=C:\\EMM386\\EMM386.EXE NOEMS" },
        { "DEVICE=C:\\EMM386.DIR\\EMM386.EXE I=B000-B7FF", true, "DEVICE=C:\\EMM386.DIR\\EMM386.EXE NOEMS" },
        { "DEVICE=C:\\MYEMM386.EXE RAM", true, "DEVICE=C:\\MYEMM386.EXE NOEMS" },
        // A directory whose name merely holds EMM386, and a switch that names it
        // after the driver: the cut still follows the driver's file name.
        { "DEVICE=C:\\MYEMM386\\MYEMM386.EXE RAM", true, "DEVICE=C:\\MYEMM386\\MYEMM386.EXE NOEMS" },
        { "DEVICE=C:\\DOS\\EMM386.EXE RAM /X=EMM386.CFG", true, "DEVICE=C:\\DOS\\EMM386.EXE NOEMS" },
    };
    for (const auto& c : cases)
        check("emm386", apply_emm386, c);
}

TEST(Sortdata, Emm386_RefusesALineWhoseNameIsOnlyJoinedBySpaceRemoval)
{
    // cleanstr reads EMM386 but normstr holds no driver name to cut after.
    check("emm386", apply_emm386, { "DEVICE=C:\\DOS\\EMM 386.EXE", false, nullptr });
}

TEST(Sortdata, Mouse_LoadsTheAutoexecDriverHighOnly)
{
    // A SET line is answered for but gets no prefix, since it starts no program. A PATH line is
    // refused although it holds MOUSE, and the PATHMOUSE.SYS row below shows that PATH inside a
    // file name is enough for that.
    const DriverCase autoexec[] = {
        { "C:\\MOUSE\\MOUSE.COM", true, "LH C:\\MOUSE\\MOUSE.COM" },
        { "LH C:\\MOUSE\\MOUSE.COM", true, nullptr },
        { "LOADHIGH C:\\MOUSE\\MOUSE.COM", true, nullptr },
        { "SET MOUSE=C:\\MOUSE", true, nullptr },
        { "PATH C:\\DOS;C:\\MOUSE", false, nullptr },
        { "C:\\DOS\\DOSKEY.COM", false, nullptr },
    };
    for (const auto& c : autoexec)
        check("mouse (AUTOEXEC.BAT)", apply_mouse_autoexec, c);
    const DriverCase config[] = {
        { "DEVICE=C:\\MOUSE\\MOUSE.SYS", true, nullptr },
        { "DEVICE=C:\\DOS\\PATHMOUSE.SYS", false, nullptr },
    };
    for (const auto& c : config)
        check("mouse (CONFIG.SYS)", apply_mouse_config, c);
}

TEST(Sortdata, Mouse_NoPrefixForLinesThatHoldSetAnywhere)
{
    // RESET ends in the letters SET, which is enough to withhold the LH prefix even though the
    // line starts a program.
    check("mouse", apply_mouse_autoexec, { "C:\\MOUSE\\MOUSE.COM /RESET", true, nullptr });
}

TEST(Sortdata, Vesa_LoadsTheDriverHigh)
{
    const DriverCase cases[] = {
        { "C:\\VESA\\VVESA.COM", true, "LH C:\\VESA\\VVESA.COM" },
        { "LH C:\\VESA\\VVESA.COM", true, nullptr },
        { "SET VESA=ON", true, nullptr },
        { "PATH C:\\DOS;C:\\VESA", false, nullptr },
        { "C:\\VIDEO\\UNIVBE.EXE", false, nullptr },
    };
    for (const auto& c : cases)
        check("vesa", apply_vesa, c);
}

// The mouse rule before it in the chain may have loaded a line high that the
// table then refused; cleanstr still holds the source form: one prefix only.
TEST(Sortdata, Vesa_NoSecondPrefixAfterTheMouseRule)
{
    Forms forms = lineforms::of("C:\\MOUSE\\VESAMOUSE.COM");
    // VESAMOUSE.COM holds both keywords, so both rules answer for it. This call must come first:
    // it puts LH into normstr, and vesa then has to notice the prefix there.
    ASSERT_TRUE(sortdata::mouse(forms.cleanstr, forms.normstr, false));
    EXPECT_TRUE(sortdata::vesa(forms.cleanstr, forms.normstr));
    EXPECT_EQ(forms.normstr.str(), "LH C:\\MOUSE\\VESAMOUSE.COM");
}

} // namespace
