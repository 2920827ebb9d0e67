// The printed forms of an explanation: text for people, JSON for programs.
#include <charconv>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "kestrine/explainview.h"
#include "platform/cp437.h"

namespace kestrine::explain {

namespace {

    constexpr const char* green = "\x1b[32m";
    constexpr const char* yellow = "\x1b[33m";
    constexpr const char* red = "\x1b[31m";
    constexpr const char* cyan = "\x1b[36m";
    constexpr const char* plain = "\x1b[0m";

    // Whether any of eight characters is a control character (below 0x20, or
    // 0x7F); the codes from 0x80 up are none.
    bool holds_control(std::uint64_t word)
    {
        constexpr std::uint64_t ones = 0x0101010101010101, highs = 0x8080808080808080;
        const std::uint64_t below_space = (word - ones * 0x20) & ~word & highs;
        const std::uint64_t rubout = word ^ (ones * 0x7F);
        return below_space || ((rubout - ones) & ~rubout & highs);
    }

    // The report's characters, gathered in a buffer of its own and added to
    // the string a buffer at a time: a report of some thousand small parts
    // then costs a few appends to the string, not one for every part.
    class ReportBuffer {
    public:
        explicit ReportBuffer(std::string& out)
            : out_(out)
        {
        }
        ReportBuffer(const ReportBuffer&) = delete;
        ReportBuffer& operator=(const ReportBuffer&) = delete;

        void put(std::string_view text)
        {
            if (text.empty())
                return; // its data may be null, which memcpy may not be given
            if (text.size() > sizeof buffer_ - used_) {
                flush();
                if (text.size() > sizeof buffer_) {
                    out_ += text;
                    return;
                }
            }
            std::memcpy(buffer_ + used_, text.data(), text.size());
            used_ += text.size();
        }
        void put(char c)
        {
            if (used_ == sizeof buffer_)
                flush();
            buffer_[used_++] = c;
        }
        // In decimal, right-aligned in width columns.
        void number(std::size_t value, std::size_t width = 0)
        {
            char digits[24];
            const char* end = std::to_chars(digits, digits + sizeof digits, value).ptr;
            const auto count = static_cast<std::size_t>(end - digits);
            for (std::size_t pad = count; pad < width; ++pad)
                put(' ');
            put(std::string_view(digits, count));
        }
        // Everything put so far, in the string.
        void flush()
        {
            out_.append(buffer_, used_);
            used_ = 0;
        }

    private:
        std::string& out_;
        char buffer_[4096];
        std::size_t used_ = 0;
    };

    // A control character (an escape sequence in a start-up line, a lone line
    // feed) in caret form: shown, not obeyed, and the report keeps one line per
    // line. The new files go out byte for byte, except on a terminal, where
    // they too cannot move the cursor or recolour it.
    void put_caret_form(ReportBuffer& out, std::string_view text, bool keeplineends)
    {
        std::size_t plain = 0; // start of the run of characters that go out as they are
        for (std::size_t i = 0; i < text.size(); ++i) {
            // Eight characters at a time past the runs without a control character.
            while (i + 8 <= text.size()) {
                std::uint64_t word;
                std::memcpy(&word, text.data() + i, sizeof word);
                if (holds_control(word))
                    break;
                i += 8;
            }
            if (i == text.size())
                break;
            auto code = static_cast<unsigned char>(text[i]);
            if (code >= 0x20 && code != 0x7F)
                continue;
            if (keeplineends && code == '\n' && i > 0 && text[i - 1] == '\r')
                continue; // the "\r" before it stayed in the run too
            if (keeplineends && code == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
                continue;
            out.put(text.substr(plain, i - plain));
            out.put('^');
            out.put(static_cast<char>(code ^ 0x40));
            plain = i + 1;
        }
        out.put(text.substr(plain));
    }

    struct Painter {
        bool colour;
        ReportBuffer& out;
        // text padded to width, in the colour of code.
        void paint(std::string_view text, const char* code, std::size_t width) const
        {
            if (colour)
                out.put(code);
            out.put(text);
            for (std::size_t left = width > text.size() ? width - text.size() : 0; left != 0; --left)
                out.put(' ');
            if (colour)
                out.put(plain);
        }
        void shown(std::string_view text) const { put_caret_form(out, text, false); }
        void file(std::string_view text) const
        {
            if (colour)
                put_caret_form(out, text, true);
            else
                out.put(text);
        }
    };

    const char* fate_colour(std::string_view fate)
    {
        if (fate == "kept")
            return green;
        if (fate == "rewritten")
            return yellow;
        return red;
    }

    // DOS text in a JSON string: ASCII as it is, the codes 128 to 255 as the
    // characters code page 437 shows for them, so the file's bytes can be had back.
    std::string unicode(std::string_view text)
    {
        std::string out;
        for (char c : text) {
            auto code = static_cast<unsigned char>(c);
            if (code < 0x80)
                out += c;
            else
                out += platform::cp437_utf8(code);
        }
        return out;
    }

} // namespace

namespace {

