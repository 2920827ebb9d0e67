Stand-in for MS-DOS 6.22 DOSKEY.COM (Kestrine demo PC: a small file in place of the real one)
