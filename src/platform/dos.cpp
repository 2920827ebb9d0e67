// STUB: replaced by the DOS services implementation.
#include "platform/dos.h"
#include "platform/drive.h"
#include "platform/internal.h"

namespace dos {
namespace {
ExitProc current_exitproc = nullptr;
int current_exitcode = 0;
}
DosError findfirst(std::string_view, std::uint8_t) { return DosError::no_more_files; }
std::string getenv(std::string_view) { return {}; }
DosError exec(std::string_view, std::string_view) { return DosError::file_not_found; }
void swapvectors() { }
std::string getdir(int) { return "C:\\"; }
void chdir(std::string_view) { }
int paramcount() { return 0; }
std::string paramstr(int) { return {}; }
int TextReader::open(std::string_view) { return 2; }
bool TextReader::eof() const { return true; }
Line TextReader::readln() { return {}; }
void TextReader::close() { open_ = false; }
TextWriter::~TextWriter() = default;
int TextWriter::create(std::string_view) { return 5; }
void TextWriter::writeln(std::string_view) { }
void TextWriter::close() { }
void halt(int code)
{
    current_exitcode = code;
    while (current_exitproc) {
        auto p = current_exitproc;
        current_exitproc = nullptr;
        p();
    }
    throw platform::ProgramEnd { code, false };
}
ExitProc exitproc() { return current_exitproc; }
void set_exitproc(ExitProc procedure) { current_exitproc = procedure; }
int exitcode() { return current_exitcode; }
} // namespace dos

namespace platform {
void setup_dos(const HostConfig&) { }
std::unique_ptr<Drive> make_directory_drive(const std::string&) { return nullptr; }
std::string dos_name(std::string_view) { return {}; }
}
