#!/usr/bin/env python3
"""Writes the linker script that lays out together the code a run executes.

    hot_text.py LINK_MAP PROFILE... > src/hot_text.ld

LINK_MAP is the map of a static link made with -Wl,-Map,FILE,--no-demangle;
each PROFILE a callgrind output of a run made with --demangle=no. The script
names the input sections holding the functions the runs entered: our own and the C++ library's by section name (they are
compiled one function a section), the C library's by archive member.
"""
import re
import sys

# The C library picks the variant of a string function for the processor at
# start; a profile under valgrind sees other variants than a real processor
# runs, so every variant of a family one of them comes from is taken.
VARIANT = re.compile(r'^([a-z_0-9]+?)(-(avx|avx2|avx512|evex|evex512|sse2|sse4|ssse3|erms|rtm|vec|unaligned|'
                     r'aligned|nt|multiarch)[-a-z0-9_]*)?\.o$')


def read_map(path):
    """Symbol -> (input section, object) for what the link placed in .text or
    .text.hot, and the names of those input sections (a local function is in
    the map only as its section)."""
    lines = open(path, encoding='utf-8', errors='replace').read().splitlines()
    start = next(i for i, line in enumerate(lines) if line.startswith('Linker script and memory map'))
    home = {}
    sections = set()
    section = None
    in_text = False
    i = start
    while i < len(lines):
        line = lines[i]
        if re.match(r'^\.\S+', line):
            in_text = line.split()[0] in ('.text', '.text.hot')
        elif in_text:
            # An input section's name on a line of its own when it is long.
            m = re.match(r'^ (\.text\S*)\s*$', line)
            if m and i + 1 < len(lines) and len(lines[i + 1].split()) == 3:
                section = (m.group(1), lines[i + 1].split()[2])
                sections.add(section[0])
                i += 2
                continue
            m = re.match(r'^ (\.text\S*)\s+0x[0-9a-f]+\s+0x[0-9a-f]+\s+(\S+)$', line)
            if m:
                section = (m.group(1), m.group(2))
                sections.add(section[0])
            elif section:
                m = re.match(r'^\s+0x[0-9a-f]+\s+(\S+)$', line)
                if m:
                    home.setdefault(m.group(1), section)
        i += 1
    return home, sections


def read_profile(path):
    names = []
    for line in open(path, encoding='utf-8', errors='replace'):
        m = re.match(r'^c?fn=\(\d+\) (.+)$', line.rstrip('\n'))
        if m:
            names.append(m.group(1))
    return names


def main():
    home, sections = read_map(sys.argv[1])
    # The start, and what a run under valgrind never enters: the kernel's
    # vDSO is set up only on a real start, and the C library's locks differ.
    # The warm boot's catch, in the cold part of platform::run, is named in a
    # profile or not depending on the layout the profiled program had.
    first = ['*crt1.o(.text .text.*)', '*crtbegin*.o(.text .text.*)', '*(.text.startup .text.startup.*)',
             '*libc.a:libc-start.o(.text .text.*)', '*libc.a:dl-object.o(.text)', '*libc.a:dl-lookup.o(.text)',
             '*libc.a:pthread_mutex_lock.o(.text)', '*libc.a:pthread_mutex_unlock.o(.text)',
             '*(.text.unlikely._ZN8platform3runEPFvvE)']
    order = list(first)
    seen = set(first)

    def take(pattern):
        if pattern not in seen:
            seen.add(pattern)
            order.append(pattern)

    for profile in sys.argv[2:]:
        for name in read_profile(profile):
            # A constructor or destructor is in the section of its base
            # object's variant; a function that only throws is wholly in
            # .text.unlikely.
            candidates = (name, re.sub(r'C1([EI])', r'C2\1', name), name.replace('D1E', 'D2E'))
            own = next((candidate for candidate in candidates if '.text.' + candidate in sections), None)
            if own:
                take('*(.text.%s)' % own)
                continue
            if '.text.unlikely.' + name in sections:
                take('*(.text.unlikely.%s)' % name)
                continue
            # The cold part of a function that ran (the warm boot's catch is one).
            if name.endswith('.cold') and '.text.unlikely.' + name[:-len('.cold')] in sections:
                take('*(.text.unlikely.%s)' % name[:-len('.cold')])
                continue
            place = home.get(name)
            if not place:
                continue
            section, obj = place
            if section.startswith(('.text.unlikely', '.text.startup', '.text.exit')):
                continue
            member = re.match(r'^.*/([^/(]+\.a)\(([^)]+)\)$', obj)
            if section.startswith('.text.') and not (member and member.group(1) == 'libc.a'):
                take('*(%s)' % section)
            elif member:
                family = VARIANT.match(member.group(2))
                if member.group(1) == 'libc.a' and family and family.group(2):
                    take('*libc.a:%s-*.o(.text .text.*)' % family.group(1))
                else:
                    take('*%s:%s(%s)' % (member.group(1), member.group(2), section))
            else:
                take('*%s(%s)' % (obj.rsplit('/', 1)[-1], section))

    print('/* Made by scripts/hot-text.sh from profiled runs: the code they executed,')
    print('   laid out together before the rest of .text, so that a run touches as few')
    print('   pages of the program as it can. A name no longer in the program matches')
    print('   nothing and costs nothing. */')
    print('SECTIONS')
    print('{')
    print('  .text.hot :')
    print('  {')
    # Sorted, so that the list changes only where what runs changes: all of
    # it is touched in a run, in whatever order.
    for pattern in order[:len(first)] + sorted(order[len(first):]):
        print('    ' + pattern)
    print('  }')
    print('}')
    print('INSERT BEFORE .text;')


if __name__ == '__main__':
    main()