    // The parts of the text form, gathered for one string; flush puts there
    // what is gathered still.
    class TextWriter {
    public:
        TextWriter(std::string& out, bool colour)
            : out_(out)
            , painter_ { colour, out_ }
        {
        }

        void heading(const Facts& facts)
        {
            if (facts.multi)
                line({ "Kestrine explains a boot-menu run: new C:\\CONFIG.SYS and C:\\AUTOEXEC.BAT with the "
                       "menu items NORMAL and QUARVENTOS. Nothing was changed." });
            else
                line({ "Kestrine explains a boot-disk run: new A:\\CONFIG.SYS and A:\\AUTOEXEC.BAT. Nothing "
                       "was changed." });
            shown_line({ "Settings: " }, facts.settings);
            for (const std::string& note : facts.notes)
                shown_line({ "Note: " }, note);
            machine(facts);
        }

        // Host paths, printed as they are: they are no DOS text.
        void machine(const Facts& facts)
        {
            if (facts.machine.empty())
                return;
            line({ "Machine: ", facts.machine, facts.machine_kind == "86box" ? " (86Box)" : " (DOSBox)" });
            for (const MachineDrive& drive : facts.machine_drives) {
                const char letter[] = { ' ', ' ', drive.letter, ':', ' ', '\0' };
                std::string number = std::to_string(drive.line);
                if (drive.source == "configuration")
                    line({ letter, drive.path, ", line ", number });
                else if (drive.source == "new-floppy")
                    line({ letter, drive.path, ", a new floppy image: the machine has none" });
                else if (drive.line > 0)
                    line({ letter, drive.path, ", from --drive instead of line ", number });
                else
                    line({ letter, drive.path, ", from --drive" });
            }
        }

        void file_heading(const FileView& file, std::size_t lines)
        {
            put({ "\n", file.source, ", " });
            out_.number(lines);
            line({ lines == 1 ? " line, for " : " lines, for ", file.target });
        }

        void source_line(const LineView& source)
        {
            out_.number(static_cast<std::size_t>(source.number), 5);
            out_.put(' ');
            painter_.paint(source.fate, fate_colour(source.fate), 10);
            shown_line({}, source.text);
            if (source.fate == "rewritten") {
                put({ indent, "line " });
                out_.number(static_cast<std::size_t>(source.newnumber));
                shown_line({ ": " }, source.newtext);
            } else if (source.fate == "kept") {
                put({ indent, "line " });
                out_.number(static_cast<std::size_t>(source.newnumber));
                out_.put('\n');
            }
            shown_line({ indent }, source.reason);
            // A dropped line's last refusal is its reason; the others, and
            // those of a line a later rule took, follow.
            const bool dropped = source.fate == "dropped";
            const std::size_t shown = source.refusals.size() - (dropped && !source.refusals.empty() ? 1 : 0);
            for (std::size_t i = 0; i < shown; ++i)
                shown_line({ indent, dropped ? "also: " : "passed over: " }, source.refusals[i].reason);
        }

        void added(const FileView& file, const std::vector<AddedView>& lines)
        {
            if (lines.empty())
                return;
            line({ "  added to ", file.target });
            for (const AddedView& added : lines) {
                painter_.paint("  line " + std::to_string(added.newnumber), cyan, 16);
                shown_line({}, added.text);
                shown_line({ indent }, added.reason);
            }
        }

