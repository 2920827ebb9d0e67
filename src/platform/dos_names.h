// DOS file names as DOS itself treats them: 8.3 names in upper case, the
// wildcard matching of FindFirst, and the splitting of a DOS path into its
// drive and components. Pure functions; the letter table lives in dos_state.h.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// Whether DOS allows this character in a file name. Letters of both cases,
// digits and ! # $ % & ' ( ) - @ ^ _ ` { } ~. Characters above 127 are refused:
// a host name holding them has no agreed code page 437 spelling.
bool dos_name_character(char c);

// A host name as DOS sees it: an 8.3 name (1-8 characters, optionally "." and
// 1-3 characters, of the characters DOS allows) in upper case; "" for a host
// name that is no 8.3 name, which stays invisible to DOS.
std::string dos_name(std::string_view host_name);
// Whether a name is its own DOS form (dos_name(name) == name), without making one.
bool is_dos_name(std::string_view name);

// Upper case as DOS names take it: a-z become A-Z and every other byte stays,
// whatever the host's locale.
std::string upper(std::string_view text);
// And lower case the same way (option values and key names of the host).
std::string lower(std::string_view text);

// A name as a DOS program gives it: upper-cased, the name part cut to 8 and
// the extension to 3 characters (as DOS cuts them), a trailing "." dropped.
// With wildcards, "?" and "*" are kept. "" when it is no valid name.
std::string normalize_dos_name(std::string_view name, bool wildcards);

// FindFirst's matching: both sides in their 11-character blank-padded form,
// "*" filling its field with "?", and "?" matching any character, the padding
// included ("*.*" matches every name, "*" only names without an extension).
bool wildcard_match(std::string_view pattern, std::string_view name);

// A DOS path taken apart, nothing looked up yet.
struct PathParts {
    std::optional<int> drive; // 0 = A:; absent: the current drive
    bool absolute = false; // begins with "\" (after the drive)
    std::vector<std::string> components; // as written, "." and ".." included
    bool directory_form = false; // ends in "\", or is "d:" alone, or ends in "." / ".."
};

// False when the drive part is no letter ("1:FOO").
bool split_dos_path(std::string_view text, PathParts& parts);

// Takes a "d:" off the front of a path and sets drive to its number (0 for
// A:); a path without one leaves drive as it was. False for a letter that is
// no drive letter.
bool take_drive_prefix(std::string_view& text, int& drive);

} // namespace platform
