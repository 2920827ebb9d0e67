// The input is a CONFIG.SYS and an AUTOEXEC.BAT, split at the first NUL byte;
// its first byte picks one of two settings files. Both passes and their
// required lines run on them as a full run does; they must never crash nor
// write past the line stores.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_pc.h"
#include "kestrine/passes.h"
#include "kestrine/settings.h"
#include "kestrine/store.h"

namespace {

using namespace kestrine;

// Every key required, with minimums, and three card families.
constexpr std::string_view fullsettings
    = "[KESTRINE_INI]\r\n[REQUIRED]\r\nHIMEM=YES\r\nEMM386=YES\r\nSETVER=YES\r\nCDROM=YES,MIN=10\r\n"
      "FILES=YES,MIN=30\r\nBUFFERS=YES,MIN=20\r\nLASTDRIVE=YES\r\nVESA=YES\r\nMOUSE=YES\r\nSETPATH=YES\r\n"
      "PATH=YES\r\nPROMPT=YES\r\nSETBLASTER=YES\r\nSETSOUND=YES\r\nSTACKS=YES,MIN=9,256\r\n"
      "CHANGEDIR=YES,C:\\GAMES\r\n[NOT_REQUIRED]\r\n[SOUNDCARDS]\r\nSEARCH=AUDIO16,AUDIOPRO,MIXER\r\n"
      "DIRECTORY=\\AUDIO16,\\AUDIOPRO\r\nID=AUDIO\r\nSEARCH=SB16,DIAGNOSE,CTSB16\r\nDIRECTORY=\\SB16,"
      "\\SOUND\r\n"
      "ID=SB\r\nSEARCH=WAVEMIX,,GUS\r\nDIRECTORY=\\WAVE\r\nID=WAVE\r\n";

// Most kinds not required, some not enabled at all.
constexpr std::string_view lightsettings
    = "[KESTRINE_INI]\r\n[REQUIRED]\r\nHIMEM=YES\r\nFILES=YES,MIN=30\r\n[NOT_REQUIRED]\r\nEMM386=YES\r\n"
      "MOUSE=YES\r\nPATH=YES\r\nCDROM=YES,MIN=5\r\nSETBLASTER=YES\r\n[SOUNDCARDS]\r\nSEARCH=AUDIO16\r\n"
      "DIRECTORY=\\AUDIO16\r\nID=AUDIO\r\n";

void checkstore()
{
    fuzzpc::require(inlen >= 0 && inlen <= maxlength);
    fuzzpc::require(outlen >= 0 && outlen <= maxoutlength);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
    auto split = input.find('\0');
    std::string_view config = input.substr(0, split);
    std::string_view autoexec
        = split == std::string_view::npos ? std::string_view() : input.substr(split + 1);

    // A few drivers on C:, so that the drive-letter completion finds some.
    static const bool drivers = [] {
        for (const char* file : { "DOS/HIMEM.SYS", "DOS/EMM386.EXE", "DOS/SETVER.EXE", "MOUSE/MOUSE.SYS",
                 "MOUSE/MOUSE.COM", "AUDIO16/MIXER.EXE", "CDROM/CDDRV.SYS" })
            fuzzpc::put(file, "");
        return true;
    }();
    (void)drivers;
    fuzzpc::put("KESTRINE.INI", (data[0] & 1) ? lightsettings : fullsettings);
    // The files are read as a run reads them, through the DOS text reader.
    fuzzpc::put("CONFIG.SYS", config);
    fuzzpc::put("AUTOEXEC.BAT", autoexec);
    fuzzpc::start();

    std::int16_t stacksmin1 = 0, stacksmin2 = 0, filesmin = 0, buffersmin = 0, cdrommin = 0;
    bool change = false;
    Line changestr, cdtext;
    bool foundpath = false, foundsound = false;
    searcharr soundstr1 {}, soundstr2 {};
    tools::prec head = nullptr, current = nullptr;

    fuzzpc::returns([&] {
        readini(stacksmin1, stacksmin2, filesmin, buffersmin, cdrommin, change, changestr, head, current);
        outlen = 0;

        getdata(false);
        prereadauto(cdtext);

        getdata(true);
        checkconfig(cdtext, soundstr1, soundstr2, foundpath, foundsound, stacksmin1, stacksmin2, filesmin,
            buffersmin, head, current);
        checkstore();
        checkrequired(true);
        checkstore();

        outlen = 0;
        getdata(false);
        checkautoexec(cdtext, soundstr1, soundstr2, foundpath, foundsound, cdrommin, head, current);
        checkstore();
        checkrequired(false);
        checkstore();
    });
    return 0;
}