        // The new file, from its lines: piped, they go out as they are, with no
        // copy of the whole file made first.
        void content(const FileView& file)
        {
            std::size_t bytes = 0;
            for (const std::string& text : file.output)
                bytes += text.size() + 2;
            put({ "\nNew ", file.target, ", " });
            out_.number(file.output.size());
            put({ file.output.size() == 1 ? " line, " : " lines, " });
            out_.number(bytes);
            line({ " bytes:" });
            if (!painter_.colour) {
                for (const std::string& text : file.output)
                    put({ text, "\r\n" });
                return;
            }
            std::string whole;
            whole.reserve(bytes);
            for (const std::string& text : file.output) {
                whole += text;
                whole += "\r\n";
            }
            painter_.file(whole);
        }

        void flush() { out_.flush(); }

    private:
        static constexpr std::string_view indent = "                "; // under the text of the line

        void put(std::initializer_list<std::string_view> parts)
        {
            for (std::string_view part : parts)
                out_.put(part);
        }
        void line(std::initializer_list<std::string_view> parts)
        {
            put(parts);
            out_.put('\n');
        }
        // The parts, then text as it is shown, then the line's end.
        void shown_line(std::initializer_list<std::string_view> parts, std::string_view text)
        {
            put(parts);
            painter_.shown(text);
            out_.put('\n');
        }

        ReportBuffer out_;
        const Painter painter_;
    };

    // A 105-line file's report is some ten kilobytes.
    constexpr std::size_t report_size = 32768;

} // namespace

std::string text_form(const std::vector<FileView>& files, const Facts& facts, bool colour)
{
    std::string out;
    out.reserve(report_size);
    TextWriter writer(out, colour);
    writer.heading(facts);
    for (const FileView& file : files) {
        writer.file_heading(file, file.lines.size());
        for (const LineView& source : file.lines)
            writer.source_line(source);
        writer.added(file, file.added);
    }
    for (const FileView& file : files)
        writer.content(file);
    writer.flush();
    return out;
}

std::string text_report(const Recorder& recorder, const Facts& facts, bool colour)
{
    std::string out;
    out.reserve(report_size);
    TextWriter writer(out, colour);
    writer.heading(facts);
    // One line's view at a time, its refusals and reasons in storage used again.
    std::vector<FileView> headings;
    std::vector<RefusalView> refusals;
    TextBlocks reasons;
    for (const FileRecord& file : recorder.files()) {
        const FileDescription description(recorder, file, facts);
        headings.push_back(description.heading(FileDescription::Content::heading_only));
        writer.file_heading(headings.back(), file.lines.size());
        for (const SourceLine& line : file.lines) {
            refusals.clear();
            writer.source_line(description.line(line, refusals, reasons));
        }
        writer.added(headings.back(), description.added());
    }
    for (const FileView& file : headings)
        writer.content(file);
    writer.flush();
    return out;
}

namespace {

    // The JSON document written as it is walked, in nlohmann's pretty form
    // (two spaces of indent, "key": value), without building it first: a copy of
    // every line and file entry in a document cost three times the text form.
    class JsonWriter {
    public:
        explicit JsonWriter(std::string& out)
            : out_(out)
        {
        }

        void open(char bracket)
        {
            out_ += bracket;
            firsts_.push_back(true);
        }
        void close(char bracket)
        {
            bool empty = firsts_.back();
            firsts_.pop_back();
            if (!empty) {
                out_ += '\n';
                indent();
            }
            out_ += bracket;
        }
        // The next member of the object open, up to its value.
        void key(std::string_view name)
        {
            item();
            string(name);
            out_ += ": ";
        }
        // The next item of the array open, up to its value.
        void item()
        {
            out_ += firsts_.back() ? "\n" : ",\n";
            firsts_.back() = false;
            indent();
        }

        void string(std::string_view text)
        {
            // ASCII is escaped here as nlohmann escapes it; a string with any
            // other byte goes to nlohmann whole, which checks it is UTF-8 and
            // replaces what is not (host paths are bytes).
            std::size_t start = out_.size();
            out_ += '"';
            std::size_t plain = 0; // where the run of characters copied as they are starts
            for (std::size_t at = 0; at < text.size(); ++at) {
                auto byte = static_cast<unsigned char>(text[at]);
                if (byte >= 0x20 && byte < 0x80 && byte != '"' && byte != '\\')
                    continue;
                if (byte >= 0x80) {
                    out_.resize(start);
                    out_ += nlohmann::json(text).dump(
                        -1, ' ', false, nlohmann::json::error_handler_t::replace);
                    return;
                }
                out_.append(text.substr(plain, at - plain));
                plain = at + 1;
                switch (byte) {
                case '"':
                    out_ += "\\\"";
                    break;
                case '\\':
                    out_ += "\\\\";
                    break;
                case '\b':
                    out_ += "\\b";
                    break;
                case '\f':
                    out_ += "\\f";
                    break;
                case '\n':
                    out_ += "\\n";
                    break;
                case '\r':
                    out_ += "\\r";
                    break;
                case '\t':
                    out_ += "\\t";
                    break;
                default: {
                    constexpr char hex[] = "0123456789abcdef";
                    const char code[] = { '\\', 'u', '0', '0', hex[byte >> 4], hex[byte & 15] };
                    out_.append(code, sizeof code);
                }
                }
            }
            out_.append(text.substr(plain));
            out_ += '"';
        }
        void number(int value)
        {
            char text[16];
            auto end = std::to_chars(text, text + sizeof text, value).ptr;
            out_.append(text, end);
        }
        void null() { out_ += "null"; }

        void member(std::string_view name, std::string_view text)
        {
            key(name);
            string(text);
        }
        void member(std::string_view name, int value)
        {
            key(name);
            number(value);
        }
        // null where there is none: a line number 0, an empty text.
        void member_or_null(std::string_view name, int value)
        {
            key(name);
            value ? number(value) : null();
        }
        void member_or_null(std::string_view name, std::string_view text)
        {
            key(name);
            text.empty() ? null() : string(text);
        }
        // An array of texts of the PC's (code page 437).
        void pc_texts(std::string_view name, std::span<const std::string> texts)
        {
            key(name);
            open('[');
            for (const std::string& text : texts) {
                item();
                string(unicode(text));
            }
            close(']');
        }

    private:
        void indent() { out_.append(2 * firsts_.size(), ' '); }

        std::string& out_;
        std::vector<bool> firsts_; // of each object or array open: nothing in it yet
    };

} // namespace

std::string json_form(const std::vector<FileView>& files, const Facts& facts)
{
    // Fields in the documented order, not sorted.
    std::string out;
    out.reserve(16384);
    JsonWriter json(out);
    json.open('{');
    json.member("mode", facts.multi ? "boot-menu" : "boot-disk");
    json.member("settings", unicode(facts.settings));
    if (!facts.machine.empty()) {
        json.key("machine");
        json.open('{');
        json.member("config", facts.machine);
        json.member("kind", facts.machine_kind);
        json.key("drives");
        json.open('[');
        for (const MachineDrive& drive : facts.machine_drives) {
            json.item();
            json.open('{');
            json.member("drive", std::string_view(&drive.letter, 1));
            json.member("path", drive.path);
            json.member_or_null("line", drive.line);
            json.member("source", drive.source);
            json.close('}');
        }
        json.close(']');
        json.close('}');
    }
    json.pc_texts("notes", facts.notes);
    json.key("files");
    json.open('[');
    for (const FileView& file : files) {
        json.item();
        json.open('{');
        json.member("name", file.name);
        json.member("source", file.source);
        json.member("target", file.target);
        json.key("lines");
        json.open('[');
        for (const LineView& line : file.lines) {
            json.item();
            json.open('{');
            json.member("number", line.number);
            json.member("text", unicode(line.text));
            json.member("fate", line.fate);
            json.member("why", line.why);
            json.member_or_null("rule", line.rule);
            json.member("reason", unicode(line.reason));
            if (line.newnumber) {
                json.member("new_number", line.newnumber);
                json.member("new_text", unicode(line.newtext));
            }
            json.key("refusals");
            json.open('[');
            for (const RefusalView& refusal : line.refusals) {
                json.item();
                json.open('{');
                json.member("rule", refusal.rule);
                json.member("why", refusal.why);
                json.member("reason", unicode(refusal.reason));
                json.close('}');
            }
            json.close(']');
            json.close('}');
        }
        json.close(']');
        json.key("added");
        json.open('[');
        for (const AddedView& added : file.added) {
            json.item();
            json.open('{');
            json.member("new_number", added.newnumber);
            json.member("text", unicode(added.text));
            json.member("kind", added.kind);
            json.member("reason", unicode(added.reason));
            json.close('}');
        }
        json.close(']');
        json.pc_texts("output", file.output);
        json.member("content", unicode(file.content));
        json.close('}');
    }
    json.close(']');
    json.close('}');
    out += '\n';
    return out;
}

} // namespace kestrine::explain
